#pragma once
// A dongle reached as a USB HID device: discovery by IDs and manufacturer text, a handle opened
// lazily for transfers, and the 64-byte report framing of the 0x1915/0x520A dongle.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_base.h"
#include "hid/dongle_info.h"

struct hid_device_;  // hidapi's opaque device handle

namespace kelvora {
namespace sf {

// Manufacturer text that marks our dongle among devices sharing the bridge chip's IDs.
constexpr wchar_t kDongleManufacturer[] = L"Kelvora";

// Which of several dongles to take; an empty field chooses nothing, and without any choice the
// first dongle listed is taken.
struct DongleChoice {
    std::string serial;
    std::string path;
};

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

    // Open takes the first listed dongle that matches.
    void Choose(DongleChoice choice) { choice_ = std::move(choice); }
    // Every dongle with our IDs and manufacturer text, in the order the system lists them;
    // kHidInitFailed when the HID library cannot start.
    std::int32_t ListDongles(std::vector<CDongleInfo>& dongles);

    std::shared_ptr<CDongleInfo> DongleInfo() const { return dongleInfo; }
    // What the last Open found, chosen or not.
    const std::vector<CDongleInfo>& FoundDongles() const { return found_; }
    bool HandleOpen() const { return hidHandle != nullptr; }

 protected:
    std::shared_ptr<CDongleInfo> dongleInfo;
    hid_device_* hidHandle = nullptr;

 private:
    bool IsChosen(const CDongleInfo& info) const;

    DongleChoice choice_;
    std::vector<CDongleInfo> found_;
};

}  // namespace sf
}  // namespace kelvora
