#pragma once
// Platform layer: file existence, path joining and the module's own folder.

#include <string>

namespace framescout::platform {

// True when any file-system entry exists at the path (symbolic links are followed).
bool fileExists(const std::string& path);

// dir + "/" + component, without doubling a trailing separator.
std::string appendingPathComponent(const std::string& dir, const std::string& component);

// The folder that holds the loaded module (the .node file, or the program in tests).
std::string bundleFolder();

}  // namespace framescout::platform
