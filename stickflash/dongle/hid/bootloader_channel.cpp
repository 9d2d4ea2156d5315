// The bootloader command channel of the BG21 dongle: the switch into the bootloader, single DFU
// commands with their success response, and the restart. Nothing here logs or retries.
#include <algorithm>
#include <chrono>

#include "hid/bg21_device.h"
#include "hid/bootloader_commands.h"
#include "device/command_messages.h"
#include "device/device_result_codes.h"

namespace kelvora {
namespace sf {

namespace {

constexpr std::size_t kMaxCommandData = 48;
constexpr std::int32_t kAnnouncementWaitMs = 1500;
constexpr std::int32_t kBootEventWaitMs = 200;
// An answer later than its time-out is still taken off the wire before the next request, for
// up to the time-out it missed, but never longer than this.
constexpr std::int32_t kLateAnswerWaitCapMs = 1000;
// A dongle that keeps talking cannot hold a request back for ever.
constexpr int kMaxStaleMessages = 64;
constexpr int kMaxOtherMessages = 64;

constexpr unsigned char kTypeResponse = 0x20;
constexpr unsigned char kClassDfu = 0x00;

const std::string kAnnouncement("\x20\x00\x00\x04", 4);
const std::string kAnnouncementAnswer("\x20\x00\x00\x05", 4);
const std::string kBootEvent("\xA0\x04\x00\x00\x00\x00\x01\x02", 8);
const std::string kRestart("\x20\x01\x01\x00\x00", 5);

std::string CommandPacket(std::uint32_t command, const std::string& data) {
    std::string packet;
    packet.push_back('\x20');
    packet.push_back(static_cast<char>(data.empty() ? 0 : data.size() + 1));
    packet.push_back('\x00');
    packet.push_back(static_cast<char>(command));
    if (!data.empty()) {
        packet.push_back(static_cast<char>(data.size()));
        packet += data;
    }
    return packet;
}

// A response of the DFU class to message `command`: the header says whom it answers, whatever
// follows it.
bool AnswersCommand(const Message& message, std::uint32_t command) {
    return message.size() >= 4 && static_cast<unsigned char>(message[0]) == kTypeResponse &&
           static_cast<unsigned char>(message[2]) == kClassDfu &&
           static_cast<unsigned char>(message[3]) == command;
}

std::int32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<std::int32_t>(std::max<std::int64_t>(left.count(), 0));
}

std::string SuccessResponse(std::uint32_t command) {
    std::string response("\x20\x02\x00\x00\x00\x00", 6);
    response[3] = static_cast<char>(command);
    return response;
}

}  // namespace

std::int32_t BG21Device::EnterBootloader() {
    late_command_ = -1;
    bootloader_mode = true;
    std::int32_t result = kResultOk;
    Message message;
    // A dongle already in its bootloader announces itself on its own.
    if (OnRead(message, kAnnouncementWaitMs) > 0 && message == kAnnouncement) {
        result = OnWrite(kAnnouncementAnswer) > 0 ? kResultOk : kCommandWriteFailed;
    } else {
        bootloader_mode = false;
        if (OnWrite(MakeDfuMessage()) <= 0) {
            result = kSwitchWriteFailed;
        } else {
            bootloader_mode = true;
            message.clear();
            if (OnRead(message, kBootEventWaitMs) <= 0 || message != kBootEvent)
                result = kNoBootEvent;
        }
    }
    if (result != kResultOk) bootloader_mode = false;
    return result;
}

bool BG21Device::AnnouncesBootloader() {
    const bool framing = bootloader_mode;
    bootloader_mode = true;
    Message message;
    const bool announced = OnRead(message, kAnnouncementWaitMs) > 0 && message == kAnnouncement;
    bootloader_mode = framing;
    return announced;
}

std::int32_t BG21Device::SendBootloaderDFUCmd(std::uint32_t command, const std::string& data,
                                              std::int32_t timeout) {
    if (data.size() > kMaxCommandData) return kTooMuchCommandData;
    if (command > kMaxCommandNumber) return kBadCommandNumber;
    DrainStaleMessages();
    if (OnWrite(CommandPacket(command, data)) <= 0) return kCommandWriteFailed;
    Message response;
    const std::int32_t read = AwaitAnswer(command, timeout, response);
    if (read == 0) {
        // The dongle may answer yet; that answer belongs to this attempt, not to the next.
        late_command_ = command;
        late_answer_wait_ms_ = std::min(timeout, kLateAnswerWaitCapMs);
    }
    if (read <= 0) return kNoResponse;
    return response == SuccessResponse(command) ? kResultOk : kBadResponse;
}

void BG21Device::DrainStaleMessages() {
    Message stale;
    if (late_command_ >= 0) {
        const auto command = static_cast<std::uint32_t>(late_command_);
        late_command_ = -1;
        AwaitAnswer(command, late_answer_wait_ms_, stale);
    }
    for (int i = 0; i < kMaxStaleMessages && OnRead(stale, 0) > 0; ++i) {
    }
}

std::int32_t BG21Device::AwaitAnswer(std::uint32_t command, std::int32_t timeout, Message& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    std::int32_t wait = timeout;
    std::int32_t read = 0;
    for (int other = 0; other <= kMaxOtherMessages; ++other) {
        read = OnRead(answer, wait);
        if (read <= 0 || AnswersCommand(answer, command)) return read;
        wait = MillisecondsLeft(deadline);
    }
    return 0;
}

std::int32_t BG21Device::RestartFromBootloader() {
    if (OnWrite(kRestart) <= 0) return kNoResponse;
    bootloader_mode = false;
    return kResultOk;
}

}  // namespace sf
}  // namespace kelvora
