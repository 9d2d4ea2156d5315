// Time of each stage of one detection on a 1280 x 720 image: base64 decoding of its PNG and
// JPEG texts, image decoding, letterbox, detector forward, decoding of a [1, 25200, 14] output
// with 0, 100 and 5000 candidates passing, classifier resize and forward.
//
//   build/<dir>/bench/framescout/fs_stage_bench

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <random>

#include <benchmark/benchmark.h>

#include "detection/image_classify.h"
#include "detection/image_detection.h"
#include "detection/image_resizing.h"
#include "util/base64.h"
#include "imaging/decoded_pixels.h"
#include "imaging/model_input.h"
#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"
#include "detection/yolo_decoding.h"

using namespace framescout;
using platform::Image;
using platform::RasterImage;
using platform::Rgba;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Gradients with noise: compresses about as badly as a screenshot of a photo.
RasterImage photoLike() {
    // The fixed seed gives the same picture on every run, so the encoded sizes and the timings of
    // two runs can be compared.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-12, 12);
    return RasterImage::painted(kWidth, kHeight, [&](int x, int y) {
        // The noise can push a channel out of range: at x = 1279 the red ramp gives 254, and 254 +
        // 12 = 266 would wrap to 10 in the cast instead of stopping at 255.
        auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        return Rgba{clamp(x * 255 / kWidth + noise(rng)), clamp(y * 255 / kHeight + noise(rng)),
                    clamp(((x / 40 + y / 40) % 2) * 120 + 60 + noise(rng)), 255};
    });
}

