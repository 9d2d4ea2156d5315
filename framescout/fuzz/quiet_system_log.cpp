// The system log of the fuzzers: every line is formatted, as the module's log formats it, and
// dropped. A line per load would otherwise fill the fuzzer's output thousands of times a second.

#include <cstdarg>
#include <cstdio>

#include "system/system_log.h"

namespace framescout::platform {

void systemLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

}  // namespace framescout::platform
