#pragma once
// A dongle reached as a USB HID device: discovery by IDs and manufacturer text, a handle opened
// lazily for transfers, and the 64-byte report framing of the 0x1915/0x520A dongle.
#include <cstdint>
#include <memory>

#include "device/device_base.h"
#include "hid/dongle_info.h"

struct hid_device_;  // hidapi's opaque device handle

namespace kelvora {
namespace sf {

// Manufacturer text that marks our dongle among devices sharing the bridge chip's IDs.
constexpr wchar_t kDongleManufacturer[] = L"Kelvora";

class HidDevice : public DeviceBase {
 public:
    HidDevice() = default;
    ~HidDevice() override;

    std::int32_t OnWrite(const Message& message) override;
    std::int32_t OnRead(Message& reply, std::int32_t timeout) override;
    void Close() override;
    std::int32_t Open() override;
    std::int32_t BeginTransfer() override;
    std::int32_t EndTransfer() override;
    virtual std::uint16_t VendorId();
    virtual std::uint16_t ProductId();

    std::shared_ptr<CDongleInfo> DongleInfo() const { return dongleInfo; }
    bool HandleOpen() const { return hidHandle != nullptr; }

 protected:
    std::shared_ptr<CDongleInfo> dongleInfo;
    hid_device_* hidHandle = nullptr;
};

}  // namespace sf
}  // namespace kelvora