// Padded base64 without line breaks, from which the texts of the decoding benchmarks are made.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() / 3 * 4 + 4);
    std::size_t i = 0;
    // Comparing i + 2 with the size, not i with size - 2, keeps the unsigned arithmetic from
    // wrapping when there are fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes from the top: 77,
        // 97, 110 give 19, 22, 5, 46, which is "TWFu".
        const std::uint32_t g = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s : {18, 12, 6, 0}) out += alphabet[(g >> s) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A single byte 77 gives the indexes 19 and 16 and so "TQ=="; with a second byte, the third
    // character carries that byte's last four bits.
    if (rest > 0) {
        std::uint32_t g = bytes[i] << 16;
        if (rest == 2) g |= bytes[i + 1] << 8;
        out += alphabet[g >> 18 & 63];
        out += alphabet[g >> 12 & 63];
        out += rest == 2 ? alphabet[g >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// The picture in the forms the benchmarks start from, with both models. Members are initialised in
// declaration order, and the encodings, the texts and the image are built from members above them
// (pngText needs png, png needs raster), so that order must be kept.
struct Fixture {
    RasterImage raster = photoLike();
    std::vector<std::uint8_t> png = platform::encodePng(raster);
    std::vector<std::uint8_t> jpeg = platform::encodeJpeg(raster, 90);
    std::string pngText = base64(png);
    std::string jpegText = base64(jpeg);
    Image image = *Image::fromRaster(raster, platform::Size{kWidth, kHeight});
    std::shared_ptr<ImageDetection> detector;
    std::shared_ptr<ImageClassify> classifier;

    // A model that fails to load leaves its pointer null rather than stopping the program; the
    // forward benchmarks test for that and skip, and the others still run.
    Fixture() {
        auto d = ImageDetection::init(FS_BENCH_DETECTOR);
        auto c = ImageClassify::init(std::string(FS_MODELS_DIR) + "/ImageClassify.mlmodelc");
        if (d.ok()) detector = d.value();
        if (c.ok()) classifier = c.value();
        std::printf("image %dx%d: PNG %zu bytes (base64 %zu), JPEG %zu bytes (base64 %zu)\n",
                    kWidth, kHeight, png.size(), pngText.size(), jpeg.size(), jpegText.size());
    }
};

// Built on the first call and shared from then on. Benchmarks first reach for it before their
// timed loop, so encoding and model loading are not measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// A [1, 25200, 14] output in which `passing` candidates clear both thresholds; the others
// fail the objectness test.
platform::MultiArray detectorOutput(int passing) {
    constexpr int n = 25200, c = 14;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> pos(0, 640), size(10, 80), low(0, 0.39f), high(0.4f, 1);
    std::vector<float> values(static_cast<std::size_t>(n) * c);
    // Spreads the passing rows evenly: 100 gives a stride of 252, 5000 a stride of 5. For 0 the
    // stride is n + 1, which avoids a division by zero. passing must not exceed n, or the stride
    // becomes 0 and i % stride is undefined.
    const int stride = passing > 0 ? n / passing : n + 1;
    for (int i = 0; i < n; ++i) {
        float* v = &values[static_cast<std::size_t>(i) * c];
        v[0] = pos(rng);
        v[1] = pos(rng);
        v[2] = size(rng);
        v[3] = size(rng);
        // The second test stops at the exact count: stride 5 has 5040 multiples below 25200, and i
        // / 5 < 5000 drops the last 40. With passing 0 it also rejects row 0, whose remainder is
        // 0.
        const bool passes = i % stride == 0 && i / stride < passing;
        v[4] = passes ? high(rng) : low(rng);
        for (int k = 5; k < c; ++k) v[k] = low(rng);
        // Has to follow the loop, which would overwrite it. The class rotates with the row number;
        // at 100 passing the stride 252 is a multiple of 9, so every passing row gets class 0,
        // while stride 5 goes through all nine.
        v[5 + i % 9] = passes ? 0.9f : 0.1f;
    }
    return platform::MultiArray({1, n, c}, std::move(values));
}

void BM_Base64DecodePng(benchmark::State& state) {
    const auto& text = fixture().pngText;
    for (auto _ : state) benchmark::DoNotOptimize(platform::base64DecodeIgnoringUnknown(text));
    // Counts the base64 characters read, not the bytes they decode to, which are about a quarter
    // fewer.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Base64DecodeJpeg(benchmark::State& state) {
    const auto& text = fixture().jpegText;
    for (auto _ : state) benchmark::DoNotOptimize(platform::base64DecodeIgnoringUnknown(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// A 33 MB text with a line break every 76 characters, as mail-style encoders write it.
void BM_Base64Decode33MB(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; the
    // static text is built once for all those calls.
    static const std::string text = [] {
        std::vector<std::uint8_t> bytes;
        // 33,000,000 / 4 * 3 = 24,750,000 bytes, which encode to 33,000,000 characters. Whole PNGs
        // are appended, so the text runs over by up to one of them.
        while (bytes.size() < 33u * 1000 * 1000 / 4 * 3) {
            bytes.insert(bytes.end(), fixture().png.begin(), fixture().png.end());
        }
        const std::string flat = base64(bytes);
        std::string wrapped;
        wrapped.reserve(flat.size() + flat.size() / 38);
        for (std::size_t i = 0; i < flat.size(); i += 76) {
            // append takes what is left when fewer than 76 characters remain, so the last line may
            // be short but still ends with a break.
            wrapped.append(flat, i, 76);
            wrapped += "\r\n";
        }
        return wrapped;
    }();
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    for (auto _ : state) benchmark::DoNotOptimize(platform::base64DecodeIgnoringUnknown(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ImageDecodePng(benchmark::State& state) {
    const auto& bytes = fixture().png;
    for (auto _ : state) benchmark::DoNotOptimize(Image::decode(bytes.data(), bytes.size()));
}

void BM_ImageDecodeJpeg(benchmark::State& state) {
    const auto& bytes = fixture().jpeg;
    for (auto _ : state) benchmark::DoNotOptimize(Image::decode(bytes.data(), bytes.size()));
}

void BM_LetterBox640(benchmark::State& state) {
    const Image& image = fixture().image;
    for (auto _ : state) benchmark::DoNotOptimize(letterBoxResizeImage(image, {640, 640}));
}

void BM_DetectorInput640(benchmark::State& state) {
    // The letterbox and the rendering to a raster are done once here; only the conversion into the
    // detector's input is timed.
    const Image canvas = letterBoxResizeImage(fixture().image, {640, 640});
    const auto raster = *canvas.rasterImage({0, 0, 640, 640});
    for (auto _ : state) benchmark::DoNotOptimize(ImageDetectionInput::imageWith(raster));
}

void BM_DetectorForward(benchmark::State& state) {
    if (!fixture().detector) {
        state.SkipWithError("benchmark detector did not load");
        return;
    }
    const Image canvas = letterBoxResizeImage(fixture().image, {640, 640});
    const auto input = ImageDetectionInput::imageWith(*canvas.rasterImage({0, 0, 640, 640}));
    for (auto _ : state) {
        auto out = fixture().detector->prediction(input.value());
        // A failed prediction turns the whole result into an error, so its time is not reported as
        // that of a forward.
        if (!out.ok()) state.SkipWithError(out.error().description.c_str());
        benchmark::DoNotOptimize(out);
    }
}

void BM_DecodeOutput(benchmark::State& state) {
    const platform::MultiArray output = detectorOutput(static_cast<int>(state.range(0)));
    const std::vector<std::string> invalid = {"invalid"};
    std::size_t rows = 0;
    for (auto _ : state) {
        auto result = decodeYolov5(output, 640, 640, invalid);
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_ClassifierResize224(benchmark::State& state) {
    const Image& image = fixture().image;
    for (auto _ : state) benchmark::DoNotOptimize(resized(image, {224, 224}));
}

void BM_ClassifierForward(benchmark::State& state) {
    if (!fixture().classifier) {
        state.SkipWithError("classifier did not load");
        return;
    }
    const Image small = resized(fixture().image, {224, 224});
    const auto input = ImageClassifyInput::imageWith(*small.rasterImage({0, 0, 224, 224}));
    for (auto _ : state) {
        auto out = fixture().classifier->prediction(input.value());
        benchmark::DoNotOptimize(out);
    }
}

// The stages of a base64 detect along the pixel path, on the photograph of the side-by-side
// benchmark when FRAMESCOUT_BENCH_IMAGES names its folder (photo.png, photo.jpg), else on the
// fixture's picture. Arg 0: 0 PNG, 1 JPEG, 2 the PNG's pixels saved again as an RGBA PNG with
// the codec's adaptive row filters (as screenshot and canvas PNGs come; the photo's own PNG
// has unfiltered rows).
struct StageInput {
    // One source in the forms its stages start from: file is the encoded image, text its base64
    // and pixels its decoded form. An empty file marks a slot that is not filled yet.
    std::vector<std::uint8_t> file;
    std::string text;
    platform::DecodedPixels pixels;
};

std::vector<std::uint8_t> readStageFile(bool jpeg) {
    std::vector<std::uint8_t> file;
    const char* folder = std::getenv("FRAMESCOUT_BENCH_IMAGES");
    if (folder != nullptr) {
        std::ifstream f(std::string(folder) + (jpeg ? "/photo.jpg" : "/photo.png"),
                        std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // An unset variable, a missing file and an unreadable one all leave file empty, so each falls
    // back to the fixture's encoding.
    if (file.empty()) file = jpeg ? fixture().jpeg : fixture().png;
    return file;
}

// kind is the index into the three slots and must be 0, 1 or 2. A slot is filled on its first use
// and then kept, so the references the benchmarks hold stay valid.
StageInput& stageInput(std::int64_t kind) {
    static StageInput inputs[3];
    StageInput& in = inputs[kind];
    if (in.file.empty()) {
        in.file = readStageFile(kind == 1);
        if (kind == 2) {
            const auto image = Image::decode(in.file.data(), in.file.size());
            in.file = platform::encodePng(
                *image->rasterImage({0, 0, static_cast<double>(image->pixelWidth()),
                                     static_cast<double>(image->pixelHeight())}));
        }
        // Made after the re-encoding of kind 2, so that text and pixels both describe the final
        // file.
        in.text = base64(in.file);
        in.pixels = *platform::decodePixels(in.file.data(), in.file.size());
    }
    return in;
}

void BM_StageBase64(benchmark::State& state) {
    const std::string& text = stageInput(state.range(0)).text;
    for (auto _ : state) benchmark::DoNotOptimize(platform::base64DecodeIgnoringUnknown(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Arg 1: the threads a decode may use (a detect with no other under way lets it have two).
void BM_StageDecodePixels(benchmark::State& state) {
    const auto& file = stageInput(state.range(0)).file;
    const auto threads =
        state.range(1) == 2 ? platform::WorkThreads::Two : platform::WorkThreads::One;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::decodePixels(file.data(), file.size(), threads));
    }
}

// Arg 1: the threads the stretch may use.
void BM_StageDetectorInput(benchmark::State& state) {
    const auto& pixels = stageInput(state.range(0)).pixels;
    const auto threads =
        state.range(1) == 2 ? platform::WorkThreads::Two : platform::WorkThreads::One;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::modelInputTensor(
            pixels, 640, 640, platform::Stretch::Bicubic, false, threads));
    }
}

void BM_StageClassifierInput(benchmark::State& state) {
    const auto& pixels = stageInput(state.range(0)).pixels;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            platform::modelInputTensor(pixels, 224, 224, platform::Stretch::Bilinear, true));
    }
}

void BM_StageDecodeOutput(benchmark::State& state) {
    const platform::MultiArray output = detectorOutput(100);
    const std::vector<std::string> invalid = {"invalid"};
    for (auto _ : state) benchmark::DoNotOptimize(decodeYolov5(output, 640, 640, invalid));
}

// Every stage but the two forwards, as one detect alone on the machine runs them: base64, the
// decode (two bands for a JPEG), then the detector input and the output decoding on the
// detector's thread beside the classifier input on the classifier's. Wall time.
void BM_StagePath(benchmark::State& state) {
    const StageInput& in = stageInput(state.range(0));
    const platform::MultiArray output = detectorOutput(100);
    const std::vector<std::string> invalid = {"invalid"};
    using platform::Stretch;
    for (auto _ : state) {
        auto bytes = platform::base64DecodeIgnoringUnknown(in.text);
        const auto pixels =
            platform::decodePixels(bytes->data(), bytes->size(), platform::WorkThreads::Two);
        bytes.reset();
        // The async policy forces a second thread; the default one could put the work off until
        // get() and run the two inputs one after the other. pixels is captured by reference, so it
        // must outlive the task, which get() below waits for.
        auto classifierInput = std::async(std::launch::async, [&] {
            return platform::modelInputTensor(*pixels, 224, 224, Stretch::Bilinear, true);
        });
        benchmark::DoNotOptimize(platform::modelInputTensor(*pixels, 640, 640, Stretch::Bicubic,
                                                            false, platform::WorkThreads::Two));
        benchmark::DoNotOptimize(decodeYolov5(output, 1280, 720, invalid));
        // Waits for the classifier's side, so an iteration lasts as long as the slower of the two.
        benchmark::DoNotOptimize(classifierInput.get());
    }
}

}  // namespace

BENCHMARK(BM_StageBase64)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDecodePixels)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);
// UseRealTime measures by the wall clock, since the CPU time of the benchmark's own thread would
// miss work done on a second one.
BENCHMARK(BM_StageDetectorInput)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StageClassifierInput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDecodeOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagePath)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode33MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetterBox640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorInput640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectorForward)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeOutput)->Arg(0)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifierResize224)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifierForward)->Unit(benchmark::kMillisecond);

// Expands to main, which runs those of the benchmarks registered above that the command line's
// filter selects.
BENCHMARK_MAIN();
