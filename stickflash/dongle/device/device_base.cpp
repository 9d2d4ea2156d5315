#include "device/device_base.h"

#include "device/split_string.h"

namespace kelvora {
namespace sf {

namespace {

// One pass of the reading loop waits this long for the dongle's next reply.
constexpr std::int32_t kCollectReadTimeoutMs = 100;

// At least one pass, however few attempts the caller allows.
std::int32_t CollectReplies(DeviceBase& device, std::vector<std::string>& lines,
                            std::int32_t attempts, const LineTest& test) {
    std::int32_t pass = 0;
    do {
        Message reply;
        const std::int32_t got = device.OnRead(reply, kCollectReadTimeoutMs);
        if (got < 0) return kReadFailed;
        if (got > 0) {
            for (const std::string& piece : SplitString(reply, "\n")) {
                lines.push_back(piece);
                if (test && !test(piece)) return kResultOk;
            }
        }
    } while (++pass < attempts);
    return kResultOk;
}

}  // namespace

std::int32_t DeviceBase::SendAndCollect(Message message, std::vector<std::string>& lines,
                                        std::int32_t attempts, LineTest test) {
    std::unique_lock<std::mutex> lock(mutex);
    BeginTransfer();
    std::int32_t result = kResultOk;
    if (!message.empty()) {
        result =
            OnWrite(message) <= 0 ? kWriteFailed : CollectReplies(*this, lines, attempts, test);
    }
    EndTransfer();
    lock.unlock();
    // The caller's test may hold resources of its own; it is let go before returning.
    test = nullptr;
    return result;
}

}  // namespace sf
}  // namespace kelvora
