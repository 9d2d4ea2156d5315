'use strict';
// Preloaded (NODE_OPTIONS=--require) into every node process of a capped benchmark run: a
// require of onnxruntime-node or onnxruntime-common, from anywhere, gets the masked copy in
// FS_MASKED_ORT_MODULES.
const Module = require('node:module');

const modules = process.env.FS_MASKED_ORT_MODULES;
if (modules) {
  const resolve = Module._resolveFilename;
  Module._resolveFilename = function resolveMasked(request, parent, ...rest) {
    if (/^onnxruntime-(node|common)(\/|$)/.test(request)) {
      return resolve.call(this, request, parent, false, { paths: [modules] });
    }
    return resolve.call(this, request, parent, ...rest);
  };
}
