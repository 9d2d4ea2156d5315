#pragma once
// Detection requests of the package's promise API: the same models as the detector instance's
// requests, answered with the reason of a failure instead of the fixed failure JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace framescout {

class ModelAdapter;

enum class PipelineStatus {
    Ok,
    NotLoaded,     // the models are not (yet) loaded
    Undecodable,   // not a PNG, JPEG, WebP, BMP or TIFF image the decoders read
    TooLarge,      // an image above the pixel budget
    NoDisplay,     // no window system to capture from
    NoWindow,      // no window of the companion application on screen
    CaptureFailed  // the window went away or could not be read
};

struct PipelineOptions {
    // Fit the image into the detector's canvas with its aspect ratio kept.
    bool letterbox = true;
};

struct PipelineResult {
    PipelineStatus status = PipelineStatus::NotLoaded;
    // Detection rows as the decoding writes them; with letterbox in the image's pixels.
    std::vector<std::string> rows;
    std::vector<float> values;
    int width = 0;
    int height = 0;
    // Decoding (or capture) included.
    double milliseconds = 0;
};

// An encoded image (PNG, JPEG, WebP, BMP, TIFF) through both models.
PipelineResult detectEncodedImage(const ModelAdapter& adapter, const std::uint8_t* bytes,
                                  std::size_t length, const PipelineOptions& options);

// The whole window of the companion application, as far as it is on screen.
PipelineResult detectApplicationWindow(const ModelAdapter& adapter, const PipelineOptions& options);

}  // namespace framescout
