#pragma once
// Image files of the kinds the common decoders pass on, written with each format's own library
// (or by hand for BMP), for the comparison of the module's decoders with OpenCV's codecs.

#include <cstdint>
#include <functional>
#include <vector>

namespace framescout::testing {

using Bytes = std::vector<std::uint8_t>;

// A sample value of a painted test image, from its position and channel; 0 to `max`.
std::uint32_t sampleAt(int x, int y, int channel, std::uint32_t max);

struct PngSpec {
    int colourType;  // PNG_COLOR_TYPE_*
    int bitDepth;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
};
Bytes pngFile(int width, int height, const PngSpec& spec);

// Grey (1 component) or CMYK (4, Adobe-inverted as most writers store it) JPEG.
Bytes jpegFile(int width, int height, int components);

Bytes webpFile(int width, int height, bool alpha, bool lossless);

struct TiffSpec {
    int samples;  // 1 grey, 3 RGB, 4 RGBA (unassociated alpha)
    int bitsPerSample;
    bool palette = false;
    bool tiled = false;
    int compression = 1;  // COMPRESSION_*
};
Bytes tiffFile(int width, int height, const TiffSpec& spec);

struct BmpSpec {
    int bits;  // 1, 4, 8, 16, 24, 32
    bool greyPalette = false;
    bool topDown = false;
    bool bitFields = false;  // 16: 5-6-5; 32: with an alpha mask (V4 header)
    bool os2Header = false;
};
Bytes bmpFile(int width, int height, const BmpSpec& spec);

}  // namespace framescout::testing
