#pragma once
// The words a person at a terminal reads when the program ends.
#include <cstdint>
#include <string>

namespace kelvora {
namespace sf {

// What the entry knows beyond the result code, to say which of several causes it was.
struct OutcomeFacts {
    std::string firmwarePath;  // as taken from the command line; empty when none was
    bool dongleFound = false;  // a dongle was listed, whether or not it could be opened
    std::string donglePath;    // the system's name for it
    std::string refusal;       // why the file is not a GBL image
};

// "stickflash: no dongle found (1003)"; success has no code: "stickflash: firmware updated,
// dongle restarted". No line feed.
std::string OutcomeLine(std::int32_t result, const OutcomeFacts& facts);

}  // namespace sf
}  // namespace kelvora
