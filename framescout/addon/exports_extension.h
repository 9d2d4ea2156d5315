#pragma once
// Functions that other parts of the module add to the exports object after it is made. The
// module's registration calls the extension, when one was installed, on the object that
// create_detecotor returned.

#include <node_api.h>

namespace framescout {

// False when a Node-API call failed (an exception is then pending).
using ExportsExtension = bool (*)(napi_env env, napi_value exports);

// Installed by a static initialiser of the part that brings the functions, before the host
// registers the module.
void SetExportsExtension(ExportsExtension extension);

}  // namespace framescout
