#pragma once

// Holds the user-interactive queue (one thread, first in first out) until opened, so a test
// can look at a handler before its queued load has run.

#include <future>

#include "system/global_queue.h"

namespace fstest {

class QueueGate {
 public:
    QueueGate() {
        auto opened = open_.get_future().share();
        framescout::platform::dispatchAsyncUserInteractive([opened] { opened.wait(); });
    }
    ~QueueGate() { open(); }
    void open() {
        if (!isOpen_) open_.set_value();
        isOpen_ = true;
    }

 private:
    std::promise<void> open_;
    bool isOpen_ = false;
};

// Returns once every task queued before this call has run.
inline void drainQueue() {
    std::promise<void> done;
    framescout::platform::dispatchAsyncUserInteractive([&done] { done.set_value(); });
    done.get_future().wait();
}

}  // namespace fstest
