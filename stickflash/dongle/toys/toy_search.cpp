/*
 * Runs the toy search as one blocking exchange with the device. SearchToys opens the transfer, and
 * ToySearch sends a stop-search, asks for the status, queries each connected toy, then starts a
 * search and reads until it ends. Toys go to the handler from inside the read loops, so a slow
 * handler delays the next read. The stop callback is polled between steps, and stopping adds no
 * error of its own.
 */
#include "toys/toy_parse.h"

#include <vector>

#include "toys/cjson_analyzer.h"
#include "device/device_base.h"
#include "device/split_string.h"

namespace kelvora {
namespace sf {

namespace {

// Time-outs of the dongle's answers, in milliseconds.
constexpr std::int32_t kStopSearchReplyMs = 100;
constexpr std::int32_t kStatusReplyMs = 200;
constexpr std::int32_t kDeviceTypeReplyMs = 500;
constexpr std::int32_t kSearchReplyMs = 1000;
constexpr int kStatusPasses = 5;
// With one-second reads the search gives up after about a minute.
constexpr int kSearchPasses = 59;
constexpr std::int32_t kStatusResultOk = 200;
constexpr std::int32_t kToyStatusConnected = 202;
constexpr std::int32_t kSearchFinished = 206;

class ToySearch {
 public:
    ToySearch(DeviceBase& device, const ToyHandler& onToy, const StopRequest& shouldStop)
        : device_(device), onToy_(onToy), shouldStop_(shouldStop) {}

    // Calls the callback anew each time, so a stop request must keep returning true once made:
    // SearchToys asks again after Run to decide on the closing stop-search.
    bool StopAsked() const { return shouldStop_ && shouldStop_(); }

    std::int32_t Run() {
        if (device_.OnWrite(device_.MakeStopSearchMessage()) <= 0) return kWriteFailed;
        // Only a negative read counts as a failure; an empty one is accepted, and the content of
        // the reply is not looked at.
        if (device_.OnRead(reply_, kStopSearchReplyMs) < 0) return kReadFailed;
        if (StopAsked()) return kResultOk;
        if (device_.OnWrite(device_.MakeStatusMessage()) <= 0) return kWriteFailed;
        std::int32_t result = AskKnownToys();
        if (StopAsked()) return result;
        return Search(result);
    }

    void StopSearchAtEnd() {
        if (device_.OnWrite(device_.MakeStopSearchMessage()) > 0)
            device_.OnRead(reply_, kStopSearchReplyMs);
    }

 private:
    void Deliver(const std::shared_ptr<CToyInfo>& toy) {
        if (toy && onToy_) onToy_(toy);
    }

    // First phase: the toys the dongle already knows. Failures are recorded, not fatal.
    std::int32_t AskKnownToys() {
        std::int32_t result = kResultOk;
        // Replies are copied aside first because describing a toy reads into reply_ again, which
        // would overwrite a status reply still waiting its turn. Five time-outs of 200 ms add up
        // to about one second.
        std::vector<Message> kept;
        for (int pass = 0; pass < kStatusPasses; ++pass) {
            if (StopAsked()) break;
            const std::int32_t got = device_.OnRead(reply_, kStatusReplyMs);
            if (got < 0) {
                result = kReadFailed;
                break;
            }
            if (got > 0) kept.push_back(reply_);
        }
        for (const Message& statusReply : kept) {
            if (StopAsked()) break;
            DescribeConnectedToys(statusReply, result);
        }
        return result;
    }

    void DescribeConnectedToys(const Message& statusReply, std::int32_t& result) {
        for (const std::string& piece : SplitString(statusReply, "\r")) {
            const auto analysis = CJsonAnalyzer::Analyze(piece);
            if (!analysis || analysis->func != kFuncStatus || analysis->result != kStatusResultOk ||
                !analysis->data || analysis->data->status != kToyStatusConnected)
                continue;
            if (device_.OnWrite(device_.MakeDeviceTypeMessage(analysis->data->id)) <= 0) {
                result = kWriteFailed;
                // Ends only this status reply: AskKnownToys goes on with the next one, and a later
                // success does not clear the recorded failure.
                return;
            }
            const std::int32_t got = device_.OnRead(reply_, kDeviceTypeReplyMs);
            if (got < 0) {
                result = kReadFailed;
                return;
            }
            if (got > 0) Deliver(ParseToy(reply_));
        }
    }

    // Second phase: the radio search, until the dongle reports its end or the passes run out.
    std::int32_t Search(std::int32_t result) {
        const std::int32_t written = device_.OnWrite(device_.MakeSearchMessage());
        if (written < 0) return kWriteFailed;
        // Nothing written skips the search without a new error. The first phase's result is handed
        // back, here as at a normal end, so a failure recorded there still reaches the caller.
        if (written == 0) return result;
        for (int pass = 0; pass < kSearchPasses; ++pass) {
            if (StopAsked()) return result;
            const std::int32_t got = device_.OnRead(reply_, kSearchReplyMs);
            if (got < 0) return kReadFailed;
            if (got == 0) continue;
            const auto analysis = CJsonAnalyzer::Analyze(reply_);
            if (analysis && analysis->func == kFuncSearch && analysis->result == kSearchFinished)
                return result;
            // One read can hold several lines, each tried as a toy; Deliver drops those that give
            // none.
            for (const std::string& line : SplitString(reply_, "\n")) Deliver(ParseToy(line));
        }
        return result;
    }

    DeviceBase& device_;
    const ToyHandler& onToy_;
    const StopRequest& shouldStop_;
    Message reply_;  // one buffer for every read of the run
};

}  // namespace

std::int32_t DeviceBase::SearchToys(ToyHandler onToy, StopRequest shouldStop) {
    BeginTransfer();
    std::int32_t result = kResultOk;
    {
        // The inner block ends the search object before the callbacks it refers to are cleared
        // below. Run's early returns all come back here, so EndTransfer still follows them.
        ToySearch search(*this, onToy, shouldStop);
        result = search.Run();
        // The stop-search message goes out a second time only when the caller ended the search.
        if (search.StopAsked()) search.StopSearchAtEnd();
    }
    EndTransfer();
    onToy = nullptr;
    shouldStop = nullptr;
    return result;
}

}  // namespace sf
}  // namespace kelvora
