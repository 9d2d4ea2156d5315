#include "platform/local_time.h"

#include <chrono>

namespace kelvora {
namespace sf {

LocalClockReading ReadLocalClock() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    const auto wholeSeconds = floor<seconds>(sinceEpoch);
    const std::time_t calendarSeconds = static_cast<std::time_t>(wholeSeconds.count());
    LocalClockReading reading{};
    localtime_r(&calendarSeconds, &reading.calendar);
    // Truncated, never rounded: a stamp must not run ahead of the second it names.
    reading.milliseconds =
        static_cast<unsigned>(duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count());
    return reading;
}

}  // namespace sf
}  // namespace kelvora
