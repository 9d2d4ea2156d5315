// Images over OpenCV: pixels are kept as 8-bit BGRA, OpenCV's own channel order.

#include "imaging/image.h"

#include "imaging/decoded_pixels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framescout::platform {
namespace {

// Larger canvases than this are refused rather than allocated: no model input comes near it.
constexpr double kMaxCanvasSide = 16384;

// The Mat borrows the raster's pixels, so the raster must outlive it. The const_cast only
// satisfies the constructor: writing through the view would change a buffer that other rasters may
// share.
cv::Mat viewOf(const RasterImage& raster) {
    if (raster.empty()) return cv::Mat();
    return cv::Mat(raster.height(), raster.width(), CV_8UC4,
                   const_cast<std::uint8_t*>(raster.bgraData()));
}

RasterImage rasterFromMat(const cv::Mat& bgra) {
    std::vector<std::uint8_t> bytes(bgra.total() * 4);
    // The header lies over the vector, and since size and type already match, copyTo fills that
    // memory instead of allocating its own. Padding is lost on the way: whatever the step of the
    // source, the result has rows of exactly cols * 4 bytes.
    cv::Mat target(bgra.rows, bgra.cols, CV_8UC4, bytes.data());
    bgra.copyTo(target);
    return RasterImage::adoptBgra(bgra.cols, bgra.rows, std::move(bytes));
}

// Decoded pixels in any of the decoders' layouts as BGRA (alpha 255 where they have none).
RasterImage rasterFromDecoded(const DecodedPixels& pixels) {
    const ChannelOrder order = pixels.order();
    const int channels = channelCount(order);
    const cv::Mat source(pixels.height(), pixels.width(), CV_8UC(channels),
                         const_cast<std::uint8_t*>(pixels.data()), pixels.stride());
    if (order == ChannelOrder::BGRA) return rasterFromMat(source);
    cv::Mat bgra;
    if (order == ChannelOrder::BGRX) {
        // Pairs of source and destination channel. The fourth channel is left out, so the 255 the
        // Mat was filled with stays as alpha and the unused source byte is never taken for one.
        const int fromTo[] = {0, 0, 1, 1, 2, 2};
        bgra = cv::Mat(source.size(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
        cv::mixChannels(&source, 1, &bgra, 1, fromTo, 3);
        return rasterFromMat(bgra);
    }
    const int conversion = order == ChannelOrder::BGR   ? cv::COLOR_BGR2BGRA
                           : order == ChannelOrder::RGB ? cv::COLOR_RGB2BGRA
                                                        : cv::COLOR_RGBA2BGRA;
    cv::cvtColor(source, bgra, conversion);
    return rasterFromMat(bgra);
}

// Width and height may be negative after clipping, which is how a rectangle with nothing visible
// is expressed; check empty() before making a cv::Rect of it.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// A rectangle in units mapped to whole pixels (nearest edges), before any clipping.
std::optional<PixelRect> toPixels(const Rect& r, double unitsToPixelsX, double unitsToPixelsY) {
    // Taking the smaller and larger edge accepts negative sizes: x 10 with width -4 covers 6 to
    // 10. Edges are rounded rather than the width, so neighbouring rectangles still meet: at scale
    // 1, 0 to 1.5 and 1.5 to 3 share the edge 2.
    const double x0 = std::round(std::min(r.x, r.x + r.width) * unitsToPixelsX);
    const double x1 = std::round(std::max(r.x, r.x + r.width) * unitsToPixelsX);
    const double y0 = std::round(std::min(r.y, r.y + r.height) * unitsToPixelsY);
    const double y1 = std::round(std::max(r.y, r.y + r.height) * unitsToPixelsY);
    for (double v : {x0, x1, y0, y1}) {
        // Rejects NaN and infinity, which cannot be cast to int. With each edge within a quarter
        // of INT_MAX, a width is at most half of it, so the int sums in clip and draw cannot
        // overflow.
        if (!std::isfinite(v) || std::fabs(v) > INT_MAX / 4) return std::nullopt;
    }
    return PixelRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                     static_cast<int>(y1 - y0)};
}

// A rectangle wholly outside comes back with a negative size: x 120 and width 10 against a width
// of 100 gives x0 120, x1 100 and width -20, which empty() reports.
PixelRect clip(const PixelRect& r, int width, int height) {
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.width, width), y1 = std::min(r.y + r.height, height);
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// A 200-pixel raster shown as 100 units gives 2. A size of zero or less gives scale 0, which
// collapses finite rectangles to nothing instead of dividing by zero.
double pixelsPerUnit(int pixels, double units) {
    return units > 0 ? pixels / units : 0.0;
}

// Porter-Duff source-over on straight (not premultiplied) alpha.
void sourceOver(const cv::Mat& src, cv::Mat& dst) {
    for (int y = 0; y < src.rows; ++y) {
        const std::uint8_t* s = src.ptr<std::uint8_t>(y);
        std::uint8_t* d = dst.ptr<std::uint8_t>(y);
        for (int x = 0; x < src.cols; ++x, s += 4, d += 4) {
            const float sa = s[3] / 255.0f, da = d[3] / 255.0f;
            const float outA = sa + da * (1.0f - sa);
            for (int c = 0; c < 3; ++c) {
                // The weighted sum is divided by the resulting alpha because colours are stored
                // unmultiplied. Colour 200 at alpha 128 over opaque 100 gives about 200 * 0.502 +
                // 100 * 0.498 = 150. Where both pixels are fully transparent the divisor is 0, so
                // the colour is set to 0.
                const float v = outA > 0 ? (s[c] * sa + d[c] * da * (1.0f - sa)) / outA : 0.0f;
                d[c] = cv::saturate_cast<std::uint8_t>(v);
            }
            d[3] = cv::saturate_cast<std::uint8_t>(outA * 255.0f);
        }
    }
}

}  // namespace

// Takes over the buffer without copying it; rows must be packed at width * 4 bytes. A buffer that
// is too short or a side that is not positive gives an empty raster, while surplus bytes are
// accepted. The pixels are const from here on, so changing an image means building a new raster,
// as draw does.
RasterImage RasterImage::adoptBgra(int width, int height, std::vector<std::uint8_t> bgra) {
    RasterImage raster;
    if (width <= 0 || height <= 0 ||
        bgra.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return raster;
    }
    raster.width_ = width;
    raster.height_ = height;
    raster.pixels_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bgra));
    return raster;
}

