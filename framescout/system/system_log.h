#pragma once
// Platform layer: lines to the system log.

namespace framescout::platform {

// One line to the system log, every line mirrored on standard error. printf-style format.
void systemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace framescout::platform
