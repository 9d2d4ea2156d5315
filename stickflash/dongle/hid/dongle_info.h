#pragma once
// What discovery recorded about the dongle it found.
#include <cstdint>
#include <string>

namespace kelvora {
namespace sf {

struct CDongleInfo {
    std::string serialNumber;  // UTF-8
    std::string path;          // the HID path, bytes unchanged
    std::string product;       // UTF-8
    std::string manufacturer;  // UTF-8
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

}  // namespace sf
}  // namespace kelvora
