/*
 * Tries the PNG reader, then the JPEG reader; what both decline goes to the codecs, whose answer
 * is final.
 */
#include "platform/decoded_pixels.h"

#include "platform/pixel_decoders.h"

namespace framescout::platform {

std::optional<DecodedPixels> decodePixels(const std::uint8_t* bytes, std::size_t length) {
    if (auto png = decodeCommonPng(bytes, length)) return png;
    if (auto jpeg = decodeCommonJpeg(bytes, length)) return jpeg;
    return decodeWithCodecs(bytes, length);
}

}  // namespace framescout::platform
