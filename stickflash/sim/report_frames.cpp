/*
 * Cuts a message into full-size reports: 100 bytes become two, with length bytes 63 and 37, and an
 * empty message gives no report at all.
 */
#include "report_frames.h"

namespace kelvora::sf::vdongle {

std::vector<std::string> InputReports(const std::string& message) {
    std::vector<std::string> reports;
    for (std::size_t at = 0; at < message.size(); at += kPayloadPerInputReport) {
        std::string chunk = message.substr(at, kPayloadPerInputReport);
        std::string report(1, static_cast<char>(chunk.size()));
        report += chunk;
        report.resize(kInputReportSize, '\0');
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace kelvora::sf::vdongle
