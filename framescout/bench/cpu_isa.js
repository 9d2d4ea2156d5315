'use strict';
// The processor's widest vector instructions, printed beside every benchmark figure: oneDNN and
// ONNX Runtime pick their kernels by them, so figures of different machines compare only with it.
const fs = require('node:fs');
const os = require('node:os');

function cpuIsa() {
  let flags = '';
  try {
    const info = fs.readFileSync('/proc/cpuinfo', 'utf8');
    flags = (info.match(/^flags\s*:(.*)$/m) || ['', ''])[1];
  } catch {
    return 'unknown ISA';
  }
  const has = (flag) => new RegExp(`\\b${flag}\\b`).test(flags);
  const isa = ['avx512f', 'avx2'].filter(has).join(' + ') || 'neither avx512f nor avx2';
  // under_avx2.js holds both sides to AVX2 whatever the CPU has.
  const cap = process.env.FS_MASKED_ORT_MODULES ? ', held to AVX2 on both sides' : '';
  return `ISA ${isa}${cap}, ${os.cpus().length} CPUs (${os.cpus()[0].model.trim()})`;
}

module.exports = { cpuIsa };
