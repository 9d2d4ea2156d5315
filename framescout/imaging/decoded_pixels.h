#pragma once
// Platform layer: decoded pixels in the layout their decoder wrote them, for the stages that
// read them next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "imaging/work_threads.h"

namespace framescout::platform {

// BGRX: four bytes a pixel, the fourth unused (opaque), as a window capture arrives.
enum class ChannelOrder { RGB, BGR, RGBA, BGRA, BGRX };

constexpr int channelCount(ChannelOrder order) {
    return order == ChannelOrder::RGB || order == ChannelOrder::BGR ? 3 : 4;
}

constexpr bool hasAlpha(ChannelOrder order) {
    return order == ChannelOrder::RGBA || order == ChannelOrder::BGRA;
}

// 8 bits per channel, channels interleaved, rows `stride` bytes apart. Immutable; copies share
// the storage.
class DecodedPixels {
 public:
    DecodedPixels() = default;
    DecodedPixels(int width, int height, ChannelOrder order, std::size_t stride,
                  std::shared_ptr<const std::uint8_t[]> storage, std::size_t offset)
        : width_(width),
          height_(height),
          order_(order),
          stride_(stride),
          storage_(std::move(storage)),
          offset_(offset) {}

    int width() const { return width_; }
    int height() const { return height_; }
    ChannelOrder order() const { return order_; }
    std::size_t stride() const { return stride_; }
    bool empty() const { return width_ <= 0 || height_ <= 0 || !storage_; }
    const std::uint8_t* data() const { return storage_ ? storage_.get() + offset_ : nullptr; }
    const std::uint8_t* row(int y) const { return data() + static_cast<std::size_t>(y) * stride_; }

 private:
    int width_ = 0;
    int height_ = 0;
    ChannelOrder order_ = ChannelOrder::RGB;
    std::size_t stride_ = 0;
    std::shared_ptr<const std::uint8_t[]> storage_;
    std::size_t offset_ = 0;
};

// PNG, JPEG, WebP, BMP and TIFF; none when the bytes are no such image or the image is above the
// pixel budget (kMaxDecodedPixels in imaging/encoded_image_size.h). Common PNG and JPEG files go
// through their own fast decoders, the rest through one decoder per format (libpng,
// libjpeg-turbo, libwebp, libtiff, our BMP reader). The pixels do not depend on the threads.
std::optional<DecodedPixels> decodePixels(const std::uint8_t* bytes, std::size_t length,
                                          WorkThreads threads = WorkThreads::One);

}  // namespace framescout::platform
