#pragma once

// The OpenCV dnn fallback lives outside the module: a backend library and a checker program
// installed next to the module's own file (the .node, or the executable that links the
// runtime). The library is opened the first time a model needs the fallback; before a graph is
// imported in-process, the checker imports it and runs one forward in a child process, because
// OpenCV's importer and layers die by a signal on some graphs that pass every check of ours.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/opencv_dnn_entry.h"
#include "system/own_file.h"
#include "util/result.h"

namespace framescout::platform {

constexpr const char* kOpencvLibraryFile = "libframescout_opencv.so";
constexpr const char* kOpencvCheckerFile = "framescout_opencv_check";

// A graph that OpenCV needs longer than this to import and run once is refused.
constexpr std::chrono::milliseconds kOpencvCheckTimeout{10000};

// The backend library in directory, opened (RTLD_NOW | RTLD_LOCAL) and asked for its table.
// Each call opens it anew; the error names the file and the reason.
Result<const FsDnnApi*> openOpencvLibrary(const std::string& directory);

// The backend library next to this module, opened once for the life of the process. A failure
// is logged once and returned on every call.
Result<const FsDnnApi*> opencvLibrary();

// Runs the checker program over the model bytes, its input [1, C, H, W] being inputShape:
// nothing when OpenCV imported the graph and ran one forward, else the refusal naming why
// (a signal, a timeout, OpenCV's own error text).
std::optional<Error> checkOnOpencvInChild(const std::string& checkerPath,
                                          const std::vector<char>& bytes,
                                          const std::array<std::int64_t, 4>& inputShape,
                                          std::chrono::milliseconds timeout);

}  // namespace framescout::platform
