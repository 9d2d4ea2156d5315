#pragma once
// The BG21 dongle: length-prefixed HID reports carrying text lines from its application
// firmware, or raw BGAPI packets while its bootloader runs.
#include <cstdint>
#include <string>

#include "hid/hid_device.h"

namespace kelvora {
namespace sf {

class BG21Device : public HidDevice {
 public:
    BG21Device() = default;
    ~BG21Device() override = default;

    std::int32_t OnWrite(const Message& message) override;
    std::int32_t OnRead(Message& reply, std::int32_t timeout) override;
    std::uint16_t VendorId() override;
    std::uint16_t ProductId() override;

    // The bootloader command channel (built with the updater).
    std::int32_t EnterBootloader();
    std::int32_t SendBootloaderDFUCmd(std::uint32_t command, const std::string& data,
                                      std::int32_t timeout);
    std::int32_t RestartFromBootloader();
    // With the handle open: whether the dongle announces a waiting bootloader within the time
    // the switch allows for it. Nothing is written; the announcement stays unanswered.
    bool AnnouncesBootloader();

    // True while the bootloader runs: packets travel raw, without line framing.
    bool bootloader_mode = false;

 private:
    // Takes what is already on the wire off it before a request, so that nothing sent before
    // the request passes for its answer; a command that went unanswered first gets the time
    // to answer late.
    void DrainStaleMessages();
    // Reads until the answer to `command` arrives or `timeout` ms have passed, passing over
    // any other message. The result is that of the last read.
    std::int32_t AwaitAnswer(std::uint32_t command, std::int32_t timeout, Message& answer);

    // The command whose answer did not come in time, and how long the next request waits for
    // it; -1 when every command sent has had its answer.
    std::int64_t late_command_ = -1;
    std::int32_t late_answer_wait_ms_ = 0;
};

}  // namespace sf
}  // namespace kelvora
