#pragma once
// Result codes of the update; 0 is success. The device layer's own codes (1002, 1003, 1017,
// 1018) are in device_base.h.
#include <cstdint>

namespace kelvora {
namespace sf {

constexpr std::int32_t kNoFirmwarePath = 1006;  // also: more than 48 bytes for one command
constexpr std::int32_t kTooMuchCommandData = 1006;
constexpr std::int32_t kBadCommandNumber = 1007;
constexpr std::int32_t kSwitchWriteFailed = 1100;
constexpr std::int32_t kNoBootEvent = 1101;
constexpr std::int32_t kCommandWriteFailed = 1102;
constexpr std::int32_t kNoResponse = 1103;  // also: the restart packet could not be written
constexpr std::int32_t kBadResponse = 1104;
constexpr std::int32_t kFileOpenFailed = 1120;
constexpr std::int32_t kFileReadFailed = 1121;
constexpr std::int32_t kUploadException = 1122;
constexpr std::int32_t kFinishNotAcknowledged = 1130;
// The entry caught an exception: no other path returns this code. A POSIX parent sees 166.
constexpr std::int32_t kEntryException = 1190;

}  // namespace sf
}  // namespace kelvora
