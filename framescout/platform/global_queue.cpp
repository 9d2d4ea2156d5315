#include "platform/global_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace framescout::platform {
namespace {

// One thread serves the queue; it is started on first use and joined when the process ends,
// after every queued task has run.
class UserInteractiveQueue {
 public:
    UserInteractiveQueue() : worker_([this] { serve(); }) {}

    ~UserInteractiveQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void submit(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

 private:
    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;  // last: started once the members it uses exist
};

}  // namespace

void dispatchAsyncUserInteractive(std::function<void()> task) {
    static UserInteractiveQueue queue;
    queue.submit(std::move(task));
}

}  // namespace framescout::platform
