#pragma once
// Platform layer: the current date and the absolute time, in seconds.

namespace framescout::platform {

// Seconds since 1970-01-01 00:00 UTC.
double currentDateSeconds();
// Seconds since 2001-01-01 00:00 UTC; for measuring durations.
double absoluteTimeSeconds();

}  // namespace framescout::platform
