/*
 * Turns upload callbacks into one console line redrawn in place, then closes the run with the
 * outcome line. OnUploadProgress records the start time and byte count, and hands a formatted line
 * to Draw unless the last one is too recent. Finish merges the recorded state into the caller's
 * facts before the outcome is worded.
 */
#include "terminal_report.h"

#include <cmath>
#include <cstdio>

namespace kelvora {
namespace sf {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
// Below this the rate says more about the start-up than about the link.
constexpr double kMinSecondsForRate = 0.2;

// Rounds up before splitting into minutes, so 59.2 seconds reads "1 min 00 s", not "60 s".
std::string Duration(double seconds) {
    const long long s = static_cast<long long>(std::ceil(seconds));
    char text[32];
    if (s < 60)
        std::snprintf(text, sizeof text, "%lld s", s);
    else
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    return text;
}

}  // namespace

std::string ProgressLine(std::uint64_t sent, std::uint64_t total, double seconds) {
    // An empty total counts as complete and avoids dividing by zero. The division truncates: 999
    // of 1000 bytes is 99%.
    const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(sent * 100 / total);
    char text[160];
    std::snprintf(text, sizeof text, "stickflash: %llu of %llu bytes %3u%%",
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total),
                  percent);
    std::string line = text;
    // With nothing sent the rate would be zero, and the time left divides by it.
    if (seconds >= kMinSecondsForRate && sent > 0) {
        const double rate = static_cast<double>(sent) / seconds;
        std::snprintf(text, sizeof text, "  %.1f kB/s  %s left", rate / 1000.0,
                      Duration(static_cast<double>(total - sent) / rate).c_str());
        line += text;
    }
    // Pulling the dongle now leaves it in its bootloader without an image.
    if (sent < total) line += "  do not unplug";
    return line;
}

TerminalReport::TerminalReport(std::ostream& out, Clock now) : out_(out), now_(std::move(now)) {}

void TerminalReport::OnUploadProgress(std::uint64_t sent, std::uint64_t total) {
    const auto now = now_();
    if (sent == 0) start_ = now;
    uploadStarted_ = true;
    sent_ = sent;
    const bool last = sent >= total;
    // The first and last lines skip the interval. The count is stored before this return, so
    // Finish has it even when no redraw happened.
    if (drawn_ && !last && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Draw(ProgressLine(sent, total, std::chrono::duration<double>(now - start_).count()));
}

void TerminalReport::Draw(const std::string& line) {
    // The new line may be shorter than the one it replaces: blank out the rest.
    const std::size_t pad = drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0;
    out_ << '\r' << line << std::string(pad, ' ') << std::flush;
    drawn_ = true;
    drawnWidth_ = line.size();
}

void TerminalReport::Finish(std::int32_t result, OutcomeFacts facts) {
    // A refusal the caller already filled in wins over the one reported during the update.
    if (facts.refusal.empty()) facts.refusal = refusal_;
    facts.uploadStarted = uploadStarted_;
    facts.sent = sent_;
    if (drawn_) out_ << '\n';
    out_ << OutcomeLine(result, facts) << '\n' << std::flush;
}

}  // namespace sf
}  // namespace kelvora
