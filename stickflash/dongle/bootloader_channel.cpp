// The bootloader command channel of the BG21 dongle: the switch into the bootloader, single DFU
// commands with their success response, and the restart. Nothing here logs or retries.
#include "bg21_device.h"
#include "command_messages.h"
#include "device_result_codes.h"

namespace {

// Caps a packet at 53 bytes: four header bytes, one size byte and 48 of data. It also keeps both
// length fields within one byte.
constexpr std::size_t kMaxCommandData = 48;
constexpr std::uint32_t kMaxCommandNumber = 3;
constexpr std::int32_t kAnnouncementWaitMs = 1500;
constexpr std::int32_t kBootEventWaitMs = 200;

// The explicit lengths here and below are required: without them the string would stop at the
// first zero byte, leaving this one a single byte long.
const std::string kAnnouncement("\x20\x00\x00\x04", 4);
const std::string kAnnouncementAnswer("\x20\x00\x00\x05", 4);
const std::string kBootEvent("\xA0\x04\x00\x00\x00\x00\x01\x02", 8);
const std::string kRestart("\x20\x01\x01\x00\x00", 5);

std::string CommandPacket(std::uint32_t command, const std::string& data) {
    std::string packet;
    packet.push_back('\x20');
    // This byte counts the size byte plus the data, so command 2 with 48 bytes starts 20 31 00 02
    // 30 in hex. Without data it is 0 and the packet ends after the command.
    packet.push_back(static_cast<char>(data.empty() ? 0 : data.size() + 1));
    packet.push_back('\x00');
    packet.push_back(static_cast<char>(command));
    if (!data.empty()) {
        packet.push_back(static_cast<char>(data.size()));
        packet += data;
    }
    return packet;
}

// The success response repeats the command number in its fourth byte: command 2 expects 20 02 00
// 02 00 00.
std::string SuccessResponse(std::uint32_t command) {
    std::string response("\x20\x02\x00\x00\x00\x00", 6);
    response[3] = static_cast<char>(command);
    return response;
}

}  // namespace

// The flag is set before listening because it selects raw packets over framed text. With no
// announcement, the call can wait for both timeouts, 1500 ms and then 200 ms.
std::int32_t BG21Device::EnterBootloader() {
    bootloader_mode = true;
    std::int32_t result = kResultOk;
    Message message;
    // A dongle already in its bootloader announces itself on its own.
    if (OnRead(message, kAnnouncementWaitMs) > 0 && message == kAnnouncement) {
        result = OnWrite(kAnnouncementAnswer) > 0 ? kResultOk : kCommandWriteFailed;
    } else {
        // The DFU request is text for the application firmware, so raw mode is off for this one
        // write and on again before the boot event is read.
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
    // After any failure the device goes back to text framing.
    if (result != kResultOk) bootloader_mode = false;
    return result;
}

// Both limits are checked before anything is written, so a refused command leaves the dongle
// untouched.
std::int32_t BG21Device::SendBootloaderDFUCmd(std::uint32_t command, const std::string& data,
                                              std::int32_t timeout) {
    if (data.size() > kMaxCommandData) return kTooMuchCommandData;
    if (command > kMaxCommandNumber) return kBadCommandNumber;
    if (OnWrite(CommandPacket(command, data)) <= 0) return kCommandWriteFailed;
    Message response;
    if (OnRead(response, timeout) <= 0) return kNoResponse;
    // The whole response is compared, so one that belongs to another command number counts as bad.
    return response == SuccessResponse(command) ? kResultOk : kBadResponse;
}

std::int32_t BG21Device::RestartFromBootloader() {
    if (OnWrite(kRestart) <= 0) return kNoResponse;
    // Cleared only once the packet is written; a failed write leaves the device in raw mode. No
    // reply is awaited.
    bootloader_mode = false;
    return kResultOk;
}
