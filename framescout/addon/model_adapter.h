#pragma once
// The model adapter: turns a base64 image or a window capture into the result JSON.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoded_pixels.h"
#include "util/geometry.h"
#include "imaging/image.h"

namespace framescout {
namespace platform {
class WindowSession;
}

class ZVModelHanlder;

// Shared between the detector instance and the model handler: turns a base64 image or a
// rectangle of the companion window into an image, runs both models on it and answers with the
// result JSON. Every failure is answered with the failure form of that JSON, never an error.
class ModelAdapter {
 public:
    // Created on first use, kept until the process ends.
    static ModelAdapter& sharedInstance();

    ModelAdapter(const ModelAdapter&) = delete;
    ModelAdapter& operator=(const ModelAdapter&) = delete;

    std::shared_ptr<ZVModelHanlder> handle() const;
    // A null handler is ignored.
    void setHandle(std::shared_ptr<ZVModelHanlder> handle);
    int64_t winID() const { return winID_.load(); }
    // The write accessor belongs to the adapter's surface; the adapter sets winID_ itself.
    void setWinID(int64_t winID) { winID_.store(winID); }

    bool modelLoaded() const;
    // Starts the background load when both compiled model folders are in `directory`.
    void loadModel(const char* directory);
    platform::Image imageScale(const platform::Image& image) const;
    // Name kept from the external interface (spelling included).
    static int64_t getCurrentTimeMiliseconds();
    // Null lists stand for the handler's failure lists.
    std::string jsonFormatWithResult(const std::vector<std::string>* result,
                                     const std::vector<float>* values, platform::Size imageSize,
                                     uint64_t time) const;
    // A null image gives the failure form.
    std::string processModel(const platform::Image* image) const;
    // processModel for decoded pixels: the same answer, with the pixels stretched straight
    // into the models' float inputs and, when a core is free, both models at once.
    std::string processPixels(const platform::DecodedPixels& pixels) const;
    // Both models on decoded pixels: false when the models are not loaded. With `letterbox`
    // the detector sees the image fitted with its aspect ratio kept (grey bands) and its rows
    // are in the image's pixels; without, the image goes as processPixels sends it.
    bool analysePixels(const platform::DecodedPixels& pixels, bool letterbox,
                       std::vector<std::string>* rows, std::vector<float>* values) const;
    std::string detectBase64Image(const char* base64Text) const;
    // `rect` in screen coordinates; captured from the companion window only.
    std::string recordAndDetect(const platform::Rect& rect);
    // The whole companion window, clipped to the screen, over the held connection; none with
    // *windowFound false when no window of the companion application is on screen.
    std::optional<platform::DecodedPixels> captureApplicationWindow(bool* windowFound) const;

 private:
    ModelAdapter();
    std::string failureJson() const;

    // Replaced only through setHandle; read with std::atomic_load.
    std::shared_ptr<ZVModelHanlder> handle_;
    std::atomic<int64_t> winID_{0};
    // The connection to the window system, held from the first capture on.
    const std::unique_ptr<platform::WindowSession> windowSession_;
};

}  // namespace framescout
