#include "dongle_list.h"

#include <string>
#include <vector>

#include "device/device_result_codes.h"
#include "hid/bg21_device.h"

namespace kelvora {
namespace sf {

namespace {

// A bootloader without a host announces itself once a handle is opened; the application
// firmware says nothing unasked. Only listening: the dongle is left as it was.
const char* ModeOf(const CDongleInfo& dongle) {
    BG21Device device;
    device.Choose({"", dongle.path});
    if (device.Open() != kResultOk) return "not openable";
    device.BeginTransfer();
    const bool bootloader = device.AnnouncesBootloader();
    device.Close();
    return bootloader ? "bootloader" : "application";
}

std::string OrNone(const std::string& text) {
    return text.empty() ? "(none)" : text;
}

}  // namespace

std::int32_t ListDongles(std::ostream& out) {
    BG21Device device;
    std::vector<CDongleInfo> dongles;
    const std::int32_t listed = device.ListDongles(dongles);
    if (listed != kResultOk) return listed;
    if (dongles.empty()) return kDongleNotFound;
    for (const CDongleInfo& dongle : dongles) {
        out << OrNone(dongle.path) << '\t' << OrNone(dongle.serialNumber) << '\t'
            << OrNone(dongle.manufacturer) << '\t' << ModeOf(dongle) << '\n'
            << std::flush;
    }
    return kResultOk;
}

}  // namespace sf
}  // namespace kelvora
