#pragma once
// The words a person at a terminal reads when the program ends.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora {
namespace sf {

// What the entry knows beyond the result code, to say which of several causes it was.
struct OutcomeFacts {
    std::string firmwarePath;  // as taken from the command line; empty when none was
    bool dongleFound = false;  // a dongle was listed, whether or not it could be opened
    std::string donglePath;    // the system's name for it
    std::string refusal;       // why the file is not a GBL image
    // The dongle the run took (its serial, else its path); empty when none was taken.
    std::string dongleName;
    std::uint64_t imageSize = 0;            // bytes of the firmware file; 0: unknown
    bool uploadStarted = false;             // the dongle was switched and the first chunk was due
    std::uint64_t sent = 0;                 // bytes the bootloader took
    std::string choice;                     // "serial S" or "path P" as asked for; empty: no choice
    std::vector<std::string> serialsFound;  // of every dongle listed, for a choice that missed
};

// "stickflash: no dongle found; is it plugged in, ...? (1003)"; success has no code:
// "stickflash: firmware updated (N bytes), dongle S restarted". Past the choice of the dongle
// a failure names it: "stickflash: dongle S, image of N bytes: ... (1103)". No line feed.
std::string OutcomeLine(std::int32_t result, const OutcomeFacts& facts);

}  // namespace sf
}  // namespace kelvora
