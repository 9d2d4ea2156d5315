#include "log_format.h"

#include <cstdio>

namespace kelvora {
namespace sf {

std::string FormatLogFileName(const std::tm& calendar) {
    char name[256];
    std::snprintf(name, sizeof name, "stick-flash-%d-%02d-%02d%c%02d-%02d-%02d.%s",
                  calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday, '_',
                  calendar.tm_hour, calendar.tm_min, calendar.tm_sec, "log");
    return name;
}

std::string FormatLogStamp(const LocalClockReading& reading) {
    char date[32];
    char time[32];
    if (std::strftime(date, sizeof date, "%Y-%m-%d", &reading.calendar) == 0) date[0] = '\0';
    // "%H:%M:%S" rather than its short form "%T", which the C runtime on Windows does not know.
    if (std::strftime(time, sizeof time, "%H:%M:%S", &reading.calendar) == 0) time[0] = '\0';
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03u", reading.milliseconds % 1000);
    return std::string(date) + " " + time + millis;
}

}  // namespace sf
}  // namespace kelvora
