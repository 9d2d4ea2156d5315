#pragma once
// OpenCV's image codecs, for tests, fixtures, benchmarks and the demo's drawing tool only: the
// module itself links no image codec of OpenCV's (they bring GDAL and a hundred libraries).
// The decoder is the reference the module's own decoders are compared with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/image.h"

namespace framescout::platform {

// Encodes a raster as PNG; empty on failure.
std::vector<std::uint8_t> encodePng(const RasterImage& raster);
// Encodes a raster as JPEG at the given quality, alpha dropped; empty on failure.
std::vector<std::uint8_t> encodeJpeg(const RasterImage& raster, int quality);
// Encodes a raster in the format named by a file extension (".bmp", ".tiff", ".webp", ...);
// empty on failure.
std::vector<std::uint8_t> encodeImage(const RasterImage& raster, const char* extension);

// OpenCV's imdecode of the bytes (all channels, any depth), brought to 8-bit BGRA: 16-bit
// samples divided by 257 and rounded, grey spread to colour, alpha 255 where the file has none.
// None where imdecode reads no image.
std::optional<RasterImage> decodeWithOpenCvCodecs(const std::uint8_t* bytes, std::size_t length);

}  // namespace framescout::platform
