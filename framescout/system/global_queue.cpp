#include "system/global_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "system/system_log.h"

namespace framescout::platform {
namespace {

// How long the end of the process waits for a task that is still running (a model load, which
// would otherwise be torn down in the middle of the runtime's work) before leaving it behind.
constexpr std::chrono::seconds kExitGrace{3};

// Shared by the queue and its thread, so that a thread left behind at exit still has it.
struct QueueState {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool running = false;
};

// A task that fails ends alone: the thread goes on to the next one.
void runGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        systemLog("[Node] queued task failed:%s", e.what());
    } catch (...) {
        systemLog("[Node] queued task failed");
    }
}

void serve(const std::shared_ptr<QueueState>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->stopping) return;
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
            state->running = true;
        }
        runGuarded(task);
        task = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->running = false;
        }
        state->idle.notify_all();
    }
}

// One thread serves the queue; it is started on first use. When the process ends, tasks not yet
// started are dropped and a running one gets kExitGrace to finish; one that is still running then
// (blocked on a file, say) is left behind, so that it never keeps the process from ending.
class UserInteractiveQueue {
 public:
    UserInteractiveQueue() : state_(std::make_shared<QueueState>()) {
        worker_ = std::thread([state = state_] { serve(state); });
    }

    ~UserInteractiveQueue() {
        std::deque<std::function<void()>> dropped;
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            state_->stopping = true;
            dropped.swap(state_->tasks);
            state_->wake.notify_all();
            finished = state_->idle.wait_for(lock, kExitGrace, [this] { return !state_->running; });
        }
        if (finished) {
            worker_.join();
        } else {
            worker_.detach();
        }
    }

    void submit(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->tasks.push_back(std::move(task));
        }
        state_->wake.notify_one();
    }

 private:
    std::shared_ptr<QueueState> state_;
    std::thread worker_;
};

}  // namespace

void dispatchAsyncUserInteractive(std::function<void()> task) {
    static UserInteractiveQueue queue;
    queue.submit(std::move(task));
}

}  // namespace framescout::platform
