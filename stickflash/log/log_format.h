#pragma once
// Texts the log sink derives from the local clock.
#include <string>

#include "platform/local_time.h"

namespace kelvora {
namespace sf {

// stick-flash-YYYY-MM-DD_HH-MM-SS.log; the year is not padded.
std::string FormatLogFileName(const std::tm& calendar);
// "YYYY-MM-DD HH:MM:SS.mmm", the milliseconds always three digits.
std::string FormatLogStamp(const LocalClockReading& reading);

}  // namespace sf
}  // namespace kelvora
