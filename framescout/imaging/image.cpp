// Images as 8-bit BGRA rasters; stretching goes through the pixel library.

#include "imaging/image.h"

#include "imaging/channel_remap.h"
#include "imaging/decoded_pixels.h"
#include "imaging/pixel_ops.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace framescout::platform {
namespace {

// Larger canvases than this are refused rather than allocated: no model input comes near it.
constexpr double kMaxCanvasSide = 16384;

// A tight BGRA copy of width x height pixels read from rows stride bytes apart.
RasterImage rasterCopy(const std::uint8_t* bgra, std::size_t stride, int width, int height) {
    // The cast makes the whole product size_t; in int, 30000 x 30000 x 4 would overflow.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    remapChannels(ConstRows{bgra, stride, 4}, Rows{bytes.data(), std::size_t(width) * 4, 4}, width,
                  height, ChannelMap{0, 1, 2, 3});
    return RasterImage::adoptBgra(width, height, std::move(bytes));
}

// Where each BGRA channel comes from in a decoder's layout (alpha 255 where it has none).
ChannelMap bgraFrom(ChannelOrder order) {
    switch (order) {
        case ChannelOrder::RGB:
            return {2, 1, 0, kOpaque};
        case ChannelOrder::RGBA:
            return {2, 1, 0, 3};
        case ChannelOrder::BGR:
        case ChannelOrder::BGRX:
            // BGRX does have a fourth byte, but it carries no alpha, so 255 is written instead of
            // copying it.
            return {0, 1, 2, kOpaque};
        case ChannelOrder::BGRA:
        default:
            return {0, 1, 2, 3};
    }
}

RasterImage rasterFromDecoded(const DecodedPixels& pixels) {
    const int width = pixels.width(), height = pixels.height();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    // The source step is 3 or 4 bytes depending on the decoder's layout, while the output step is
    // always 4.
    remapChannels(ConstRows{pixels.data(), pixels.stride(), channelCount(pixels.order())},
                  Rows{bytes.data(), std::size_t(width) * 4, 4}, width, height,
                  bgraFrom(pixels.order()));
    return RasterImage::adoptBgra(width, height, std::move(bytes));
}

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// A rectangle in units mapped to whole pixels (nearest edges), before any clipping.
std::optional<PixelRect> toPixels(const Rect& r, double unitsToPixelsX, double unitsToPixelsY) {
    // Taking min and max of the two edges lets a negative width work: x = 10, width = -4 spans 6
    // to 10. Edges are rounded rather than the width, so neighbours meet without gap or overlap: 0
    // to 2.5 and 2.5 to 5 become 0 to 3 and 3 to 5.
    const double x0 = std::round(std::min(r.x, r.x + r.width) * unitsToPixelsX);
    const double x1 = std::round(std::max(r.x, r.x + r.width) * unitsToPixelsX);
    const double y0 = std::round(std::min(r.y, r.y + r.height) * unitsToPixelsY);
    const double y1 = std::round(std::max(r.y, r.y + r.height) * unitsToPixelsY);
    for (double v : {x0, x1, y0, y1}) {
        // This must precede the casts, because converting a non-finite or out-of-range double to
        // int is undefined. The quarter of INT_MAX also leaves room for the differences below and
        // for the sums in clip.
        if (!std::isfinite(v) || std::fabs(v) > INT_MAX / 4) return std::nullopt;
    }
    return PixelRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0)};
}

// A rectangle wholly outside yields a zero or negative side instead of an error: x = 120, width =
// 10 against 100 pixels gives width -20. Callers therefore have to test empty() before using the
// result.
PixelRect clip(const PixelRect& r, int width, int height) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

double pixelsPerUnit(int pixels, double units) {
    // A scale of 0 avoids dividing by zero and collapses a finite rectangle to no pixels, which
    // callers then treat as empty.
    return units > 0 ? pixels / units : 0.0;
}

// The image library's conversion of a float to a byte: nearest, ties to even, clamped.
std::uint8_t saturatedByte(float v) {
    // Clamping happens on the long, before narrowing: 300 becomes 255, where a bare cast would
    // wrap to 44. Ties go to even because lrint follows the current rounding mode, which is that
    // by default.
    const long rounded = std::lrint(v);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0L, 255L));
}

