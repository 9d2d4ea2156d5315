/*
 * Answers a detection request for an encoded image or the application's window, stopping at the
 * first check that fails and returning its status. Both entry functions start a clock, refuse
 * while the models are not loaded, obtain pixels, and pass them to one shared step that runs the
 * models and fills in the result. No state is kept here between calls.
 */
#include "addon/pipeline_request.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "addon/model_adapter.h"
#include "imaging/decoded_pixels.h"
#include "imaging/encoded_image_size.h"

namespace framescout {
namespace {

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

// The clock comes from the caller, so the time covers decoding or capture as well as the models. A
// refusal returns a fresh result, without rows or values.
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

// Asked before decoding, so an oversized image is never unpacked. The product is taken in 64 bits:
// 65536 x 65536 would wrap to 0 in 32. An unreadable size gives false and leaves the verdict to
// decodePixels.
bool aboveBudget(const std::uint8_t* bytes, std::size_t length) {
    const std::optional<platform::EncodedImageSize> size =
        platform::encodedImageSize(bytes, length);
    return size &&
           static_cast<std::uint64_t>(size->width) * size->height > platform::kMaxDecodedPixels;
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
    // The held connection reopens by itself; without a display named there is none to open.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return failed(PipelineStatus::NoDisplay);
    bool windowFound = false;
    const std::optional<platform::DecodedPixels> pixels =
        adapter.captureApplicationWindow(&windowFound);
    // Tested before the pixels, because a missing window and a failed capture both yield none and
    // only this flag separates them.
    if (!windowFound) return failed(PipelineStatus::NoWindow);
    if (!pixels || pixels->empty()) return failed(PipelineStatus::CaptureFailed);
    return analysed(adapter, *pixels, options, clock);
}

}  // namespace framescout
