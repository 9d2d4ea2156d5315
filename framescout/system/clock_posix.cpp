#include "system/clock.h"

#include <time.h>

namespace framescout::platform {
namespace {

// Seconds from 1970-01-01 to 2001-01-01, the reference date of absolute time.
constexpr double kAbsoluteTimeOffset = 978307200.0;

double realtimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double currentDateSeconds() {
    return realtimeSeconds();
}

double absoluteTimeSeconds() {
    return realtimeSeconds() - kAbsoluteTimeOffset;
}

}  // namespace framescout::platform
