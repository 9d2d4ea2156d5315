// The vector base64 decoder against the plain one-character-at-a-time decoder it replaced, which
// is kept here as the reference: same bytes or the same refusal for every text.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/base64.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reference: every character through one state machine.
std::optional<Bytes> referenceDecode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    std::uint32_t group = 0;
    std::size_t symbols = 0, pads = 0;
    for (const char ch : text) {
        if (ch == '=') {
            ++pads;
            continue;
        }
        const std::size_t v = alphabet.find(ch);
        if (v == std::string::npos || ch == '\0') continue;
        if (pads != 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++symbols % 4 == 0) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    const std::size_t rest = symbols % 4;
    if (rest == 1 || pads > 2 || (pads != 0 && (rest + pads) % 4 != 0)) return std::nullopt;
    if (rest == 2) out.push_back(static_cast<std::uint8_t>(group >> 4));
    if (rest == 3) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

void expectSameAsReference(const std::string& text) {
    const auto expected = referenceDecode(text);
    const auto actual = framescout::platform::base64DecodeIgnoringUnknown(text);
    ASSERT_EQ(expected.has_value(), actual.has_value()) << "text: " << text;
    if (expected) {
        ASSERT_EQ(*expected, *actual) << "text: " << text;
    }
}

}  // namespace

// Texts long enough for whole vector blocks, with the character that is not plain data placed
// at the start, in the middle and at the end of a block and across block boundaries.
TEST(Base64Vector, Table) {
    std::mt19937 rng(11);
    const std::string data =
        fstest::encodeBase64(randomBytes(rng, 3 * 40));  // 160 characters, no padding
    const std::string tail1 = fstest::encodeBase64(randomBytes(rng, 3 * 40 + 1));
    const std::string tail2 = fstest::encodeBase64(randomBytes(rng, 3 * 40 + 2));
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"plain", data, true},
        {"one padding", tail2, true},
        {"two paddings", tail1, true},
        {"line breaks every 76", data.substr(0, 76) + "\r\n" + data.substr(76) + "\n", true},
        {"space in the first block", data.substr(0, 5) + " " + data.substr(5), true},
        {"stray byte at 31", data.substr(0, 31) + "\x80" + data.substr(31), true},
        {"stray byte at 32", data.substr(0, 32) + "\xff" + data.substr(32), true},
        {"dash and underscore skipped", data.substr(0, 40) + "-_" + data.substr(40), true},
        {"NUL skipped", data.substr(0, 40) + std::string(1, '\0') + data.substr(40), true},
        {"padding in the middle", data.substr(0, 64) + "==" + data.substr(64), false},
        {"padding then line break", tail1 + "\r\n", true},
        {"three paddings", data.substr(0, 158) + "===", false},
        {"padding after a whole group", data + "==", false},
        {"one character left over", data + "Q", false},
        {"one left over after a break", data.substr(0, 100) + "\n" + data.substr(100) + "A", false},
        {"padding in the last vector block",
         tail1.substr(0, tail1.size() - 2) + "=" + data.substr(0, 40), false},
        {"only skipped characters", std::string(100, '\n'), true},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = framescout::platform::base64DecodeIgnoringUnknown(c.text);
        EXPECT_EQ(decoded.has_value(), c.decodes);
        expectSameAsReference(c.text);
    }
}

// Random texts and random damage (inserted, removed and replaced characters, paddings and line
// breaks anywhere): both decoders give the same bytes or both refuse.
TEST(Base64Vector, RandomTextsAgreeWithTheReference) {
    std::mt19937 rng(5);
    const std::string noise = std::string("\r\n =\x80\xff-_.A+/", 12) + std::string(1, '\0');
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = fstest::encodeBase64(randomBytes(rng, rng() % 300));
        for (int edits = static_cast<int>(rng() % 4); edits > 0 && !text.empty(); --edits) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text.insert(at, 1, noise[rng() % noise.size()]);
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text[at] = static_cast<char>(rng());
            }
        }
        if (!referenceDecode(text)) ++refused;
        expectSameAsReference(text);
        if (HasFatalFailure()) return;
    }
    // Both kinds of outcome were exercised.
    EXPECT_GT(refused, 1000);
    EXPECT_LT(refused, 19000);
}
