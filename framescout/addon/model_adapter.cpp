#include "addon/model_adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "detection/image_resizing.h"
#include "detection/image_classify.h"
#include "detection/image_detection.h"
#include "util/base64.h"
#include "system/clock.h"
#include "imaging/decoded_pixels.h"
#include "imaging/letterbox_pixels.h"
#include "system/files.h"
#include "util/json_writer.h"
#include "imaging/model_input.h"
#include "system/system_log.h"
#include "system/window_capture.h"
#include "detection/zv_model_handler.h"

namespace framescout {
namespace {

constexpr double kDetectorSide = 640.0;
constexpr platform::Size kDetectorCanvas{kDetectorSide, kDetectorSide};
constexpr platform::Size kClassifierCanvas{224.0, 224.0};
constexpr const char* kDetectorFolder = "ImageDetection.mlmodelc";
constexpr const char* kClassifierFolder = "ImageClassify.mlmodelc";
// The owner of the companion application's windows (their WM_CLASS class on X11).
constexpr const char* kWindowOwner = "Zentavio";
// The grey of the bands around a letterboxed image, as YOLO-family detectors are trained with.
constexpr std::uint8_t kLetterboxGrey = 114;

// Truncation toward zero, held inside the 32-bit range so that no size is undefined to convert.
int64_t SideAsInt32(double side) {
    if (std::isnan(side)) return 0;
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(std::fmin(std::fmax(side, kMin), kMax)));
}

// An empty directory names the working directory (the folders are looked up relative to it),
// never the file-system root.
std::string ModelPath(const std::string& directory, const char* folder) {
    if (directory.empty()) return folder;
    return platform::appendingPathComponent(directory, folder);
}

// Detections under way in this process. The detector and the classifier read the same pixels
// and not each other's results; one detection runs them on two threads only while the machine
// has two cores for each detection under way, so that many in flight do not oversubscribe.
std::atomic<unsigned> detectionsInFlight{0};

unsigned coreCount() {
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

template <class Detect, class Classify>
void runSideBySide(const Detect& detect, const Classify& classify, std::vector<std::string>& rows,
                   std::vector<float>& values) {
    const unsigned inFlight = detectionsInFlight.fetch_add(1) + 1;
    std::future<std::vector<float>> classified;
    if (inFlight * 2 <= coreCount()) {
        try {
            classified = std::async(std::launch::async, classify);
        } catch (const std::system_error&) {
            // No thread to be had: the classifier runs after the detector instead.
        }
    }
    rows = detect();
    values = classified.valid() ? classified.get() : classify();
    detectionsInFlight.fetch_sub(1);
}

}  // namespace

ModelAdapter& ModelAdapter::sharedInstance() {
    // Never destroyed: workers may still be inside it while the process exits.
    static ModelAdapter* const instance = new ModelAdapter();
    return *instance;
}

ModelAdapter::ModelAdapter()
    : handle_(std::make_shared<ZVModelHanlder>()), windowSession_(platform::OpenWindowSession()) {}

std::shared_ptr<ZVModelHanlder> ModelAdapter::handle() const {
    return std::atomic_load(&handle_);
}

// The adapter always has a handler: its failure lists make every fixed answer.
void ModelAdapter::setHandle(std::shared_ptr<ZVModelHanlder> handle) {
    if (handle) std::atomic_store(&handle_, std::move(handle));
}

bool ModelAdapter::modelLoaded() const {
    const auto handler = handle();
    return handler && handler->modelAvilable();
}

void ModelAdapter::loadModel(const char* directory) {
    const std::string folder = directory ? directory : "";
    const std::string detectModel = ModelPath(folder, kDetectorFolder);
    const std::string classifyModel = ModelPath(folder, kClassifierFolder);
    const auto handler = handle();
    if (handler && platform::fileExists(detectModel) && platform::fileExists(classifyModel)) {
        handler->initModel(detectModel, classifyModel);
    } else if (handler) {
        handler->markLoadFailed(platform::fileExists(detectModel) ? classifyModel : detectModel,
                                "no such file or folder");
    }
    platform::systemLog("[Node] model path:%s", detectModel.c_str());
}

platform::Image ModelAdapter::imageScale(const platform::Image& image) const {
    return letterBoxResizeImage(image, kDetectorCanvas, 1.0);
}

int64_t ModelAdapter::getCurrentTimeMiliseconds() {
    return static_cast<int64_t>(platform::currentDateSeconds() * 1000.0);
}

std::string ModelAdapter::jsonFormatWithResult(const std::vector<std::string>* result,
                                               const std::vector<float>* values,
                                               platform::Size imageSize, uint64_t time) const {
    using platform::JsonValue;
    const auto handler = handle();
    const std::vector<std::string>& rows = result ? *result : handler->invalidStrs();
    const std::vector<float>& cls = values ? *values : handler->invalidClassifyValues();

    JsonValue::Array data;
    data.reserve(rows.size());
    for (const std::string& row : rows) data.push_back(JsonValue::text(row));
    // Widening keeps every float exact, and the writer prints doubles so that they read back
    // unchanged, so each value reads back as the same 32-bit float.
    JsonValue::Array numbers;
    numbers.reserve(cls.size());
    for (float value : cls) numbers.push_back(JsonValue::number(static_cast<double>(value)));
    char timeText[24];
    std::snprintf(timeText, sizeof timeText, "%llu", static_cast<unsigned long long>(time));

    JsonValue::Dictionary dictionary;
    dictionary.reserve(6);
    dictionary.emplace_back("size", JsonValue::integer(static_cast<int64_t>(rows.size())));
    dictionary.emplace_back("data", JsonValue::array(std::move(data)));
    dictionary.emplace_back("code", JsonValue::integer(200));
    dictionary.emplace_back("time", JsonValue::text(timeText));
    dictionary.emplace_back("cls", JsonValue::array(std::move(numbers)));
    dictionary.emplace_back("image_size",
                            JsonValue::array({JsonValue::integer(SideAsInt32(imageSize.width)),
                                              JsonValue::integer(SideAsInt32(imageSize.height))}));
    return platform::jsonSerialize(JsonValue::dictionary(std::move(dictionary))).value_or("");
}

std::string ModelAdapter::failureJson() const {
    return jsonFormatWithResult(nullptr, nullptr, platform::Size{0, 0}, 0);
}

std::string ModelAdapter::processModel(const platform::Image* image) const {
    const auto handler = handle();
    if (!image || image->isNull() || !handler || !handler->modelAvilable()) return failureJson();
    const int64_t start = getCurrentTimeMiliseconds();

    const platform::Size size = image->size();
    // An image with one side at 640 goes to the detector as it is; the decoding maps its
    // boxes back with the matching gain and pads.
    const bool fitsDetector = size.width == kDetectorSide || size.height == kDetectorSide;
    const platform::Image detectorImage = fitsDetector ? *image : imageScale(*image);
    const std::vector<std::string> rows = handler->processDetectModel(detectorImage);

    const platform::Image classifierImage = resized(*image, kClassifierCanvas, 1.0);
    const std::vector<float> values = handler->processClassifyModel(classifierImage);

    // A wall clock stepped backwards must not read as a run of 584 million years.
    const int64_t elapsed = getCurrentTimeMiliseconds() - start;
    return jsonFormatWithResult(&rows, &values, size,
                                static_cast<uint64_t>(elapsed > 0 ? elapsed : 0));
}

std::string ModelAdapter::processPixels(const platform::DecodedPixels& pixels) const {
    if (pixels.empty()) return failureJson();
    const int64_t start = getCurrentTimeMiliseconds();
    std::vector<std::string> rows;
    std::vector<float> values;
    if (!analysePixels(pixels, false, &rows, &values)) return failureJson();
    const int64_t elapsed = getCurrentTimeMiliseconds() - start;
    const platform::Size size{static_cast<double>(pixels.width()),
                              static_cast<double>(pixels.height())};
    return jsonFormatWithResult(&rows, &values, size,
                                static_cast<uint64_t>(elapsed > 0 ? elapsed : 0));
}

bool ModelAdapter::analysePixels(const platform::DecodedPixels& pixels, bool letterbox,
                                 std::vector<std::string>* rows, std::vector<float>* values) const {
    const auto handler = handle();
    if (pixels.empty() || !handler || !handler->modelAvilable()) return false;

    // Decoded pixels are one unit each, so the rules of processModel read on pixel counts: the
    // letterbox is the bicubic stretch, the runtime's own scaling the bilinear one, and the
    // classifier canvas a bilinear stretch drawn over transparency.
    const platform::Size size{static_cast<double>(pixels.width()),
                              static_cast<double>(pixels.height())};
    const bool fitsDetector = size.width == kDetectorSide || size.height == kDetectorSide;
    // Alone on the machine, the detector's stretch shares the second core with the classifier's
    // short input and forward: the detector's forward, the longest step, starts sooner.
    const bool coreToSpare = coreCount() >= 2 && detectionsInFlight.load() == 0;
    const auto threads = coreToSpare ? platform::WorkThreads::Two : platform::WorkThreads::One;
    const auto detect = [&] {
        if (letterbox) {
            // Fitted into the canvas with the decoding's own gain and pads, so the decoding,
            // told the image's size, maps the boxes straight back to the image's pixels.
            const platform::DecodedPixels fitted =
                platform::letterboxPixels(pixels, ImageDetectionInput::kWidth, kLetterboxGrey);
            const ImageDetectionInput input(platform::modelInputTensor(
                fitted, ImageDetectionInput::kWidth, ImageDetectionInput::kHeight,
                platform::Stretch::Bilinear, false, threads));
            return handler->processDetectInput(input, size);
        }
        const ImageDetectionInput input(platform::modelInputTensor(
            pixels, ImageDetectionInput::kWidth, ImageDetectionInput::kHeight,
            fitsDetector ? platform::Stretch::Bilinear : platform::Stretch::Bicubic, false,
            threads));
        return handler->processDetectInput(input, fitsDetector ? size : kDetectorCanvas);
    };
    const auto classify = [&] {
        const ImageClassifyInput input(platform::modelInputTensor(
            pixels, ImageClassifyInput::kWidth, ImageClassifyInput::kHeight,
            platform::Stretch::Bilinear, true));
        return handler->processClassifyInput(input);
    };
    runSideBySide(detect, classify, *rows, *values);
    return true;
}

std::string ModelAdapter::detectBase64Image(const char* base64Text) const {
    std::optional<std::vector<uint8_t>> bytes =
        platform::base64DecodeIgnoringUnknown(base64Text ? std::string_view(base64Text) : "");
    if (!bytes) return failureJson();
    // With no other detection running its models, the second core has nothing else to do.
    const bool coreToSpare = coreCount() >= 2 && detectionsInFlight.load() == 0;
    const std::optional<platform::DecodedPixels> pixels = platform::decodePixels(
        bytes->data(), bytes->size(),
        coreToSpare ? platform::WorkThreads::Two : platform::WorkThreads::One);
    bytes.reset();  // the encoded file is not needed while the models run
    if (!pixels) return failureJson();
    return processPixels(*pixels);
}

std::string ModelAdapter::recordAndDetect(const platform::Rect& rect) {
    if (rect.width == 0 || rect.height == 0) return failureJson();
    int64_t window = winID_.load();
    const bool cached = window != 0;
    if (!cached) {
        window = windowSession_->FindLastWindowOwnedBy(kWindowOwner);
        if (window == 0) return failureJson();
        winID_.store(window);
    }
    // The capture checks that the companion application still owns the window: a closed
    // window's number may since belong to another application's window.
    std::optional<platform::DecodedPixels> pixels =
        windowSession_->CaptureWindowRect(window, kWindowOwner, rect);
    if (!pixels && cached) {
        // The remembered window may have closed since: look once more before giving up.
        window = windowSession_->FindLastWindowOwnedBy(kWindowOwner);
        winID_.store(window);
        if (window != 0) pixels = windowSession_->CaptureWindowRect(window, kWindowOwner, rect);
    }
    if (!pixels) return failureJson();
    // One unit per captured pixel, read straight from where the capture landed.
    return processPixels(*pixels);
}

std::optional<platform::DecodedPixels> ModelAdapter::captureApplicationWindow(
    bool* windowFound) const {
    // Far beyond any screen: the capture clips it to the window and the screen.
    constexpr double kEverywhere = 1 << 24;
    const int64_t window = windowSession_->FindLastWindowOwnedBy(kWindowOwner);
    *windowFound = window != 0;
    if (window == 0) return std::nullopt;
    const platform::Rect everywhere{-kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere};
    return windowSession_->CaptureWindowRect(window, kWindowOwner, everywhere);
}

}  // namespace framescout
