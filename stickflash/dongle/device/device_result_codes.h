#pragma once
// Result codes of the device layer, the bootloader channel's among them; 0 is success. The
// updater's own codes are in update_result_codes.h.
#include <cstdint>

namespace kelvora {
namespace sf {

constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kHidInitFailed = 1002;
constexpr std::int32_t kDongleNotFound = 1003;
constexpr std::int32_t kWriteFailed = 1017;
constexpr std::int32_t kReadFailed = 1018;

// The bootloader channel.
constexpr std::int32_t kTooMuchCommandData = 1006;  // more than 48 bytes for one command
constexpr std::int32_t kBadCommandNumber = 1007;
constexpr std::int32_t kSwitchWriteFailed = 1100;
constexpr std::int32_t kNoBootEvent = 1101;
constexpr std::int32_t kCommandWriteFailed = 1102;
constexpr std::int32_t kNoResponse = 1103;  // also: the restart packet could not be written
constexpr std::int32_t kBadResponse = 1104;

}  // namespace sf
}  // namespace kelvora
