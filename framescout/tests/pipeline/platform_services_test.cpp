/*
 * Exercises the services under the detection pipeline: Base64 and JSON text, file and clock
 * queries, scoped object lifetime, the background queue, logging, image handling, and the vector
 * and array helpers. The image tests paint known pixels, send them through an encoder, a decoder
 * or a canvas, and read single pixels back. The queue and logging tests use process-wide state, so
 * a StderrCapture is created before the work whose lines it checks, and queued work is waited for
 * before its results are read.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <ios>
#include <random>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "util/base64.h"
#include "system/clock.h"
#include "system/files.h"
#include "system/global_queue.h"
#include "util/json_writer.h"
#include "runtime/model_runtime.h"
#include "system/system_log.h"
#include "util/temporary_scope.h"
#include "util/vector_maximum.h"
#include "queue_gate.h"
#include "test_support.h"

using namespace framescout::platform;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies by length and not up to a terminator. A char such as '\xff' becomes 255 whether plain
// char is signed or not.
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Red and green follow the column and the row, so a pixel read from the wrong place has another
// colour: (5, 3) gives (35, 15, 8). The casts wrap at 256, so red at column 37 is 259 - 256 = 3.
RasterImage sample(int w, int h) {
    return RasterImage::painted(w, h, [](int x, int y) {
        return Rgba{std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t(x + y), 255};
    });
}

}  // namespace

TEST(Base64, Table) {
    // A nullopt means the text is refused, while an empty string means it is accepted and holds no
    // bytes. "!!!!" is therefore a success, but "====" is a failure.
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"TWE", std::string("Ma")},  // padding left out
        {"TQ", std::string("M")},
        {"TW\r\nFu\n", std::string("Man")},  // line breaks
        {" T W F u ", std::string("Man")},
        {"T*W#F\x01u\xff", std::string("Man")},  // stray bytes
        {"TQ=\n=", std::string("M")},
        {"T", std::nullopt},  // one character left over
        {"TWFuT", std::nullopt},
        {"TQ==TWFu", std::nullopt},  // data after padding
        {"TQ===", std::nullopt},
        {"TWE==", std::nullopt},  // padding of the wrong length
        {"====", std::nullopt},
        {"!!!!", std::string()},  // nothing of the alphabet
    };
    for (const Case& c : cases) {
        const auto got = base64DecodeIgnoringUnknown(c.text);
        // Stops the test on a mismatch, since the comparison below reads both optionals and needs
        // them to agree.
        ASSERT_EQ(got.has_value(), c.decoded.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, bytesOf(*c.decoded)) << c.text;
        }
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::mt19937 rng(7);
    // Lengths 0 to 69 pass through all three remainders of a division by 3, so full groups and
    // both kinds of padded ending occur. The fixed seed makes a failing length fail again on the
    // next run.
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::string text = fstest::encodeBase64(bytes);
        // The step is 76 characters of text plus the two just inserted. 57 bytes encode to exactly
        // 76 characters and get no break; 58 bytes are the first length that gets one.
        for (std::size_t i = 76; i < text.size(); i += 78) text.insert(i, "\r\n");
        EXPECT_EQ(base64DecodeIgnoringUnknown(text), bytes) << n;
    }
}

TEST(Json, CompactTextOfTheResultShapes) {
    // The whole text is compared, so the keys must come out in the order given here; sorting them
    // would put "cls" first.
    const auto text = jsonSerialize(JsonValue::dictionary({
        {"code", JsonValue::integer(200)},
        {"data", JsonValue::array({JsonValue::text("1.000000,2.000000")})},
        {"cls", JsonValue::array({JsonValue::number(0.5), JsonValue::number(0.25)})},
        {"time", JsonValue::text("12")},
        {"image_size", JsonValue::array({JsonValue::integer(1280), JsonValue::integer(720)})},
        {"empty", JsonValue::array({})},
    }));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"code":200,"data":["1.000000,2.000000"],"cls":[0.5,0.25],"time":"12",)"
                     R"("image_size":[1280,720],"empty":[]})");
}

TEST(Json, TextsAreEscapedAndNumbersReadBack) {
    EXPECT_EQ(jsonSerialize(JsonValue::text("a\"b\\c\n\x01")), R"("a\"b\\c\n\u0001")");
    // The byte 0xff can't occur in UTF-8, so it is replaced by the three bytes of U+FFFD and the
    // output stays valid text.
    EXPECT_EQ(jsonSerialize(JsonValue::text("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
    // JSON has no way to write NaN, so null stands in for it.
    EXPECT_EQ(jsonSerialize(JsonValue::number(std::nan(""))), "null");
    const float f = 0.1f;
    const auto text = jsonSerialize(JsonValue::number(f));
    // Exact equality: the printed digits must be enough to give back the same float, not just a
    // near one.
    EXPECT_EQ(std::strtof(text->c_str(), nullptr), f);
    // The magnitude is 2^53 + 1, which a double can't hold. Writing integers by way of a double
    // would end in 992.
    EXPECT_EQ(jsonSerialize(JsonValue::integer(-9007199254740993LL)), "-9007199254740993");
}

TEST(Files, ExistenceAndPaths) {
    // A model path is a folder, so folders must count as existing just as the file inside does.
    EXPECT_TRUE(fileExists(fstest::detectorPath()));
    EXPECT_TRUE(fileExists(fstest::detectorPath() + "/model.onnx"));
    EXPECT_FALSE(fileExists(fstest::modelsDir() + "/Nothing.mlmodelc"));
    EXPECT_FALSE(fileExists(""));
    EXPECT_EQ(appendingPathComponent("/a/b", "c.mlmodelc"), "/a/b/c.mlmodelc");
    EXPECT_EQ(appendingPathComponent("/a/b/", "c"), "/a/b/c");
    // An empty base adds no slash; "/c" would turn a relative name into an absolute path.
    EXPECT_EQ(appendingPathComponent("", "c"), "c");
    EXPECT_TRUE(fileExists(bundleFolder()));
}

TEST(Clock, DateAndAbsoluteTimeShareOneClock) {
    const double date = currentDateSeconds();
    const double absolute = absoluteTimeSeconds();
    EXPECT_GT(date, 1.7e9);  // after 2023
    // The readings are taken one after the other, so the tolerance leaves room for the time
    // between the calls.
    EXPECT_NEAR(date - absolute, 978307200.0, 60.0);
}

TEST(TemporaryScope, KeepsObjectsUntilTheInnermostScopeCloses) {
    auto object = std::make_shared<int>(1);
    std::weak_ptr<int> watch = object;
    EXPECT_EQ(TemporaryObjectScope::depth(), 0);
    {
        TemporaryObjectScope outer;
        {
            TemporaryObjectScope inner;
            EXPECT_EQ(TemporaryObjectScope::depth(), 2);
            // The move leaves the scope with the only strong reference; the weak pointer observes
            // the object without keeping it alive.
            TemporaryObjectScope::keepUntilScopeEnds(std::move(object));
            EXPECT_FALSE(watch.expired());
        }
        // The outer scope is still open here, so the object belonged to the inner scope alone.
        EXPECT_TRUE(watch.expired());
    }
    auto loose = std::make_shared<int>(2);
    std::weak_ptr<int> looseWatch = loose;
    TemporaryObjectScope::keepUntilScopeEnds(std::move(loose));
    EXPECT_TRUE(looseWatch.expired());  // no scope open: released at once
}

TEST(GlobalQueue, RunsTasksInOrderOnAnotherThread) {
    // Written on the queue thread without a lock. Waiting on the future before reading it is what
    // makes the access ordered, and it also keeps these locals alive until the last task has used
    // them.
    std::vector<int> order;
    std::promise<std::thread::id> ran;
    for (int i = 0; i < 5; ++i) dispatchAsyncUserInteractive([&order, i] { order.push_back(i); });
    dispatchAsyncUserInteractive([&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(GlobalQueue, ATaskThatThrowsIsLoggedAndTheNextOneRuns) {
    fstest::StderrCapture log;
    dispatchAsyncUserInteractive([] { throw std::ios_base::failure("read error"); });
    dispatchAsyncUserInteractive([] { throw 42; });
    // Waiting also proves that the queue survived both exceptions, because the drain is itself a
    // task queued behind them.
    fstest::drainQueue();
    // The library may add its own words after the message of an ios_base::failure, so the end of
    // this line is left open. A thrown int has no message, so the next check expects the line to
    // end at once.
    EXPECT_TRUE(log.contains("[Node] queued task failed:read error")) << log.text();
    EXPECT_TRUE(log.contains("[Node] queued task failed\n")) << log.text();
}

// A task that never ends (a read that blocks for good) must not keep the process from ending.
TEST(GlobalQueueDeathTest, TheProcessEndsWhileATaskIsStillBlocked) {
    // This style starts the child by running the test program afresh, so the child has its own
    // queue thread. A plain fork would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells how the child ended: 0 from the main thread, 3 if the pipe could not be
    // made, 4 if the second task got to run.
    EXPECT_EXIT(
        {
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(3);
            std::promise<void> started;
            dispatchAsyncUserInteractive([&started, fd = fds[0]] {
                // Lets the main thread call exit only once this task holds the queue thread. The
                // write end of the pipe stays open, so the read finds no end of file and keeps
                // waiting.
                started.set_value();
                char byte;
                while (read(fd, &byte, 1) != 0) {
                }
            });
            dispatchAsyncUserInteractive([] { std::_Exit(4); });  // queued behind it: dropped
            started.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SystemLog, LinesReachStandardError) {
    fstest::StderrCapture capture;
    systemLog("[Node] model path:%s %d", "/tmp/x", 42);
    systemLog("%s", "");
    // The format has no line break, so the one expected here is added by systemLog.
    EXPECT_TRUE(capture.contains("[Node] model path:/tmp/x 42\n"));
}

TEST(ImageDecode, CommonFormatsRoundTrip) {
    const RasterImage original = sample(37, 23);
    // These encodings lose nothing, so the pixels must match exactly. The steps below compare 5
    // rows by 13 columns, 65 pixels for each format.
    for (const char* ext : {".png", ".bmp", ".tiff"}) {
        const Bytes encoded = encodeImage(original, ext);
        ASSERT_FALSE(encoded.empty()) << ext;
        const auto image = Image::decode(encoded.data(), encoded.size());
        ASSERT_TRUE(image.has_value()) << ext;
        EXPECT_EQ(image->size().width, 37);
        EXPECT_EQ(image->size().height, 23);
        const auto raster = image->rasterImage({0, 0, 37, 23});
        for (int y = 0; y < 23; y += 5) {
            for (int x = 0; x < 37; x += 3)
                EXPECT_EQ(raster->pixelAt(x, y), original.pixelAt(x, y));
        }
    }
    // Lossy compression shifts colours, so only the size and the alpha are checked. JPEG stores no
    // alpha, so the decoder has to supply 255.
    for (const Bytes& lossy : {encodeJpeg(original, 95), encodeImage(original, ".webp")}) {
        ASSERT_FALSE(lossy.empty());
        const auto image = Image::decode(lossy.data(), lossy.size());
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->pixelWidth(), 37);
        EXPECT_EQ(image->rasterImage({0, 0, 37, 23})->pixelAt(3, 3).a, 255);
    }
}

TEST(ImageDecode, TransparencyAndGrayscaleSurvive) {
    const RasterImage clear = RasterImage::painted(4, 4, [](int x, int) {
        return Rgba{10, 20, 30, std::uint8_t(x * 60)};
    });
    const Bytes png = encodePng(clear);
    const auto image = Image::decode(png.data(), png.size());
    ASSERT_TRUE(image);
    // Column 2 has alpha 2 * 60 = 120. If the colours came back multiplied by alpha, red would be
    // about 5 and not 10.
    EXPECT_EQ(image->rasterImage({0, 0, 4, 4})->pixelAt(2, 1), (Rgba{10, 20, 30, 120}));

    // An 8-bit grey 2 x 1 PNG (0, 200) and a 16-bit RGB 1 x 1 PNG (0xffff, 0x8080, 0).
    const Bytes grey = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                        0x08, 0x00, 0x00, 0x00, 0x00, 0xd1, 0x49, 0x20, 0x56, 0x00, 0x00, 0x00,
                        0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x38, 0x01, 0x00,
                        0x00, 0xcb, 0x00, 0xc9, 0x69, 0xc8, 0xc3, 0x6c, 0x00, 0x00, 0x00, 0x00,
                        0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const Bytes deep = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                        0x10, 0x02, 0x00, 0x00, 0x00, 0xc0, 0xe7, 0x8f, 0x9d, 0x00, 0x00, 0x00,
                        0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xff, 0xbf, 0xa1,
                        0x81, 0x81, 0x01, 0x00, 0x0e, 0x7c, 0x02, 0xff, 0x87, 0x02, 0x46, 0x44,
                        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const auto greyImage = Image::decode(grey.data(), grey.size());
    ASSERT_TRUE(greyImage);
    EXPECT_EQ(greyImage->size().width, 2);
    const auto greyRaster = greyImage->rasterImage({0, 0, 2, 1});
    EXPECT_EQ(greyRaster->pixelAt(0, 0), (Rgba{0, 0, 0, 255}));
    // The single grey value is repeated in all three colours, and the missing alpha becomes
    // opaque.
    EXPECT_EQ(greyRaster->pixelAt(1, 0), (Rgba{200, 200, 200, 255}));
    const auto deepImage = Image::decode(deep.data(), deep.size());
    ASSERT_TRUE(deepImage);
    // Sixteen bits are reduced to eight by scale: 0x8080 / 257 = 128.
    EXPECT_EQ(deepImage->rasterImage({0, 0, 1, 1})->pixelAt(0, 0), (Rgba{255, 128, 0, 255}));
}

TEST(ImageDecode, BytesThatAreNoImageGiveNone) {
    const Bytes garbage = bytesOf("definitely not an image");
    EXPECT_FALSE(Image::decode(garbage.data(), garbage.size()));
    EXPECT_FALSE(Image::decode(nullptr, 0));
    Bytes png = encodePng(sample(64, 64));
    // The PNG signature takes 8 of these 20 bytes and survives the cut, so a decoder that looked
    // only at the signature would accept this input.
    png.resize(20);  // header only
    EXPECT_FALSE(Image::decode(png.data(), png.size()));
}

TEST(ImageWrap, CapturedPixelsInEitherOrderWithRowPadding) {
    // Two pixels per row plus 8 bytes of padding.
    const std::uint8_t bgra[] = {1, 2,  3,  4,  5,  6,  7,  8,  0, 0, 0, 0, 0, 0, 0, 0,
                                 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0};
    // A row is 2 * 4 + 8 = 16 bytes. Pixel (1, 1) starts at 16 + 4 = 20 and holds 13, 14, 15, 16;
    // BGRA order makes 15 the red value.
    const auto a = RasterImage::fromPixels(bgra, 2, 2, 16, PixelOrder::BGRA);
    const auto b = RasterImage::fromPixels(bgra, 2, 2, 16, PixelOrder::RGBA);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixelAt(1, 1), (Rgba{15, 14, 13, 16}));
    EXPECT_EQ(b->pixelAt(1, 1), (Rgba{13, 14, 15, 16}));
    // Two pixels need 8 bytes, so a row length of 7 would make the rows overlap.
    EXPECT_FALSE(RasterImage::fromPixels(bgra, 2, 2, 7, PixelOrder::BGRA));
    EXPECT_FALSE(RasterImage::fromPixels(bgra, 0, 2, 16, PixelOrder::BGRA));
    const auto image = Image::fromRaster(*a, Size{2, 2});
    EXPECT_EQ(image->size().width, 2);
    EXPECT_FALSE(Image::fromRaster(RasterImage(), Size{2, 2}));
}

TEST(ImageRaster, RectanglesAreInUnits) {
    // 64 x 32 pixels shown as 32 x 16 units: two pixels per unit.
    const auto image = Image::fromRaster(sample(64, 32), Size{32, 16});
    const auto whole = image->rasterImage({0, 0, 32, 16});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width(), 64);
    // Two pixels per unit turn this into the pixel rectangle at (16, 8), 8 wide and 4 high.
    const auto part = image->rasterImage({8, 4, 4, 2});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width(), 8);
    EXPECT_EQ(part->height(), 4);
    EXPECT_EQ(part->pixelAt(0, 0), sample(64, 32).pixelAt(16, 8));
    EXPECT_FALSE(image->rasterImage({100, 100, 5, 5}));
    EXPECT_FALSE(Image().rasterImage({0, 0, 1, 1}));
    EXPECT_FALSE(image->rasterImage({0, 0, std::nan(""), 5}));
}

TEST(ImageCanvas, BlankCanvasesAreTransparentAndBounded) {
    // Each side is rounded to the nearest pixel: 3.4 goes down to 3 and 2.6 goes up to 3.
    const Image canvas = Image::blankCanvas(Size{3.4, 2.6});
    EXPECT_EQ(canvas.pixelWidth(), 3);
    EXPECT_EQ(canvas.pixelHeight(), 3);
    EXPECT_EQ(canvas.rasterImage({0, 0, 3.4, 2.6})->pixelAt(2, 2), (Rgba{0, 0, 0, 0}));
    const Image huge = Image::blankCanvas(Size{1e12, 1e12});
    // A size too large to hold gives an image without pixels, not a null image or a failed
    // allocation.
    EXPECT_FALSE(huge.isNull());
    EXPECT_EQ(huge.pixelWidth(), 0);
    EXPECT_EQ(Image::blankCanvas(Size{-5, std::nan("")}).pixelWidth(), 0);
}

TEST(ImageCanvas, SourceOverBlendsAndCopyReplaces) {
    Image canvas = fstest::solidImage(10, 10, Rgba{0, 0, 255, 255});
    const Image half = fstest::solidImage(10, 10, Rgba{255, 0, 0, 128});
    // Copied before any drawing. The canvas is read only after both draws, so pixels shared
    // between the two images would spoil the blend checked below.
    Image copied = canvas;
    canvas.draw(half, {0, 0, 10, 10}, {0, 0, 5, 10}, Compositing::SourceOver,
                Interpolation::Default);
    copied.draw(half, {0, 0, 10, 10}, {0, 0, 5, 10}, Compositing::Copy, Interpolation::High);
    const Rgba blended = canvas.rasterImage({0, 0, 10, 10})->pixelAt(2, 5);
    // The source alpha is 128 / 255, about 0.502, so red is 255 * 0.502 = 128 and blue keeps the
    // remaining 127. The tolerance allows for rounding.
    EXPECT_NEAR(blended.r, 128, 1);
    EXPECT_NEAR(blended.b, 127, 1);
    EXPECT_EQ(blended.a, 255);
    EXPECT_EQ(copied.rasterImage({0, 0, 10, 10})->pixelAt(2, 5), (Rgba{255, 0, 0, 128}));
    // Right of the destination rectangle nothing changed.
    EXPECT_EQ(canvas.rasterImage({0, 0, 10, 10})->pixelAt(7, 5), (Rgba{0, 0, 255, 255}));
}

TEST(VectorMaximum, LowestIndexAndNaN) {
    const float nan = std::nanf("");
    // The first of equal values wins and NaN entries are passed over, even at the front. The
    // all-negative row would catch a search that starts from zero.
    struct Case {
        std::vector<float> v;
        float value;
        std::size_t index;
    } cases[] = {
        {{0.1f, 0.7f, 0.7f}, 0.7f, 1},
        {{-3, -1, -2}, -1, 1},
        {{nan, 0.2f, nan, 0.5f}, 0.5f, 3},
        {{5}, 5, 0},
    };
    for (const Case& c : cases) {
        const VectorMaximum m = vectorMaximum(c.v.data(), c.v.size());
        EXPECT_EQ(m.value, c.value);
        EXPECT_EQ(m.index, c.index);
    }
    // With nothing but NaN there is no number to prefer, so NaN is the answer.
    EXPECT_TRUE(std::isnan(vectorMaximum(&nan, 1).value));
    EXPECT_EQ(vectorMaximum(nullptr, 0).index, 0u);
}

TEST(MultiArray, ShapeCountDataAndTypedView) {
    const MultiArray floats({1, 2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(floats.count(), 6u);
    EXPECT_EQ(floats.dataType(), MultiArrayDataType::Float32);
    std::size_t seen = 0;
    EXPECT_TRUE(floats.withFloat32Buffer([&](FloatBufferView v) {
        seen = v.count;
        // The view must point at the array's own storage, not at a copy.
        EXPECT_EQ(v.data, floats.dataPointer());
    }));
    EXPECT_EQ(seen, 6u);
    const MultiArray doubles({2}, std::vector<double>{1, 2});
    // Doubles are not converted: the call returns false and the callback must not run.
    EXPECT_FALSE(doubles.withFloat32Buffer([](FloatBufferView) { ADD_FAILURE(); }));
    EXPECT_EQ(doubles.dataType(), MultiArrayDataType::Float64);
}
