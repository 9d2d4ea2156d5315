// gblgen: writes a GBL test image.
//   gblgen --size=BYTES [--seed=N] [--defect=none|crc|header|truncated] --out=FILE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "gbl_image.h"

namespace gbl = kelvora::sf::gbl;

namespace {

const char kUsage[] =
    "usage: gblgen --size=BYTES [--seed=N] [--defect=none|crc|header|truncated] --out=FILE\n";
const char kHelp[] =
    "Writes a GBL test image of exactly BYTES bytes (28, or 36 and more).\n"
    "  --seed=N     program data derived from N (default 1)\n"
    "  --defect=    none (default), crc (the end tag's CRC-32 is wrong), header (no header\n"
    "               tag), truncated (the first three quarters only)\n";

// The value may be empty and still counts as taken: "--size=" then fails in ParseNumber, while
// "--out=" leaves out empty and is caught by the check after the loop.
bool TakeValue(const std::string& arg, const std::string& key, std::string& value) {
    if (arg.compare(0, key.size(), key) != 0) return false;
    value = arg.substr(key.size());
    return true;
}

// Takes plain decimal digits only, so a sign, a space or a hex prefix is refused. On false, value
// keeps what it had.
bool ParseNumber(const std::string& text, std::uint64_t& value) {
    // 19 digits always fit in 64 bits.
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // With 1 to 19 digits guaranteed above, stoull can throw neither for bad text nor for range.
    value = std::stoull(text);
    return true;
}

}  // namespace

// Exit status 0 means written or help shown, 1 that the file could not be written, 2 a bad
// argument or a size that no valid image has.
int main(int argc, char** argv) {
    std::uint64_t size = 0, seed = 1;
    bool haveSize = false;
    gbl::Defect defect = gbl::Defect::None;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        // A matching key ends the chain even when its value is bad, so the bad value makes ok
        // false. A repeated option replaces the earlier value.
        if (TakeValue(arg, "--size=", value))
            ok = haveSize = ParseNumber(value, size);
        else if (TakeValue(arg, "--seed=", value))
            ok = ParseNumber(value, seed);
        else if (TakeValue(arg, "--defect=", value))
            ok = gbl::ParseDefect(value, defect);
        else if (TakeValue(arg, "--out=", value))
            out = value;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "gblgen: bad argument '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    std::string image;
    if (!haveSize || out.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Only the low 32 bits of the seed are passed on: 4294967297 gives the same image as 1.
    if (!gbl::MakeValidImage(size, static_cast<std::uint32_t>(seed), image)) {
        std::fprintf(stderr, "gblgen: no valid image has %llu bytes (28, or 36 and more)\n",
                     static_cast<unsigned long long>(size));
        return 2;
    }
    // The defect is put into a finished valid image, so --size is the size before it.
    image = gbl::ApplyDefect(image, defect);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(image.data(), static_cast<std::streamsize>(image.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers open,
    // write and flush. Without the flush, an error in the buffered rest would surface only in the
    // destructor, unseen.
    if (!file.flush()) {
        std::fprintf(stderr, "gblgen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
