// OpenCV's image codecs: encoders for fixtures and the reference decoder of the tests.

#include "imaging/image_codecs_opencv.h"

#include <climits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace framescout::platform {
namespace {

// Moves images between RasterImage and encoded files through OpenCV's codecs. The encoders refuse
// an empty raster, wrap its pixels in a Mat header without copying them, and pass that to one
// helper that turns an OpenCV exception into an empty result. Decoding goes the other way:
// imdecode's output is brought to 8-bit BGRA and then copied into a raster, so the result does not
// depend on the local Mats.
cv::Mat viewOf(const RasterImage& raster) {
    return cv::Mat(raster.height(), raster.width(), CV_8UC4,
                   const_cast<std::uint8_t*>(raster.bgraData()));
}

std::vector<std::uint8_t> encoded(const char* extension, const cv::Mat& image,
                                  const std::vector<int>& parameters = {}) {
    std::vector<std::uint8_t> out;
    try {
        cv::imencode(extension, image, out, parameters);
    } catch (const cv::Exception&) {
        // Drops whatever was written before the throw, so callers can take an empty vector as the
        // sign of failure.
        out.clear();
    }
    return out;
}

std::optional<cv::Mat> toBgra8(const cv::Mat& decoded) {
    cv::Mat eight = decoded;
    if (decoded.depth() == CV_16U) {
        // 257 is 65535 / 255, so both ends of the range map exactly: 65535 gives 255 and 0 gives
        // 0.
        decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
    } else if (decoded.depth() == CV_32F) {
        // Float samples are taken as 0 to 1; convertTo saturates, so 1.5 becomes 255 and -0.2
        // becomes 0.
        decoded.convertTo(eight, CV_8U, 255.0);
    } else if (decoded.depth() != CV_8U) {
        return std::nullopt;
    }
    cv::Mat bgra;
    switch (eight.channels()) {
        case 1:
            cv::cvtColor(eight, bgra, cv::COLOR_GRAY2BGRA);
            return bgra;
        case 3:
            cv::cvtColor(eight, bgra, cv::COLOR_BGR2BGRA);
            return bgra;
        case 4:
            return eight;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<std::uint8_t> encodePng(const RasterImage& raster) {
    if (raster.empty()) return {};
    return encoded(".png", viewOf(raster));
}

std::vector<std::uint8_t> encodeJpeg(const RasterImage& raster, int quality) {
    if (raster.empty()) return {};
    cv::Mat bgr;
    // Alpha is discarded, not blended: a fully transparent pixel is encoded with its stored
    // colour.
    cv::cvtColor(viewOf(raster), bgr, cv::COLOR_BGRA2BGR);
    return encoded(".jpg", bgr, {cv::IMWRITE_JPEG_QUALITY, quality});
}

std::vector<std::uint8_t> encodeImage(const RasterImage& raster, const char* extension) {
    if (raster.empty() || extension == nullptr) return {};
    return encoded(extension, viewOf(raster));
}

std::optional<RasterImage> decodeWithOpenCvCodecs(const std::uint8_t* bytes, std::size_t length) {
    // The byte count becomes a Mat's column count, which is an int, so a longer buffer cannot be
    // described.
    if (bytes == nullptr || length == 0 || length > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    try {
        const cv::Mat encodedBytes(1, static_cast<int>(length), CV_8UC1,
                                   const_cast<std::uint8_t*>(bytes));
        const cv::Mat decoded = cv::imdecode(encodedBytes, cv::IMREAD_UNCHANGED);
        if (decoded.empty() || decoded.dims != 2) return std::nullopt;
        const std::optional<cv::Mat> bgra = toBgra8(decoded);
        if (!bgra) return std::nullopt;
        // The row step is passed along because Mat rows may be padded; fromPixels copies before
        // the Mat releases its buffer.
        return RasterImage::fromPixels(bgra->data, bgra->cols, bgra->rows, bgra->step,
                                       PixelOrder::BGRA);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

}  // namespace framescout::platform
