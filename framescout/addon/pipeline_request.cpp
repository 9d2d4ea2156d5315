#include "addon/pipeline_request.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "addon/model_adapter.h"
#include "imaging/decoded_pixels.h"
#include "imaging/encoded_image_size.h"
#include "system/window_capture.h"

namespace framescout {
namespace {

constexpr const char* kWindowOwner = "Zentavio";
// Far beyond any screen: the capture clips it to the window and the screen.
constexpr double kEverywhere = 1 << 24;

class Stopwatch {
 public:
    double milliseconds() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count();
    }

 private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

PipelineResult failed(PipelineStatus status) {
    PipelineResult result;
    result.status = status;
    return result;
}

PipelineResult analysed(const ModelAdapter& adapter, const platform::DecodedPixels& pixels,
                        const PipelineOptions& options, const Stopwatch& clock) {
    PipelineResult result;
    if (!adapter.analysePixels(pixels, options.letterbox, &result.rows, &result.values)) {
        return failed(PipelineStatus::NotLoaded);
    }
    result.status = PipelineStatus::Ok;
    result.width = pixels.width();
    result.height = pixels.height();
    result.milliseconds = clock.milliseconds();
    return result;
}

bool aboveBudget(const std::uint8_t* bytes, std::size_t length) {
    const std::optional<platform::EncodedImageSize> size =
        platform::encodedImageSize(bytes, length);
    return size &&
           static_cast<std::uint64_t>(size->width) * size->height > platform::kMaxDecodedPixels;
}

// Captured rows are B, G, R, A without padding; the pixels share the capture's storage.
platform::DecodedPixels pixelsOf(platform::CapturedPixels captured) {
    const int width = captured.width;
    const int height = captured.height;
    auto holder = std::make_shared<std::vector<std::uint8_t>>(std::move(captured.bgra));
    std::shared_ptr<const std::uint8_t[]> storage(holder, holder->data());
    return platform::DecodedPixels(width, height, platform::ChannelOrder::BGRA,
                                   static_cast<std::size_t>(width) * 4, std::move(storage), 0);
}

}  // namespace

PipelineResult detectEncodedImage(const ModelAdapter& adapter, const std::uint8_t* bytes,
                                  std::size_t length, const PipelineOptions& options) {
    const Stopwatch clock;
    if (!adapter.modelLoaded()) return failed(PipelineStatus::NotLoaded);
    if (aboveBudget(bytes, length)) return failed(PipelineStatus::TooLarge);
    const std::optional<platform::DecodedPixels> pixels = platform::decodePixels(bytes, length);
    if (!pixels || pixels->empty()) return failed(PipelineStatus::Undecodable);
    return analysed(adapter, *pixels, options, clock);
}

PipelineResult detectApplicationWindow(const ModelAdapter& adapter,
                                       const PipelineOptions& options) {
    const Stopwatch clock;
    if (!adapter.modelLoaded()) return failed(PipelineStatus::NotLoaded);
    const std::unique_ptr<platform::WindowSession> session = platform::OpenWindowSession();
    if (!session) return failed(PipelineStatus::NoDisplay);
    const int64_t window = session->FindLastWindowOwnedBy(kWindowOwner);
    if (window == 0) return failed(PipelineStatus::NoWindow);
    platform::CapturedPixels captured;
    const platform::Rect everywhere{-kEverywhere, -kEverywhere, 2 * kEverywhere, 2 * kEverywhere};
    if (!session->CaptureWindowRect(window, everywhere, &captured) || captured.width <= 0 ||
        captured.height <= 0) {
        return failed(PipelineStatus::CaptureFailed);
    }
    return analysed(adapter, pixelsOf(std::move(captured)), options, clock);
}

}  // namespace framescout
