// The image generator and the bootloader's image check agree on what a valid image is.
#include <gtest/gtest.h>

#include "gbl_checker.h"
#include "gbl_format.h"
#include "gbl_image.h"

using namespace kelvora::sf;

namespace {

// Leaves in refusedAt the offset at which the refused chunk starts, or the image's size when each
// chunk was accepted and the verdict came from Finish. The chunk size must not be zero.
std::uint16_t CheckInChunks(const std::string& image, std::size_t chunk, std::size_t* refusedAt) {
    vdongle::GblChecker checker;
    for (std::size_t at = 0; at < image.size(); at += chunk) {
        if (checker.Feed(image.substr(at, chunk)) != vdongle::kResultOk) {
            *refusedAt = at;
            return vdongle::kResultImageRefused;
        }
    }
    *refusedAt = image.size();
    return checker.Finish();
}

TEST(GblImage, ValidImagesOfManySizesPassTheCheck) {
    // 28 bytes are the 16 of the header tag and the 12 of the end tag. 36 adds the 8-byte head of
    // one more tag with no payload.
    for (std::uint64_t size : {28, 36, 37, 39, 40, 100, 4124, 4125, 4135, 4136, 200 * 1024}) {
        std::string image;
        ASSERT_TRUE(gbl::MakeValidImage(size, 3, image)) << size;
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(image.substr(0, 4), std::string("\xEB\x17\xA6\x03", 4));
        std::size_t refusedAt = 0;
        EXPECT_EQ(CheckInChunks(image, 48, &refusedAt), vdongle::kResultOk) << size;
    }
}

TEST(GblImage, SizesNoTagCanFillAreRefused) {
    std::string image;
    // 29 and 35 leave 1 and 7 bytes beyond the smallest image, too few for the 8-byte head of
    // another tag.
    for (std::uint64_t size : {0, 27, 29, 35}) EXPECT_FALSE(gbl::MakeValidImage(size, 1, image));
}

TEST(GblImage, TheSeedChangesTheProgramDataOnly) {
    std::string a, b;
    ASSERT_TRUE(gbl::MakeValidImage(500, 1, a));
    ASSERT_TRUE(gbl::MakeValidImage(500, 2, b));
    EXPECT_NE(a, b);
    // The first 16 bytes are the header tag, which does not depend on the seed.
    EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
}

struct DefectCase {
    gbl::Defect defect;
    bool refusedMidUpload;  // else only at finish
};

// Gives both the printed parameter and the suffix of the test's name, so each string must be
// unique among the cases and valid in a test name.
const char* DefectName(gbl::Defect defect) {
    switch (defect) {
        case gbl::Defect::BadCrc:
            return "bad_crc";
        case gbl::Defect::NoHeader:
            return "no_header";
        case gbl::Defect::Truncated:
            return "truncated";
        default:
            return "none";
    }
}

void PrintTo(const DefectCase& c, std::ostream* os) {
    *os << DefectName(c.defect);
}

class GblDefectTest : public ::testing::TestWithParam<DefectCase> {};

TEST_P(GblDefectTest, BrokenImagesAreRefusedWhereTheCheckSeesThem) {
    std::string image;
    ASSERT_TRUE(gbl::MakeValidImage(5000, 9, image));
    const std::string broken = gbl::ApplyDefect(image, GetParam().defect);
    std::size_t refusedAt = 0;
    // The last chunk of 5000 bytes starts at 4992, so a wrong CRC found in that chunk still counts
    // as refused mid-upload. A truncated image shows no error while it is fed, and only Finish can
    // tell that its tag is incomplete.
    EXPECT_EQ(CheckInChunks(broken, 48, &refusedAt), vdongle::kResultImageRefused);
    if (GetParam().refusedMidUpload)
        EXPECT_LT(refusedAt, broken.size());
    else
        EXPECT_EQ(refusedAt, broken.size());
}

INSTANTIATE_TEST_SUITE_P(Defects, GblDefectTest,
                         ::testing::Values(DefectCase{gbl::Defect::NoHeader, true},
                                           DefectCase{gbl::Defect::BadCrc, true},
                                           DefectCase{gbl::Defect::Truncated, false}),
                         [](const auto& test) { return DefectName(test.param.defect); });

TEST(GblChecker, NoHeaderIsSeenInTheFirstFourBytes) {
    vdongle::GblChecker checker;
    EXPECT_EQ(checker.Feed(std::string("\xFE\x01\x01\xFE", 4)), vdongle::kResultImageRefused);
}

TEST(GblChecker, BytesAfterTheEndTagAreRefused) {
    std::string image;
    ASSERT_TRUE(gbl::MakeValidImage(100, 1, image));
    vdongle::GblChecker checker;
    EXPECT_EQ(checker.Feed(image), vdongle::kResultOk);
    EXPECT_EQ(checker.Feed("x"), vdongle::kResultImageRefused);
    // The refusal is final: Finish repeats it although the image before the extra byte was
    // complete and valid.
    EXPECT_EQ(checker.Finish(), vdongle::kResultImageRefused);
}

TEST(GblFormat, Crc32IsZlibs) {
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(gbl::Crc32(0, "123456789", 9), 0xCBF43926u);
    // Passing an earlier result as the first argument continues the checksum, so data may arrive
    // in pieces. A new one starts from 0.
    EXPECT_EQ(gbl::Crc32(gbl::Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

}  // namespace
