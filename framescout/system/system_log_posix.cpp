/*
 * Formats a printf-style message in two passes, one to measure and one to write, and hands the
 * text to syslog as a single notice. The log is opened once, by whichever thread calls first.
 */
#include "system/system_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <syslog.h>

namespace framescout::platform {

void systemLog(const char* format, ...) {
    // LOG_PERROR mirrors every line on stderr: without a syslog daemon syslog drops lines.
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("framescout", LOG_PERROR, LOG_USER); });

    va_list args;
    va_start(args, format);
    // The measuring pass consumes args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        line.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    // Passed as an argument, so a percent sign in the finished text is not read as a format again.
    syslog(LOG_NOTICE, "%s", line.c_str());
}

}  // namespace framescout::platform
