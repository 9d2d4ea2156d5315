// WebP through libwebp: BGRA when the file has alpha, BGR otherwise, written straight into the
// pixel storage. Animations are not read.

#include <webp/decode.h>

#include <cstring>

#include "imaging/pixel_decoders.h"
#include "system/page_memory.h"

namespace framescout::platform {

// Twelve bytes cover the RIFF container's head: the tag, a 4-byte size that is not compared here,
// and the form name at offset 8.
std::optional<DecodedPixels> decodeWebp(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WEBP", 4) != 0) {
        return std::nullopt;
    }
    WebPBitstreamFeatures features;
    // The header alone settles size, alpha and animation, so unsuitable files are turned away
    // before storage is requested.
    if (WebPGetFeatures(bytes, length, &features) != VP8_STATUS_OK || features.has_animation ||
        features.width <= 0 || features.height <= 0 ||
        std::uint64_t(features.width) * std::uint64_t(features.height) > kMaxFastDecodePixels) {
        return std::nullopt;
    }
    const bool alpha = features.has_alpha != 0;
    // Rows are packed without padding: 100 pixels take 400 bytes with alpha and 300 without.
    const std::size_t stride = std::size_t(features.width) * (alpha ? 4 : 3);
    const std::size_t size = stride * std::size_t(features.height);
    std::shared_ptr<std::uint8_t[]> pixels = sharedBytes(size);
    if (!pixels) return std::nullopt;
    // WebP sides are at most 16383 pixels, so a stride is at most 65532 and fits an int.
    const int strideInt = static_cast<int>(stride);
    // Both calls get the buffer's size and return null on failure; the branch must agree with the
    // channel order reported below.
    const std::uint8_t* written =
        alpha ? WebPDecodeBGRAInto(bytes, length, pixels.get(), size, strideInt)
              : WebPDecodeBGRInto(bytes, length, pixels.get(), size, strideInt);
    if (written == nullptr) return std::nullopt;
    return DecodedPixels(features.width, features.height,
                         alpha ? ChannelOrder::BGRA : ChannelOrder::BGR, stride, std::move(pixels),
                         0);
}

}  // namespace framescout::platform
