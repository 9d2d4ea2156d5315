/*
 * Plays the device side of a firmware upload: it parses command packets, feeds image chunks to the
 * checker and answers with result codes. Boot starts a session state that OnHostOpened and the
 * announcement answer carry on; OnPacket then routes uploads, the finish and the restart. Progress
 * reaches the owner through the event callbacks, and injected faults are used up as they strike.
 */
#include "bootloader_model.h"

namespace kelvora::sf::vdongle {
namespace {

constexpr std::uint8_t kTypeCommand = 0x20;
constexpr std::uint8_t kTypeEvent = 0xA0;
constexpr std::uint8_t kClassDfu = 0x00;
constexpr std::uint8_t kClassSystem = 0x01;
constexpr std::uint8_t kCmdUpload = 0x02;
constexpr std::uint8_t kCmdFinish = 0x03;
constexpr std::uint8_t kMsgAnnounce = 0x04;
constexpr std::uint8_t kMsgAnnounceAnswer = 0x05;
constexpr std::chrono::milliseconds kAnnounceDelay{5};

// Builds by length, so zero bytes are kept; each value must fit in a byte.
std::string Bytes(std::initializer_list<unsigned> values) {
    std::string out;
    for (unsigned v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Counts one use down: a fault set to 2 strikes twice, then stays off.
bool UseFault(int& times) {
    if (times <= 0) return false;
    --times;
    return true;
}

}  // namespace

bool IsRestartPacket(const std::string& packet) {
    return packet == Bytes({kTypeCommand, 0x01, kClassSystem, 0x00, 0x00});
}

BootloaderModel::BootloaderModel(HostLink& link, Faults& faults,
                                 std::chrono::milliseconds rebootTime, BootloaderEvents events)
    : link_(link), faults_(faults), rebootTime_(rebootTime), events_(std::move(events)) {}

void BootloaderModel::Boot(bool requestedByApplication) {
    checker_.Reset();
    acceptedChunks_ = 0;
    hostSession_ = false;
    if (requestedByApplication) {
        // hostSession_ stays false here, so a host that opens the device later still gets the
        // announcement.
        if (faults_.noBootEvent) return;
        // Sent low byte first: version 0x01020304 goes out as 04 03 02 01.
        std::uint32_t v = faults_.bootVersion;
        link_.Send(Bytes({kTypeEvent, 0x04, 0x00, 0x00, v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                          (v >> 24) & 0xFF}),
                   rebootTime_);
        hostSession_ = true;
        return;
    }
    link_.Send(Bytes({kTypeCommand, 0x00, kClassDfu, kMsgAnnounce}), rebootTime_);
}

void BootloaderModel::OnHostOpened() {
    if (!hostSession_)
        link_.Send(Bytes({kTypeCommand, 0x00, kClassDfu, kMsgAnnounce}), kAnnounceDelay);
}

// Asking uses up one failure, so call it once per write.
bool BootloaderModel::FailsRestartWrite(const std::string& packet) {
    return IsRestartPacket(packet) && UseFault(faults_.failRestartWriteTimes);
}

void BootloaderModel::OnPacket(const std::string& packet) {
    // Anything that is not a well-formed command packet is noise to the bootloader.
    if (packet.size() < 4 || static_cast<std::uint8_t>(packet[0]) != kTypeCommand ||
        packet.size() != 4u + static_cast<std::uint8_t>(packet[1]))
        return;
    auto cls = static_cast<std::uint8_t>(packet[2]);
    auto msg = static_cast<std::uint8_t>(packet[3]);
    std::string payload = packet.substr(4);
    // The host's answer starts the upload afresh: chunks taken before it no longer count.
    if (cls == kClassDfu && msg == kMsgAnnounceAnswer && payload.empty()) {
        checker_.Reset();
        acceptedChunks_ = 0;
        hostSession_ = true;
    } else if (cls == kClassDfu && msg == kCmdUpload) {
        OnUpload(payload);
    } else if (cls == kClassDfu && msg == kCmdFinish && payload.empty()) {
        OnFinish();
    } else if (IsRestartPacket(packet)) {
        events_.restartRequested();
    }
}

void BootloaderModel::OnUpload(const std::string& payload) {
    if (payload.empty() || static_cast<std::uint8_t>(payload[0]) != payload.size() - 1) return;
    // The index counts accepted chunks from 0, so 2 hits the third chunk. A dropped chunk does not
    // advance it, so a resend meets the same fault until its times run out.
    if (acceptedChunks_ == faults_.dropChunkIndex && UseFault(faults_.dropChunkTimes)) return;
    if (acceptedChunks_ == faults_.refuseChunkIndex && UseFault(faults_.refuseChunkTimes)) {
        Respond(kCmdUpload, kResultRefused);
        return;
    }
    // Raised before the checker sees the data, so even a first chunk that it rejects has already
    // cost the old application.
    if (acceptedChunks_ == 0 && checker_.Image().empty()) events_.imageStarted();
    std::uint16_t result = checker_.Feed(payload.substr(1));
    if (result == kResultOk) ++acceptedChunks_;
    Respond(kCmdUpload, result);
}

void BootloaderModel::OnFinish() {
    if (UseFault(faults_.dropFinishTimes)) return;
    if (UseFault(faults_.refuseFinishTimes)) {
        Respond(kCmdFinish, kResultRefused);
        return;
    }
    std::uint16_t result = checker_.Finish();
    // The owner records the image before the host can read the success response.
    if (result == kResultOk) events_.imageVerified(checker_.Image());
    Respond(kCmdFinish, result);
}

void BootloaderModel::Respond(std::uint8_t command, std::uint16_t result) {
    // The result goes low byte first: 0x0180 becomes 80 01.
    link_.Send(Bytes({kTypeCommand, 0x02, kClassDfu, command, result & 0xFFu,
                      static_cast<unsigned>(result >> 8)}),
               std::chrono::milliseconds(0));
}

}  // namespace kelvora::sf::vdongle
