#pragma once
// A clock for the virtual dongle bus that jumps to the next event instead of sleeping: every
// time-out and latency costs no wall time, and a test can ask how much virtual time went by.
#include <mutex>

#include "vdongle/virtual_dongle.h"

namespace kelvora::sf::vdongle {

class VirtualClock : public TimeSource {
 public:
    Clock::time_point Now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void SleepUntil(Clock::time_point when) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (when > now_) now_ = when;
    }
    Clock::duration Elapsed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_ - Clock::time_point{};
    }

 private:
    std::mutex mutex_;
    Clock::time_point now_{};
};

}  // namespace kelvora::sf::vdongle
