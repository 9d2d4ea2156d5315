#include "imaging/decoded_pixels.h"

#include "imaging/encoded_image_size.h"
#include "imaging/pixel_decoders.h"

namespace framescout::platform {

std::optional<DecodedPixels> decodePixels(const std::uint8_t* bytes, std::size_t length,
                                          WorkThreads threads) {
    // Refused from the header alone, before any decoder allocates for the pixels it states.
    if (!withinDecodeBudget(bytes, length)) return std::nullopt;
    // The budget has read the header: the first bytes name the format.
    if (bytes[0] == 0x89) {
        if (auto png = decodeCommonPng(bytes, length)) return png;
        return decodeAnyPng(bytes, length);
    }
    if (bytes[0] == 0xFF) {
        if (auto jpeg = decodeCommonJpeg(bytes, length, threads)) return jpeg;
        return decodeAnyJpeg(bytes, length);
    }
    if (bytes[0] == 'R') return decodeWebp(bytes, length);
    if (bytes[0] == 'B') return decodeBmp(bytes, length);
    return decodeTiff(bytes, length);
}

}  // namespace framescout::platform
