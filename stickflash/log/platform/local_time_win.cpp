#include "platform/local_time.h"

#include <windows.h>

#include <cstdint>

namespace kelvora {
namespace sf {

namespace {

// FILETIME counts 100 ns units since 1601-01-01; the Unix epoch is a whole number of seconds
// later, so the sub-second part is the same on both scales.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerMillisecond = 10'000;
constexpr std::uint64_t kEpochOffsetSeconds = 11'644'473'600;

}  // namespace

LocalClockReading ReadLocalClock() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;

    LocalClockReading reading{};
    const std::time_t calendarSeconds =
        static_cast<std::time_t>(ticks / kTicksPerSecond - kEpochOffsetSeconds);
    localtime_s(&reading.calendar, &calendarSeconds);
    // Truncated, never rounded: a stamp must not run ahead of the second it names.
    reading.milliseconds = static_cast<unsigned>((ticks % kTicksPerSecond) / kTicksPerMillisecond);
    return reading;
}

}  // namespace sf
}  // namespace kelvora
