#pragma once
// Platform layer: file existence, path joining and the module's own folder.

#include <string>
#include <vector>

#include "util/result.h"

namespace framescout::platform {

// True when any file-system entry exists at the path (symbolic links are followed).
bool fileExists(const std::string& path);

// The whole content of a regular file. Anything else at the path (a directory, a fifo, a
// device) is an error and is never read, so the call cannot block on it.
Result<std::vector<char>> readRegularFile(const std::string& path);

// dir + "/" + component, without doubling a trailing separator.
std::string appendingPathComponent(const std::string& dir, const std::string& component);

// The folder that holds the loaded module (the .node file, or the program in tests).
std::string bundleFolder();

}  // namespace framescout::platform