// Porter-Duff source-over on straight (not premultiplied) alpha, width x height BGRA pixels.
void sourceOver(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                std::size_t dstStride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = dst + y * dstStride;
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            const float sa = s[3] / 255.0f, da = d[3] / 255.0f;
            const float outA = sa + da * (1.0f - sa);
            for (int c = 0; c < 3; ++c) {
                // Dividing by outA brings the weighted sum back to straight alpha: colour 200 at
                // alpha 51 over a transparent pixel gives 200 * 0.2 / 0.2 = 200, not 40. When both
                // pixels are fully transparent outA is 0, and the colour is set to 0 instead of
                // dividing.
                const float v = outA > 0 ? (s[c] * sa + d[c] * da * (1.0f - sa)) / outA : 0.0f;
                d[c] = saturatedByte(v);
            }
            d[3] = saturatedByte(outA * 255.0f);
        }
    }
}

}  // namespace

RasterImage RasterImage::adoptBgra(int width, int height, std::vector<std::uint8_t> bgra) {
    RasterImage raster;
    // The signs are tested first, since a negative side cast to size_t would turn huge. A buffer
    // that is too short gives an empty raster, so callers must check empty(); surplus bytes are
    // accepted and ignored.
    if (width <= 0 || height <= 0 ||
        bgra.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return raster;
    }
    raster.width_ = width;
    raster.height_ = height;
    raster.pixels_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bgra));
    return raster;
}

