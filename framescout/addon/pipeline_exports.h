#pragma once
// The module's functions for the package's promise API, beside the four of the exports object.

#include <node_api.h>

namespace framescout {

// Defines modelStatus, detectImage and captureWindow on `exports` as non-enumerable
// properties, so that the exports object still lists exactly its four functions. False when a
// Node-API call failed (an exception is then pending).
// Installed as the module's exports extension.
bool AddPipelineExports(napi_env env, napi_value exports);

}  // namespace framescout
