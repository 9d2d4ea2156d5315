#pragma once
// A device whose wire is a script: each read takes the next scripted outcome (a time-out once
// the script runs out), each write is recorded with the outcome the test chose for it.
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "device/device_base.h"

namespace kelvora {
namespace sf {

class ScriptedDevice : public DeviceBase {
 public:
    struct ReadOutcome {
        std::int32_t result;
        std::string reply;
    };

    void QueueReply(const std::string& reply) {
        reads_.push_back({static_cast<std::int32_t>(reply.size()), reply});
    }
    void QueueTimeout() { reads_.push_back({0, ""}); }
    void QueueReadFailure() { reads_.push_back({-1, ""}); }
    void SetWriteResult(std::int32_t result) { writeResult_ = result; }
    // Results of the next writes, in order; later writes get the result set above.
    void QueueWriteResults(std::initializer_list<std::int32_t> results) {
        writeResults_.insert(writeResults_.end(), results);
    }

    std::int32_t OnWrite(const Message& message) override {
        events.push_back("write");
        writes.push_back(message);
        if (writeResults_.empty()) return writeResult_;
        const std::int32_t result = writeResults_.front();
        writeResults_.pop_front();
        return result;
    }
    std::int32_t OnRead(Message& reply, std::int32_t timeout) override {
        events.push_back("read " + std::to_string(timeout));
        readTimeouts.push_back(timeout);
        reply.clear();
        if (reads_.empty()) return 0;
        ReadOutcome next = reads_.front();
        reads_.pop_front();
        if (next.result > 0) reply = next.reply;
        return next.result;
    }
    void Close() override {}
    std::int32_t Open() override { return kResultOk; }
    std::int32_t BeginTransfer() override {
        events.push_back("begin");
        return 0;
    }
    std::int32_t EndTransfer() override {
        events.push_back("end");
        return 0;
    }

    // Whether another thread could take the exchange lock right now.
    bool LockIsFree() {
        if (!mutex.try_lock()) return false;
        mutex.unlock();
        return true;
    }

    std::vector<std::string> events;
    std::vector<Message> writes;
    std::vector<std::int32_t> readTimeouts;

 private:
    std::deque<ReadOutcome> reads_;
    std::deque<std::int32_t> writeResults_;
    std::int32_t writeResult_ = 1;
};

}  // namespace sf
}  // namespace kelvora
