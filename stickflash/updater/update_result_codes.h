#pragma once
// Result codes of the update procedure and the entry; 0 (kResultOk) is success. The device
// layer's codes, the bootloader channel's among them, are in device_result_codes.h.
#include <cstdint>

namespace kelvora {
namespace sf {

// The bootloader channel answers 1006 as well, for more than 48 bytes in one command.
constexpr std::int32_t kNoFirmwarePath = 1006;
constexpr std::int32_t kFileOpenFailed = 1120;
constexpr std::int32_t kFileReadFailed = 1121;
constexpr std::int32_t kUploadException = 1122;
// The file is not a GBL image; refused before the dongle is touched.
constexpr std::int32_t kNotGblImage = 1123;
constexpr std::int32_t kFinishNotAcknowledged = 1130;
// Another run holds this dongle's lock; the dongle was not touched. A POSIX parent sees 236.
constexpr std::int32_t kDongleBusy = 1004;
// SIGINT or SIGTERM (Ctrl-C, Ctrl-Break) stopped the run after the chunk in flight; past the
// switch the dongle waits in its bootloader. A POSIX parent sees 116.
constexpr std::int32_t kInterrupted = 1140;
// The entry caught an exception: no other path returns this code. A POSIX parent sees 166.
constexpr std::int32_t kEntryException = 1190;

}  // namespace sf
}  // namespace kelvora
