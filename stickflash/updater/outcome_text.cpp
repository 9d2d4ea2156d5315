#include "outcome_text.h"

#include "device/device_result_codes.h"
#include "update_result_codes.h"

namespace kelvora {
namespace sf {

namespace {

const char kRunAgain[] = "; the dongle stays in its bootloader until stickflash runs again";

std::string DongleNotOpened(const OutcomeFacts& facts) {
    if (!facts.dongleFound) return "no dongle found";
    return "the dongle " + facts.donglePath +
           " cannot be opened: no permission (is the udev rule installed?) or another program "
           "holds it";
}

std::string NoFirmwarePath(const OutcomeFacts& facts) {
    if (facts.firmwarePath.empty()) return "no firmware file named: use --file=PATH";
    return "firmware file not found: " + facts.firmwarePath;
}

std::string Words(std::int32_t result, const OutcomeFacts& facts) {
    switch (result) {
        case kHidInitFailed:
            return "the HID library cannot be initialised";
        case kDongleNotFound:
            return DongleNotOpened(facts);
        case kNoFirmwarePath:
            return NoFirmwarePath(facts);
        case kSwitchWriteFailed:
            return "the dongle did not take the switch into its bootloader";
        case kNoBootEvent:
            return "the dongle's bootloader did not answer the switch";
        case kCommandWriteFailed:
            return std::string("a packet to the bootloader could not be written") + kRunAgain;
        case kNoResponse:
            return std::string("the bootloader stopped answering") + kRunAgain;
        case kBadResponse:
            return std::string("the bootloader refused the image") + kRunAgain;
        case kFileOpenFailed:
            return "the firmware file cannot be opened: " + facts.firmwarePath;
        case kFileReadFailed:
            return "reading the firmware file failed: " + facts.firmwarePath;
        case kUploadException:
            return std::string("the upload ended with an error (see the log)") + kRunAgain;
        case kNotGblImage:
            return "not a GBL image: " + facts.refusal + "; the dongle was not touched";
        case kFinishNotAcknowledged:
            return std::string("the bootloader did not accept the complete image") + kRunAgain;
        case kEntryException:
            return "the program stopped on an unexpected error (see the log)";
        default:
            return "the update failed";
    }
}

}  // namespace

std::string OutcomeLine(std::int32_t result, const OutcomeFacts& facts) {
    if (result == kResultOk) return "stickflash: firmware updated, dongle restarted";
    return "stickflash: " + Words(result, facts) + " (" + std::to_string(result) + ")";
}

}  // namespace sf
}  // namespace kelvora
