#pragma once
// How the dongle's USB bridge cuts a message into input reports: each report carries a length
// byte and up to 63 bytes of the message, padded with zeros to the 64 bytes of the endpoint.
#include <cstddef>
#include <string>
#include <vector>

namespace kelvora::sf::vdongle {

constexpr std::size_t kInputReportSize = 64;  // without a report number: the device has none
constexpr std::size_t kPayloadPerInputReport = kInputReportSize - 1;

std::vector<std::string> InputReports(const std::string& message);

}  // namespace kelvora::sf::vdongle
