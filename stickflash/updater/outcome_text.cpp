/*
 * Turns a result code and the facts of a run into the single line a person reads. OutcomeLine
 * builds the frame of program name, dongle, image size and code; Words chooses the sentence for
 * the code, and the helpers below choose between wordings by which facts are filled in. Nothing is
 * stored or printed here.
 */
#include "outcome_text.h"

#include "device/device_result_codes.h"
#include "update_result_codes.h"

namespace kelvora {
namespace sf {

namespace {

// Added to failures that come after the switch, when the dongle no longer runs its application. It
// is a char array, hence the std::string around the text before each use.
const char kRunAgain[] = "; the dongle stays in its bootloader until stickflash runs again";

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& t : texts) joined += (joined.empty() ? "" : ", ") + t;
    return joined;
}

// With the choice "serial A" and dongles X and Y present, the text is "no dongle with serial A;
// serials found: X, Y". RunUpdate fills the list through NameOf, so a dongle without a serial
// appears by its path.
std::string NoDongle(const OutcomeFacts& facts) {
    if (facts.choice.empty())
        return "no dongle found; is it plugged in, and is the udev rule installed?";
    if (facts.serialsFound.empty()) return "no dongle with " + facts.choice + ", and no other";
    return "no dongle with " + facts.choice + "; serials found: " + Joined(facts.serialsFound);
}

// BG21Updater returns kInterrupted both before the switch and between chunks; uploadStarted tells
// the two apart.
std::string Interrupted(const OutcomeFacts& facts) {
    if (!facts.uploadStarted) return "interrupted before the dongle was touched";
    return "interrupted after " + std::to_string(facts.sent) + " of " +
           std::to_string(facts.imageSize) +
           " bytes; the dongle waits in its bootloader and the next run recovers it";
}

// The code kDongleNotFound also covers a dongle that was found but not opened. RunUpdate sets
// dongleFound in that case, and only then is donglePath filled.
std::string DongleNotOpened(const OutcomeFacts& facts) {
    if (!facts.dongleFound) return NoDongle(facts);
    return "the dongle " + facts.donglePath +
           " cannot be opened: no permission (is the udev rule installed?) or another program "
           "holds it";
}

// execute gives the same code for a missing option and for a path that does not exist, so the text
// of the path decides.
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
        case kDongleBusy:
            return "another update of this dongle is running; it was not touched";
        case kInterrupted:
            return Interrupted(facts);
        case kEntryException:
            return "the program stopped on an unexpected error (see the log)";
        // An unlisted code still gives a usable line, since OutcomeLine adds its number.
        default:
            return "the update failed";
    }
}

}  // namespace

// A failure with dongle A1 and a 400-byte file reads "stickflash: dongle A1, image of 400 bytes:
// reading the firmware file failed: fw.gbl (1121)".
std::string OutcomeLine(std::int32_t result, const OutcomeFacts& facts) {
    const std::string size = std::to_string(facts.imageSize) + " bytes";
    if (result == kResultOk) {
        if (facts.dongleName.empty()) return "stickflash: firmware updated, dongle restarted";
        return "stickflash: firmware updated (" + size + "), dongle " + facts.dongleName +
               " restarted";
    }
    std::string which;
    // Without a dongle name the size is left out as well. An imageSize of 0 means that the size
    // could not be determined, so that part is dropped rather than shown as 0 bytes.
    if (!facts.dongleName.empty())
        which =
            "dongle " + facts.dongleName + (facts.imageSize > 0 ? ", image of " + size : "") + ": ";
    return "stickflash: " + which + Words(result, facts) + " (" + std::to_string(result) + ")";
}

}  // namespace sf
}  // namespace kelvora
