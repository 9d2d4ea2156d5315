#pragma once
// Where the background load of the two models stands, for callers that wait on it instead of
// polling for detections.

#include <mutex>
#include <string>

namespace framescout {

enum class ModelLoadPhase { Idle, Loading, Ready, Failed };

struct ModelLoadState {
    ModelLoadPhase phase = ModelLoadPhase::Idle;
    // With Failed: the model folder that did not load (empty when the cause is not one folder)
    // and the reason, as the log line gives them.
    std::string file;
    std::string reason;
};

// Written by the loading task, read on the JavaScript thread. The first failure of a load is
// the one kept: it is what the caller has to fix.
class ModelLoadTracker {
 public:
    void started() { set(ModelLoadState{ModelLoadPhase::Loading, {}, {}}); }
    void ready() { set(ModelLoadState{ModelLoadPhase::Ready, {}, {}}); }
    void failed(const std::string& file, const std::string& reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_.phase == ModelLoadPhase::Failed) return;
        state_ = ModelLoadState{ModelLoadPhase::Failed, file, reason};
    }
    ModelLoadState state() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

 private:
    void set(ModelLoadState state) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = std::move(state);
    }

    mutable std::mutex mutex_;
    ModelLoadState state_;
};

}  // namespace framescout
