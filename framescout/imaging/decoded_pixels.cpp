#include "imaging/decoded_pixels.h"

#include "imaging/encoded_image_size.h"
#include "imaging/pixel_decoders.h"

namespace framescout::platform {

std::optional<DecodedPixels> decodePixels(const std::uint8_t* bytes, std::size_t length,
                                          WorkThreads threads) {
    // Refused from the header alone, before any decoder allocates for the pixels it states.
    if (!withinDecodeBudget(bytes, length)) return std::nullopt;
    if (auto png = decodeCommonPng(bytes, length)) return png;
    if (auto jpeg = decodeCommonJpeg(bytes, length, threads)) return jpeg;
    return decodeWithCodecs(bytes, length);
}

}  // namespace framescout::platform
