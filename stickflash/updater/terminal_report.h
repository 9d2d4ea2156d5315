#pragma once
// The progress line and the outcome line for a person at a terminal. The progress line is
// rewritten in place, at most ten times a second, so that a fast upload does not flood a slow
// console; the outcome line closes the run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "outcome_text.h"
#include "update_observer.h"

namespace kelvora {
namespace sf {

// "stickflash: 131072 of 262144 bytes  50%  18.7 kB/s  7 s left  do not unplug"; the rate and
// the time left once some time has passed and some bytes have gone; the warning until the last
// byte is taken.
std::string ProgressLine(std::uint64_t sent, std::uint64_t total, double seconds);

class TerminalReport : public UpdateObserver {
 public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    TerminalReport(std::ostream& out, Clock now);

    void OnImageRefused(const std::string& reason) override { refusal_ = reason; }
    void OnUploadProgress(std::uint64_t sent, std::uint64_t total) override;
    // Ends the progress line, if there is one, and writes the outcome line.
    void Finish(std::int32_t result, OutcomeFacts facts);

 private:
    void Draw(const std::string& line);

    std::ostream& out_;
    Clock now_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
    std::size_t drawnWidth_ = 0;
    std::string refusal_;
    bool uploadStarted_ = false;
    std::uint64_t sent_ = 0;
};

}  // namespace sf
}  // namespace kelvora
