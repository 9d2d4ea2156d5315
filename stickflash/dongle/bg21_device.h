#pragma once
// The BG21 dongle: length-prefixed HID reports carrying text lines from its application
// firmware, or raw BGAPI packets while its bootloader runs.
#include <cstdint>
#include <string>

#include "hid_device.h"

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

    // True while the bootloader runs: packets travel raw, without line framing.
    bool bootloader_mode = false;
};
