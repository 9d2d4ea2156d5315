// The pixel library beside the program: found, refused with the file named when missing or not
// ours, and its resampling reading and writing exactly the regions it is given (row padding,
// a place inside a larger canvas) with OpenCV's own results.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/pixel_ops.h"
#include "system/own_file.h"

namespace framescout::platform {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// mkdtemp replaces the X characters in place, which is why the name is a writable array. An empty
// string reports failure, so callers must check for it before building paths.
std::string temporaryDirectory() {
    char name[] = "/tmp/fs_pixels_XXXXXX";
    return mkdtemp(name) != nullptr ? name : "";
}

TEST(PixelLibrary, OpensBesideTheProgramAndNamesTheFileWhenMissingOrForeign) {
    const std::string own = ownFileDirectory();
    ASSERT_FALSE(own.empty());
    // The real library has to open first; otherwise the refusals below would prove nothing.
    const auto opened = probePixelsLibrary(own);
    ASSERT_TRUE(opened.ok()) << opened.error().description;

    const std::string dir = temporaryDirectory();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/" + kPixelsLibraryFile;
    const auto missing = probePixelsLibrary(dir);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(contains(missing.error().description, file + " cannot be opened"))
        << missing.error().description;

    // A shared library without the entry under the pixel library's name.
    std::filesystem::copy_file(own + "/libframescout_opencv.so", file);
    // The same path was probed a moment ago without a file, so this probe has to look again and
    // give a different reason.
    const auto foreign = probePixelsLibrary(dir);
    // The directory goes before the result is asserted, so a failed check here does not leave it
    // behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(foreign.ok());
    EXPECT_TRUE(contains(foreign.error().description, file + " is not one this module can use"))
        << foreign.error().description;
    EXPECT_FALSE(probePixelsLibrary("").ok());
}

// The region points into the vector's own storage. Moving a Padded keeps that pointer valid, but a
// copy's region would still refer to the original's bytes.
struct Padded {
    std::vector<std::uint8_t> bytes;
    PixelRegion region;
};

// Random pixels whose rows are padded by a few bytes that hold 0xEE.
Padded randomPixels(int width, int height, int channels, unsigned seed) {
    Padded p;
    // Five extra bytes per row make the stride differ from the pixel width: 8 pixels of 3 channels
    // give 24 + 5 = 29. Code that assumed packed rows would read the padding as pixels.
    const std::size_t stride = static_cast<std::size_t>(width) * channels + 5;
    p.bytes.assign(stride * height, 0xEE);
    // A fixed seed makes each run use the same pixels, so a failure can be repeated.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * channels; ++i) {
            p.bytes[y * stride + i] = static_cast<std::uint8_t>(random());
        }
    }
    p.region = PixelRegion{p.bytes.data(), width, height, channels, stride};
    return p;
}

// The matrix is only a view of the region's memory, so it must not outlive that memory, and
// writing to it would change the pixels.
cv::Mat matOf(const PixelRegion& r) {
    return cv::Mat(r.height, r.width, CV_8UC(r.channels), r.data, r.stride);
}

TEST(PixelLibrary, ResamplesThePlaceGivenAndNothingAround) {
    // The fields how and interpolation must name the same method, as one drives the library and
    // the other the OpenCV reference.
    struct Case {
        const char* what;
        Resampling how;
        int interpolation;
        int fromWidth, fromHeight, toWidth, toHeight, channels;
    };
    const Case cases[] = {
        {"bilinear down", Resampling::Linear, cv::INTER_LINEAR, 37, 23, 16, 12, 3},
        {"bilinear up", Resampling::Linear, cv::INTER_LINEAR, 7, 5, 19, 13, 4},
        {"bicubic up", Resampling::Cubic, cv::INTER_CUBIC, 9, 11, 17, 19, 3},
        {"area down", Resampling::Area, cv::INTER_AREA, 41, 29, 13, 9, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Padded from = randomPixels(c.fromWidth, c.fromHeight, c.channels, 7);
        const std::vector<std::uint8_t> before = from.bytes;
        // The place sits at (3, 2) in a canvas two pixels wider and taller on every side.
        const int canvasWidth = c.toWidth + 5, canvasHeight = c.toHeight + 4;
        const std::size_t stride = static_cast<std::size_t>(canvasWidth) * c.channels;
        std::vector<std::uint8_t> canvas(stride * canvasHeight, 0x5A);
        // The margin is 3 pixels left, 2 right, and 2 rows above and below. For "bilinear down" a
        // canvas row is (16 + 5) * 3 = 63 bytes, so the place starts at byte 2 * 63 + 3 * 3 = 135.
        const PixelRegion place{canvas.data() + 2 * stride + 3 * c.channels, c.toWidth, c.toHeight,
                                c.channels, stride};
        ASSERT_TRUE(resamplePixels(from.region, place, c.how));

        cv::Mat expected;
        // The clone packs the rows, so the reference result does not depend on padded strides
        // being handled.
        cv::resize(matOf(from.region).clone(), expected, cv::Size(c.toWidth, c.toHeight), 0, 0,
                   c.interpolation);
        // The infinity norm is the largest single difference, so zero means that every channel
        // value is identical.
        EXPECT_EQ(cv::norm(matOf(place), expected, cv::NORM_INF), 0.0);
        int outside = 0;
        for (int y = 0; y < canvasHeight; ++y) {
            for (int x = 0; x < canvasWidth; ++x) {
                const bool inside = x >= 3 && x < 3 + c.toWidth && y >= 2 && y < 2 + c.toHeight;
                // Pixels inside the place skip this loop; elsewhere each byte that lost its fill
                // value adds one.
                for (int k = 0; k < c.channels && !inside; ++k) {
                    outside += canvas[y * stride + x * c.channels + k] != 0x5A;
                }
            }
        }
        EXPECT_EQ(outside, 0) << "bytes written outside the place";
        EXPECT_EQ(from.bytes, before) << "the source was written";
    }
}

TEST(PixelLibrary, RefusesRegionsItCannotResampleAndLeavesThemAlone) {
    Padded from = randomPixels(8, 8, 3, 1);
    std::vector<std::uint8_t> target(4 * 4 * 4, 0x11);
    const std::vector<std::uint8_t> untouched = target;
    struct Case {
        const char* what;
        PixelRegion from, to;
    };
    // Each entry breaks one rule. "Rows shorter than the width" needs 4 * 3 = 12 bytes per row but
    // gives a stride of 8. "Two channels" agrees on both sides and has long enough rows, 16 of 29
    // and 8 of 8 bytes, so only the channel count can be refused.
    const Case cases[] = {
        {"channels differ", from.region, PixelRegion{target.data(), 4, 4, 4, 16}},
        {"rows shorter than the width", from.region, PixelRegion{target.data(), 4, 4, 3, 8}},
        {"no pixels", from.region, PixelRegion{target.data(), 0, 4, 3, 12}},
        {"two channels", PixelRegion{from.bytes.data(), 8, 8, 2, 29},
         PixelRegion{target.data(), 4, 4, 2, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(resamplePixels(c.from, c.to, Resampling::Linear)) << c.what;
        // The target is shared by the cases and compared after each one, so a refusal that came
        // after a partial write is caught where it happens.
        EXPECT_EQ(target, untouched) << c.what;
    }
}

}  // namespace
}  // namespace framescout::platform
