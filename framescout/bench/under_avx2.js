'use strict';
// Runs a benchmark with both sides held to AVX2 on an AVX-512 machine: oneDNN by
// ONEDNN_MAX_CPU_ISA=AVX2, ONNX Runtime by a copy of it whose cpuid answers leave AVX-512 out
// (avx2_cap/). Every node process the benchmark starts inherits the cap.
//
//   node framescout/bench/under_avx2.js BUILD_DIR framescout/bench/SCRIPT.js [its arguments]
//
// BUILD_DIR is a release build (it holds the preloaded library; the masked ONNX Runtime copy is
// made beside it once).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { maskedOnnxruntime } = require('./avx2_cap/masked_onnxruntime.js');

function main() {
  const [buildDir, script, ...rest] = process.argv.slice(2);
  if (!buildDir || !script) {
    console.error('usage: node under_avx2.js BUILD_DIR SCRIPT.js [arguments]');
    return 2;
  }
  const benchBuild = path.resolve(buildDir, 'framescout', 'bench');
  const trap = path.join(benchBuild, 'libfs_cpuid_without_avx512.so');
  if (!fs.existsSync(trap)) {
    console.error(`${trap} is missing: build the target fs_cpuid_without_avx512`);
    return 2;
  }
  const modules = maskedOnnxruntime(path.join(benchBuild, 'masked'),
    [__dirname, path.join(__dirname, '..', 'zoo')]);
  const env = {
    ...process.env,
    LD_PRELOAD: [trap, process.env.LD_PRELOAD].filter(Boolean).join(':'),
    NODE_OPTIONS: [process.env.NODE_OPTIONS,
      `--require ${path.join(__dirname, 'avx2_cap', 'redirect_onnxruntime.js')}`].filter(Boolean).join(' '),
    FS_MASKED_ORT_MODULES: modules,
    ONEDNN_MAX_CPU_ISA: 'AVX2',
    DNNL_MAX_CPU_ISA: 'AVX2',
  };
  const run = spawnSync(process.execPath, [script, ...rest], { env, stdio: 'inherit' });
  return run.status === null ? 1 : run.status;
}

process.exitCode = main();
