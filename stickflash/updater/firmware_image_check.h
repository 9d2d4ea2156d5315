#pragma once
// The look at the firmware file that comes before the dongle is touched: a file that cannot be
// a GBL image would leave the dongle in its bootloader without a working application.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvora {
namespace sf {

struct ImageCheck {
    // 0, 1120 (a directory, no access), 1121 (a read failed) or 1123 (not a GBL image).
    std::int32_t result = 0;
    std::string reason;  // why the file is not a GBL image (1123 only)
};

// Reads the whole file, following links; a file that is not a regular one (a FIFO, a device) is
// refused unread, since reading it could block or never end.
ImageCheck CheckFirmwareImage(const std::filesystem::path& path);

}  // namespace sf
}  // namespace kelvora
