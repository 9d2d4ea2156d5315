// Decoding through OpenCV's image codecs, for every file the common PNG and JPEG decoders pass
// on. Colour arrives as BGR or BGRA, OpenCV's own orders; grey, 16-bit and float images are
// brought to BGRA.

#include <climits>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/eight_bit_colour_opencv.h"
#include "system/page_memory.h"
#include "imaging/pixel_decoders.h"

namespace framescout::platform {
namespace {

DecodedPixels adopt(const cv::Mat& colour) {
    const std::size_t stride = colour.cols * colour.elemSize();
    std::shared_ptr<std::uint8_t[]> storage = sharedBytes(stride * colour.rows);
    if (!storage) throw std::bad_alloc();
    cv::Mat target(colour.rows, colour.cols, colour.type(), storage.get(), stride);
    colour.copyTo(target);
    return DecodedPixels(colour.cols, colour.rows,
                         colour.channels() == 3 ? ChannelOrder::BGR : ChannelOrder::BGRA, stride,
                         std::move(storage), 0);
}

}  // namespace

std::optional<DecodedPixels> decodeWithCodecs(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0 || length > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    try {
        const cv::Mat encoded(1, static_cast<int>(length), CV_8UC1,
                              const_cast<std::uint8_t*>(bytes));
        const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
        if (decoded.empty() || decoded.dims != 2) return std::nullopt;
        auto colour = toEightBitColour(decoded);
        if (!colour) return std::nullopt;
        return adopt(*colour);
    } catch (const cv::Exception&) {
        return std::nullopt;  // damaged data that the codec gave up on
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a header that claims more pixels than memory holds
    }
}

}  // namespace framescout::platform
