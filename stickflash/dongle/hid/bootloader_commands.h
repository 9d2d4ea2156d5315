#pragma once
// The DFU command numbers the BG21 bootloader takes, for the channel that sends them and the
// updater that chooses them.
#include <cstdint>

namespace kelvora {
namespace sf {

constexpr std::uint32_t kCmdUpload = 2;        // one chunk of the image, up to 48 bytes
constexpr std::uint32_t kCmdUploadFinish = 3;  // the image is complete
// The highest number the channel sends; anything above is refused with 1007.
constexpr std::uint32_t kMaxCommandNumber = kCmdUploadFinish;

}  // namespace sf
}  // namespace kelvora
