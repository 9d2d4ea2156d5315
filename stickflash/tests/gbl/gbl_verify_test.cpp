// The check that a file is a GBL image at all, made before the dongle is touched.
#include "gbl_verify.h"

#include <gtest/gtest.h>

#include "gbl_format.h"
#include "gbl_image.h"

using namespace kelvora::sf;

namespace {

// The length field counts the payload alone, not the 8 bytes of identifier and length before it,
// so a tag with an empty payload still takes 8 bytes.
std::string Tag(std::uint32_t id, const std::string& payload) {
    std::string tag;
    gbl::AppendLe32(tag, id);
    gbl::AppendLe32(tag, static_cast<std::uint32_t>(payload.size()));
    return tag + payload;
}

// With its two 32-bit payload fields the header tag takes 8 + 8 = 16 bytes. The cases below rely
// on this when they place the next tag at byte 16.
std::string HeaderTag() {
    std::string payload;
    gbl::AppendLe32(payload, gbl::kHeaderVersion);
    gbl::AppendLe32(payload, gbl::kHeaderTypePlain);
    return Tag(gbl::kTagHeader, payload);
}

// The end tag over everything before it: its head, then the CRC-32 of all that precedes the CRC.
std::string Sealed(std::string body) {
    gbl::AppendLe32(body, gbl::kTagEnd);
    gbl::AppendLe32(body, 4);
    // The checksum is computed before the append changes the body, so it covers the end tag's
    // identifier and length but not itself.
    gbl::AppendLe32(body, gbl::Crc32(0, body.data(), body.size()));
    return body;
}

std::string Valid(std::uint64_t size) {
    std::string image;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The size must be one the generator can fill exactly.
    EXPECT_TRUE(gbl::MakeValidImage(size, 5, image));
    return image;
}

// Tags a plain image does not have: signature, encryption, compression and one nobody knows,
// the last with an empty payload.
std::string WithUnknownTags() {
    // Read in portions of 48, these lengths put tags across the boundaries. The tags start at
    // bytes 16, 88, 108 and 416 and the end tag at 424, so the portion that starts at 432 holds
    // nothing but the CRC.
    return Sealed(HeaderTag() + Tag(0xF40A0AF4, std::string(64, '\x5A')) +
                  Tag(0xFA0606FA, std::string(12, '\x01')) +
                  Tag(0xFD0505FD, std::string(300, 'c')) + Tag(0x12345678, ""));
}

struct ImageCase {
    // Also used as the suffix of the test's name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture. The image is built
    // inside the running test, where the expectation in Valid is reported against the right case.
    std::string (*bytes)();
    const char* reason;  // a part of the reason; empty for a valid image
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Feed(const std::string& bytes, std::size_t portion, bool* valid) {
    gbl::ImageVerifier verifier;
    // Stops at the first refusal, as a reader of the file may. The portion must not be zero or the
    // loop would not advance; for an empty file the body never runs and Finish alone gives the
    // verdict.
    for (std::size_t at = 0; at < bytes.size() && !verifier.Refused(); at += portion)
        verifier.Feed(bytes.data() + at, std::min(portion, bytes.size() - at));
    std::string reason;
    *valid = verifier.Finish(reason);
    return reason;
}

class ImageVerifierTest : public ::testing::TestWithParam<ImageCase> {};

// One verdict whatever the portions the file is read in: whole, byte by byte, in upload chunks.
TEST_P(ImageVerifierTest, GivesTheSameVerdictInAnyPortions) {
    const std::string bytes = GetParam().bytes();
    const std::string expected = GetParam().reason;
    // One more than the size hands over the whole file in a single call, since Feed cuts the last
    // portion to what is left.
    for (std::size_t portion : {bytes.size() + 1, std::size_t{1}, std::size_t{48}}) {
        bool valid = false;
        const std::string reason = Feed(bytes, portion, &valid);
        EXPECT_EQ(valid, expected.empty()) << "portion " << portion << ": " << reason;
        if (expected.empty())
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(expected), std::string::npos)
                << "portion " << portion << ": " << reason;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageVerifierTest,
    ::testing::Values(
        ImageCase{"smallest_valid", [] { return Valid(gbl::kMinImageSize); }, ""},
        ImageCase{"valid_256_kb", [] { return Valid(256 * 1024); }, ""},
        ImageCase{"unknown_tags_passed_over", WithUnknownTags, ""},
        ImageCase{"empty", [] { return std::string(); }, "the file is empty"},
        ImageCase{"text", [] { return std::string("version = 2.1\nchannel = stable\n"); },
                  "does not begin with the header tag 0x03A617EB (it begins 0x73726576)"},
        ImageCase{"three_bytes", [] { return std::string("\xEB\x17\xA6", 3); },
                  "only 3 bytes, less than one tag"},
        ImageCase{"header_missing",
                  [] { return gbl::ApplyDefect(Valid(1000), gbl::Defect::NoHeader); },
                  "does not begin with the header tag"},
        ImageCase{"bad_crc", [] { return gbl::ApplyDefect(Valid(1000), gbl::Defect::BadCrc); },
                  "the end tag carries the CRC-32"},
        ImageCase{"program_data_changed_after_sealing",
                  [] {
                      std::string image = Valid(1000);
                      // The flipped bit has to lie in a payload. In a tag's head it would change
                      // an identifier or a length, and the refusal would have another reason than
                      // the checksum.
                      image[500] ^= 0x40;
                      return image;
                  },
                  "the bytes before it give"},
        ImageCase{"truncated_tag",
                  [] { return gbl::ApplyDefect(Valid(1000), gbl::Defect::Truncated); }, "declares"},
        ImageCase{"truncated_inside_a_tag_head", [] { return Valid(1000).substr(0, 16 + 5); },
                  "ends inside the head of a tag at byte 16"},
        ImageCase{"truncated_inside_the_crc", [] { return Valid(1000).substr(0, 998); },
                  "ends inside the end tag's CRC-32"},
        ImageCase{"no_end_tag", [] { return HeaderTag() + Tag(gbl::kTagProgramData, "abcdefgh"); },
                  "ends after 2 tags without the end tag 0xFC0404FC"},
        ImageCase{"bytes_after_the_end_tag", [] { return Valid(1000) + std::string(7, '\xFF'); },
                  "7 bytes follow the end tag"},
        ImageCase{"second_image_after_the_end_tag", [] { return Valid(100) + Valid(100); },
                  "100 bytes follow the end tag"},
        ImageCase{"end_tag_not_four_bytes",
                  [] {
                      std::string image = HeaderTag();
                      gbl::AppendLe32(image, gbl::kTagEnd);
                      gbl::AppendLe32(image, 8);
                      // All 8 declared bytes are present, so the refusal can come only from the
                      // wrong length and not from a file that ends too early.
                      return image + std::string(8, '\0');
                  },
                  "holds 8 bytes, not the 4 of a CRC-32"},
        ImageCase{"length_beyond_any_file",
                  [] {
                      std::string image = HeaderTag();
                      gbl::AppendLe32(image, gbl::kTagProgramData);
                      // Close to the top of 32 bits on purpose: the payload starts at byte 24, and
                      // 24 + 0xFFFFFFF0 would wrap to 8 in 32-bit arithmetic and look like a
                      // position inside the file.
                      gbl::AppendLe32(image, 0xFFFFFFF0u);
                      return image + "data";
                  },
                  "declares 4294967280 bytes"}),
    [](const auto& test) { return std::string(test.param.name); });

// A refused file need not be read to its end: the verdict stands once the first bytes are in.
TEST(ImageVerifier, RefusesATextFileOnItsFirstFourBytes) {
    gbl::ImageVerifier verifier;
    // Identifiers are read little-endian, so the bytes 50 4B 03 04 appear in the reason as
    // 0x04034B50.
    verifier.Feed("PK\x03\x04", 4);
    EXPECT_TRUE(verifier.Refused());
    verifier.Feed(Valid(100).data(), 100);  // nothing after the verdict changes it
    std::string reason;
    EXPECT_FALSE(verifier.Finish(reason));
    EXPECT_NE(reason.find("it begins 0x04034B50"), std::string::npos) << reason;
}

}  // namespace
