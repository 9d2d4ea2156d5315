/*
 * Decodes base64 in one pass, looking each character up in a table built at compile time.
 * Characters outside the alphabet are skipped, full groups of four symbols become three bytes, and
 * the tail is checked and flushed after the loop. Missing padding is accepted, wrong padding is
 * not.
 */
#include "platform/base64.h"

#include <array>

namespace framescout::platform {
namespace {

// Both markers lie above 63, the largest symbol value.
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kSkip;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    table['='] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknown(std::string_view text) {
    std::vector<std::uint8_t> out;
    // An upper bound, with 3 spare bytes for a partial group.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    std::size_t symbols = 0;  // alphabet characters seen
    std::size_t pads = 0;
    for (const char ch : text) {
        const std::uint8_t v = kTable[static_cast<unsigned char>(ch)];
        if (v == kSkip) continue;
        if (v == kPad) {
            ++pads;
            continue;
        }
        if (pads != 0) return std::nullopt;  // data after the padding
        group = (group << 6) | v;
        if (++symbols % 4 == 0) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    const std::size_t rest = symbols % 4;
    // One leftover symbol carries 6 bits, too few for a byte.
    if (rest == 1 || pads > 2) return std::nullopt;
    if (pads != 0 && (rest + pads) % 4 != 0) return std::nullopt;
    // "QQ==" leaves group = 16 * 64 + 16 = 1040, and 1040 >> 4 is 65; the low 4 bits are dropped.
    if (rest == 2) {
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (rest == 3) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace framescout::platform
