#pragma once
// Local calendar time with the sub-second part, as the log sink stamps its lines and names its
// file.
#include <ctime>

namespace kelvora {
namespace sf {

struct LocalClockReading {
    std::tm calendar;           // local time zone, seconds resolution
    unsigned milliseconds = 0;  // sub-second part, truncated to whole milliseconds (0 to 999)
};

LocalClockReading ReadLocalClock();

}  // namespace sf
}  // namespace kelvora