// Copies the pixels, so the caller may free them afterwards. Padded rows are fine, but a row
// length below width * 4 is refused because reading would run past each row.
std::optional<RasterImage> RasterImage::fromPixels(const void* pixels, int width, int height,
                                                   std::size_t bytesPerRow, PixelOrder order) {
    if (pixels == nullptr || width <= 0 || height <= 0 ||
        bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return std::nullopt;
    }
    cv::Mat source(height, width, CV_8UC4, const_cast<void*>(pixels), bytesPerRow);
    if (order == PixelOrder::BGRA) return rasterFromMat(source);
    cv::Mat bgra;
    cv::cvtColor(source, bgra, cv::COLOR_RGBA2BGRA);
    return rasterFromMat(bgra);
}

Rgba RasterImage::pixelAt(int x, int y) const {
    if (empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
    // The cast comes first so that the offset is computed in size_t and cannot overflow int on
    // large rasters.
    const std::uint8_t* p = bgraData() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return Rgba{p[2], p[1], p[0], p[3]};
}

std::optional<Image> Image::decode(const std::uint8_t* bytes, std::size_t length) {
    try {
        const std::optional<DecodedPixels> pixels = decodePixels(bytes, length);
        if (!pixels) return std::nullopt;
        const RasterImage raster = rasterFromDecoded(*pixels);
        // A decoded image gets one unit per pixel; fromRaster lets other callers choose a
        // different scale.
        return fromRaster(raster, Size{double(raster.width()), double(raster.height())});
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The size is in the caller's units and need not match the pixel count; their ratio is the scale
// that rasterImage and draw apply to rectangles.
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
    // Tested as doubles before the casts, since NaN fails every comparison and huge values would
    // not fit an int. A refused size, such as a width of 0.4 that rounds to 0, still gives an
    // image marked valid, but without a raster, and draw then does nothing.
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
    // Asking for the whole image returns the stored raster itself and skips the pixel copy.
    if (r.x == 0 && r.y == 0 && r.width == raster_.width() && r.height == raster_.height()) {
        return raster_;
    }
    return rasterFromMat(viewOf(raster_)(cv::Rect(r.x, r.y, r.width, r.height)));
}

// Both rectangles are mapped with the scale of their own image, then the source part is stretched
// to the full destination size and only the visible piece is composited. Clipping after the
// stretch keeps the scale right for a destination that hangs over the canvas edge.
void Image::draw(const Image& source, const Rect& fromRect, const Rect& toRect,
                 Compositing compositing, Interpolation interpolation) {
    if (raster_.empty() || source.raster_.empty()) return;
    const auto from = toPixels(fromRect, pixelsPerUnit(source.raster_.width(), source.size_.width),
                               pixelsPerUnit(source.raster_.height(), source.size_.height));
    const auto to = toPixels(toRect, pixelsPerUnit(raster_.width(), size_.width),
                             pixelsPerUnit(raster_.height(), size_.height));
    if (!from || !to || to->empty()) return;
    const PixelRect src = clip(*from, source.raster_.width(), source.raster_.height());
    const PixelRect visible = clip(*to, raster_.width(), raster_.height());
    if (src.empty() || visible.empty()) return;

    cv::Mat stretched;
    cv::resize(viewOf(source.raster_)(cv::Rect(src.x, src.y, src.width, src.height)), stretched,
               cv::Size(to->width, to->height), 0, 0,
               interpolation == Interpolation::High ? cv::INTER_CUBIC : cv::INTER_LINEAR);
    // Position of the visible piece inside the stretched image: a destination starting at x -5 is
    // visible from 0, so its first 5 columns are skipped.
    const cv::Mat part =
        stretched(cv::Rect(visible.x - to->x, visible.y - to->y, visible.width, visible.height));

    // Works on a copy because the current pixels may be shared with other rasters, and because the
    // source may be this same image.
    cv::Mat canvas = viewOf(raster_).clone();
    cv::Mat target = canvas(cv::Rect(visible.x, visible.y, visible.width, visible.height));
    if (compositing == Compositing::Copy) {
        // Target already has the right size and type, so the copy lands in the canvas; alpha is
        // replaced along with colour.
        part.copyTo(target);
    } else {
        sourceOver(part, target);
    }
    raster_ = rasterFromMat(canvas);
}

}  // namespace framescout::platform
