/*
 * Builds images of an exact size in memory and damages them on request. MakeValidImage sets aside
 * the header and end tags, has AppendProgramData fill the room between them, and adds the checksum
 * last because it covers everything before it. ApplyDefect then works on a finished image without
 * recomputing that checksum.
 */
#include "gbl_image.h"

#include "gbl_format.h"

namespace kelvora::sf::gbl {
namespace {

// Not a tag of the program data; a parser skips it. Used to reach sizes that a program data tag
// (at least 12 bytes) cannot fill.
constexpr std::uint32_t kTagFiller = 0xF50B0BF5;
constexpr std::size_t kMaxTagPayload = 4096;
constexpr std::size_t kProgramAddressSize = 4;

void AppendTag(std::string& out, std::uint32_t id, const std::string& payload) {
    AppendLe32(out, id);
    AppendLe32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
}

std::string PseudoRandomBytes(std::size_t count, std::uint32_t& state) {
    std::string bytes(count, '\0');
    for (auto& b : bytes) {
        // The state wraps modulo 2^32 and carries over to the next tag. The top byte is used
        // because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

void AppendProgramData(std::string& image, std::uint64_t room, std::uint32_t seed) {
    std::uint32_t state = seed;
    std::uint32_t address = 0;
    while (room > 0) {
        // The last tag may exceed the usual payload by up to 11 bytes, so that no unusable
        // remainder is left: a room of 4115 becomes one tag, while 4116 splits into 4104 and 12,
        // just enough for a program data tag.
        std::uint64_t tag =
            room <= kTagHeadSize + kMaxTagPayload + 11 ? room : kTagHeadSize + kMaxTagPayload;
        // Reached only when the whole room is 8 to 11 bytes. The caller has refused 1 to 7, so the
        // subtraction cannot wrap.
        if (tag < kTagHeadSize + kProgramAddressSize) {
            AppendTag(image, kTagFiller, std::string(tag - kTagHeadSize, '\0'));
        } else {
            std::string payload;
            AppendLe32(payload, address);
            std::size_t data = tag - kTagHeadSize - kProgramAddressSize;
            payload += PseudoRandomBytes(data, state);
            // Only data bytes advance the address: a full tag of 4104 bytes holds 4092 of them, so
            // the next one starts at 4092.
            address += static_cast<std::uint32_t>(data);
            AppendTag(image, kTagProgramData, payload);
        }
        room -= tag;
    }
}

}  // namespace

bool MakeValidImage(std::uint64_t size, std::uint32_t seed, std::string& image) {
    if (size < kMinImageSize) return false;
    std::uint64_t room = size - kMinImageSize;
    if (room > 0 && room < kTagHeadSize) return false;
    image.clear();
    image.reserve(size);
    std::string header;
    AppendLe32(header, kHeaderVersion);
    AppendLe32(header, kHeaderTypePlain);
    AppendTag(image, kTagHeader, header);
    AppendProgramData(image, room, seed);
    AppendLe32(image, kTagEnd);
    AppendLe32(image, 4);
    // The checksum is taken before its own four bytes are appended, but after the end tag's id and
    // length, which it must cover.
    AppendLe32(image, Crc32(0, image.data(), image.size()));
    return true;
}

std::string ApplyDefect(std::string image, Defect defect) {
    switch (defect) {
        case Defect::None:
            break;
        case Defect::BadCrc:
            if (!image.empty()) image.back() = static_cast<char>(image.back() ^ 0x01);
            break;
        case Defect::NoHeader:
            image.erase(0, kHeaderTagSize);
            break;
        case Defect::Truncated:
            // The smallest image, 28 bytes, is cut to 21, which is inside the head of its end tag.
            image.resize(image.size() * 3 / 4);
            break;
    }
    return image;
}

bool ParseDefect(const std::string& text, Defect& defect) {
    if (text == "none")
        defect = Defect::None;
    else if (text == "crc")
        defect = Defect::BadCrc;
    else if (text == "header")
        defect = Defect::NoHeader;
    else if (text == "truncated")
        defect = Defect::Truncated;
    else
        return false;
    return true;
}

}  // namespace kelvora::sf::gbl
