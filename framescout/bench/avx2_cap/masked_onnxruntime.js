'use strict';
// A copy of the installed onnxruntime-node whose native library asks the CPU for its features
// through a trap (every `cpuid` replaced by `int3; nop`); cpuid_without_avx512.cpp, preloaded,
// answers without AVX-512. ONNX Runtime has no setting that caps its ISA, and this machine's
// CPU cannot be told to hide AVX-512 from one process, so this is how its AVX2 kernels are
// timed on an AVX-512 machine. The copy is made once per installed version and kept.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// The package's folder: its entry point resolved, then up to the package.json naming it (the
// packages export no ./package.json).
function installedPackage(name, searchFrom) {
  let dir = path.dirname(require.resolve(name, { paths: searchFrom }));
  for (; dir !== path.dirname(dir); dir = path.dirname(dir)) {
    const manifest = path.join(dir, 'package.json');
    if (fs.existsSync(manifest) && JSON.parse(fs.readFileSync(manifest, 'utf8')).name === name) {
      return dir;
    }
  }
  throw new Error(`no package.json of ${name} above its entry point`);
}

// File offsets of the cpuid instructions: objdump gives their addresses, the loadable segments
// turn addresses into offsets.
function cpuidOffsets(library) {
  const segments = execFileSync('readelf', ['-lW', library], { encoding: 'utf8' })
    .split('\n').filter((l) => /^\s*LOAD\s/.test(l))
    .map((l) => l.trim().split(/\s+/))
    .map((f) => ({ offset: Number(f[1]), address: Number(f[2]), size: Number(f[4]) }));
  const listing = execFileSync('objdump', ['-d', '--no-show-raw-insn', library],
    { encoding: 'utf8', maxBuffer: 1 << 30 });
  const offsets = [];
  for (const match of listing.matchAll(/^\s*([0-9a-f]+):\s+cpuid\s*$/gm)) {
    const address = parseInt(match[1], 16);
    const segment = segments.find((s) => address >= s.address && address < s.address + s.size);
    if (!segment) throw new Error(`cpuid at 0x${match[1]} lies in no loadable segment`);
    offsets.push(address - segment.address + segment.offset);
  }
  return offsets;
}

function patchLibrary(library) {
  const bytes = fs.readFileSync(library);
  const offsets = cpuidOffsets(library);
  for (const at of offsets) {
    if (bytes[at] !== 0x0f || bytes[at + 1] !== 0xa2) {
      throw new Error(`no cpuid at offset ${at} of ${library}`);
    }
    bytes[at] = 0xcc;  // int3
    bytes[at + 1] = 0x90;  // nop
  }
  if (offsets.length === 0) throw new Error(`${library} has no cpuid instruction`);
  fs.writeFileSync(library, bytes);
  return offsets.length;
}

// Returns the node_modules folder holding the masked onnxruntime-node (and the onnxruntime-common
// it requires), made under cacheDir unless already there for this version.
function maskedOnnxruntime(cacheDir, searchFrom) {
  const source = installedPackage('onnxruntime-node', searchFrom);
  const common = installedPackage('onnxruntime-common', [source]);
  const { version } = JSON.parse(fs.readFileSync(path.join(source, 'package.json'), 'utf8'));
  const modules = path.join(cacheDir, `onnxruntime-node-${version}-no-avx512`, 'node_modules');
  const stamp = path.join(modules, '.patched');
  if (fs.existsSync(stamp)) return modules;
  fs.rmSync(modules, { recursive: true, force: true });
  fs.cpSync(source, path.join(modules, 'onnxruntime-node'), { recursive: true, dereference: true });
  fs.cpSync(common, path.join(modules, 'onnxruntime-common'), { recursive: true, dereference: true });
  const libraries = [];
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).forEach((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) walk(full);
    else if (/^libonnxruntime\.so/.test(e.name) && /linux[/\\]x64/.test(full)) libraries.push(full);
  });
  walk(path.join(modules, 'onnxruntime-node'));
  if (libraries.length === 0) throw new Error(`no linux x64 libonnxruntime in ${source}`);
  const patched = libraries.map((lib) => `${path.basename(lib)}: ${patchLibrary(lib)} cpuid`);
  fs.writeFileSync(stamp, `${patched.join('\n')}\n`);
  return modules;
}

module.exports = { maskedOnnxruntime };