std::optional<RasterImage> RasterImage::fromPixels(const void* pixels, int width, int height,
                                                   std::size_t bytesPerRow, PixelOrder order) {
    if (pixels == nullptr || width <= 0 || height <= 0 ||
        bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(pixels);
    // Both orders end in a fresh tight copy, so the caller's buffer need not outlive the call and
    // row padding is dropped.
    if (order == PixelOrder::BGRA) return rasterCopy(bytes, bytesPerRow, width, height);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    remapChannels(ConstRows{bytes, bytesPerRow, 4}, Rows{bgra.data(), std::size_t(width) * 4, 4},
                  width, height, ChannelMap{2, 1, 0, 3});
    return RasterImage::adoptBgra(width, height, std::move(bgra));
}

Rgba RasterImage::pixelAt(int x, int y) const {
    // Positions outside the raster read as transparent black rather than failing.
    if (empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
    const std::uint8_t* p = bgraData() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return Rgba{p[2], p[1], p[0], p[3]};
}

std::optional<Image> Image::decode(const std::uint8_t* bytes, std::size_t length) {
    try {
        const std::optional<DecodedPixels> pixels = decodePixels(bytes, length);
        if (!pixels) return std::nullopt;
        const RasterImage raster = rasterFromDecoded(*pixels);
        // A decoded image gets one unit per pixel. An empty raster becomes none inside fromRaster.
        return fromRaster(raster, Size{double(raster.width()), double(raster.height())});
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The size is independent of the pixel count and is not checked: 200 pixels across 100 units
// simply means two pixels per unit in later calls.
std::optional<Image> Image::fromRaster(const RasterImage& raster, Size size) {
    if (raster.empty()) return std::nullopt;
    Image image;
    image.size_ = size;
    image.raster_ = raster;
    image.valid_ = true;
    return image;
}

Image Image::blankCanvas(Size size) {
    Image image;
    image.size_ = size;
    image.valid_ = true;
    const double w = std::round(size.width), h = std::round(size.height);
    // A canvas whose rounded side is below 1 or above the limit is still a valid, non-null image,
    // but has no pixels: drawing on it does nothing and rasterImage gives none. The unrounded size
    // is kept, so 10.4 units map onto 10 pixels.
    if (w >= 1 && h >= 1 && w <= kMaxCanvasSide && h <= kMaxCanvasSide) {
        const int pw = static_cast<int>(w), ph = static_cast<int>(h);
        image.raster_ = RasterImage::adoptBgra(
            pw, ph, std::vector<std::uint8_t>(static_cast<std::size_t>(pw) * ph * 4, 0));
    }
    return image;
}

std::optional<RasterImage> Image::rasterImage(const Rect& rect) const {
    if (raster_.empty()) return std::nullopt;
    const auto wanted = toPixels(rect, pixelsPerUnit(raster_.width(), size_.width),
                                 pixelsPerUnit(raster_.height(), size_.height));
    if (!wanted) return std::nullopt;
    const PixelRect r = clip(*wanted, raster_.width(), raster_.height());
    if (r.empty()) return std::nullopt;
    // A request covering everything shares the existing storage instead of copying it.
    if (r.x == 0 && r.y == 0 && r.width == raster_.width() && r.height == raster_.height()) {
        return raster_;
    }
    const std::size_t stride = static_cast<std::size_t>(raster_.width()) * 4;
    // The pointer starts at the rectangle's first pixel, while the stride stays that of the full
    // raster so each step lands one row down. A rectangle partly outside yields only its inner
    // part.
    return rasterCopy(raster_.bgraData() + r.y * stride + std::size_t(r.x) * 4, stride, r.width,
                      r.height);
}

void Image::draw(const Image& source, const Rect& fromRect, const Rect& toRect,
                 Compositing compositing, Interpolation interpolation) {
    if (raster_.empty() || source.raster_.empty()) return;
    const auto from = toPixels(fromRect, pixelsPerUnit(source.raster_.width(), source.size_.width),
                               pixelsPerUnit(source.raster_.height(), source.size_.height));
    const auto to = toPixels(toRect, pixelsPerUnit(raster_.width(), size_.width),
                             pixelsPerUnit(raster_.height(), size_.height));
    if (!from || !to || to->empty()) return;
    // The source is clipped but the target rectangle is not shrunk to match, so whatever remains
    // of the source is stretched over all of toRect.
    const PixelRect src = clip(*from, source.raster_.width(), source.raster_.height());
    const PixelRect visible = clip(*to, raster_.width(), raster_.height());
    if (src.empty() || visible.empty()) return;

    // The stretch buffer covers the whole target, including parts off the canvas, so its sides are
    // bounded before allocating.
    if (to->width > kMaxCanvasSide || to->height > kMaxCanvasSide) return;

    const std::size_t sourceStride = static_cast<std::size_t>(source.raster_.width()) * 4;
    // The const_cast only satisfies PixelRegion's pointer type. These bytes belong to shared,
    // immutable storage and must be used as input only.
    const PixelRegion sourcePixels{
        const_cast<std::uint8_t*>(source.raster_.bgraData()) + src.y * sourceStride + src.x * 4,
        src.width, src.height, 4, sourceStride};
    std::vector<std::uint8_t> stretched(static_cast<std::size_t>(to->width) * to->height * 4);
    const std::size_t stretchedStride = static_cast<std::size_t>(to->width) * 4;
    const PixelRegion stretchedPixels{stretched.data(), to->width, to->height, 4, stretchedStride};
    // A failed stretch leaves the canvas as it was, because raster_ is replaced only in the last
    // step.
    if (!resamplePixels(
            sourcePixels, stretchedPixels,
            interpolation == Interpolation::High ? Resampling::Cubic : Resampling::Linear)) {
        return;
    }
    // Skips the stretched pixels that fall left of or above the canvas: with to->x = -30,
    // visible.x is 0 and each row starts 30 pixels in.
    const std::uint8_t* part = stretched.data() + (visible.y - to->y) * stretchedStride +
                               std::size_t(visible.x - to->x) * 4;

    const std::size_t canvasStride = static_cast<std::size_t>(raster_.width()) * 4;
    // Drawing works on a copy because other rasters and images may share the current storage; they
    // keep the old pixels.
    std::vector<std::uint8_t> canvas(raster_.bgraData(),
                                     raster_.bgraData() + canvasStride * raster_.height());
    std::uint8_t* target = canvas.data() + visible.y * canvasStride + std::size_t(visible.x) * 4;
    // Copy overwrites alpha as well as colour, so transparent source pixels erase what was there;
    // the other mode blends with it.
    if (compositing == Compositing::Copy) {
        remapChannels(ConstRows{part, stretchedStride, 4}, Rows{target, canvasStride, 4},
                      visible.width, visible.height, ChannelMap{0, 1, 2, 3});
    } else {
        sourceOver(part, stretchedStride, target, canvasStride, visible.width, visible.height);
    }
    raster_ = RasterImage::adoptBgra(raster_.width(), raster_.height(), std::move(canvas));
}

}  // namespace framescout::platform
