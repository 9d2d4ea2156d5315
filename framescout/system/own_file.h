#pragma once
// Platform layer: where the module's own file is, to find the backend libraries installed
// beside it.

#include <string>

namespace framescout::platform {

// The directory of the file this code was loaded from (the .node, or the executable that links
// it), found from the code's own address; never the current directory. Empty when unknown.
std::string ownFileDirectory();

}  // namespace framescout::platform
