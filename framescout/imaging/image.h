#pragma once
// Platform layer: rasters, images with their size in units, decoding, encoding and drawing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "util/geometry.h"

namespace framescout::platform {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

// Byte order of caller-supplied pixels (a window capture is usually BGRA).
enum class PixelOrder { BGRA, RGBA };

// Pixels only, no units: 8 bits per channel, 4 channels, straight alpha, rows tightly packed.
// Immutable once built and cheap to copy, so several threads may read one raster.
class RasterImage {
 public:
    RasterImage() = default;

    // Copies width x height pixels from rows bytesPerRow apart. Gives none for a zero or
    // negative size or a row stride shorter than a row.
    static std::optional<RasterImage> fromPixels(const void* pixels, int width, int height,
                                                 std::size_t bytesPerRow, PixelOrder order);
    // A raster painted by a function of the pixel position (tests and fixtures).
    template <class PaintFn>
    static RasterImage painted(int width, int height, PaintFn paint);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    Rgba pixelAt(int x, int y) const;

    // Storage is BGRA, 4 * width bytes per row.
    const std::uint8_t* bgraData() const { return pixels_ ? pixels_->data() : nullptr; }

    // Builds a raster that takes ownership of BGRA bytes (4 * width * height of them).
    static RasterImage adoptBgra(int width, int height, std::vector<std::uint8_t> bgra);

 private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
};

enum class Compositing { Copy = 1, SourceOver = 2 };
enum class Interpolation { Default = 0, High = 3 };

// An image is pixels plus its size in units. The default image is the null image.
class Image {
 public:
    Image() = default;

    // PNG, JPEG, WebP, BMP and TIFF; none for other bytes, damaged data, and images above the
    // pixel budget (kMaxDecodedPixels in imaging/encoded_image_size.h).
    static std::optional<Image> decode(const std::uint8_t* bytes, std::size_t length);
    // An image of the given size holding the raster's pixels.
    static std::optional<Image> fromRaster(const RasterImage& raster, Size size);
    // A transparent canvas of the given size, one pixel per unit (sides rounded to the
    // nearest pixel).
    static Image blankCanvas(Size size);

    bool isNull() const { return !valid_; }
    Size size() const { return size_; }
    int pixelWidth() const { return raster_.width(); }
    int pixelHeight() const { return raster_.height(); }

    // The pixels of a rectangle given in units; none when the image or the rectangle holds
    // no pixel. The whole image is (0, 0, width, height).
    std::optional<RasterImage> rasterImage(const Rect& rect) const;

    // Stretches fromRect of source (in the source's units) onto toRect of this image (in this
    // image's units) at full opacity.
    void draw(const Image& source, const Rect& fromRect, const Rect& toRect,
              Compositing compositing, Interpolation interpolation);

 private:
    Size size_;
    RasterImage raster_;
    bool valid_ = false;
};

template <class PaintFn>
RasterImage RasterImage::painted(int width, int height, PaintFn paint) {
    if (width <= 0 || height <= 0) return RasterImage();
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = paint(x, y);
            std::uint8_t* out = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
            out[3] = p.a;
        }
    }
    return adoptBgra(width, height, std::move(bgra));
}

}  // namespace framescout::platform
