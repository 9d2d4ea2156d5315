#pragma once
// Platform layer (internal): the decoders behind decodePixels. The two for the files that
// arrive most take only files they fully understand and validate, and answer none for anything
// else (rare variants, damaged data), which then goes to the general decoder of its format so
// that it alone decides about it. Each decoder answers none for bytes of another format.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imaging/decoded_pixels.h"
#include "imaging/encoded_image_size.h"

namespace framescout::platform {

// Non-interlaced 8-bit RGB or RGBA PNG without a transparency chunk; decodes to RGB or RGBA.
std::optional<DecodedPixels> decodeCommonPng(const std::uint8_t* bytes, std::size_t length);
// Baseline or progressive colour JPEG (YCbCr or RGB); decodes to RGB.
std::optional<DecodedPixels> decodeCommonJpeg(const std::uint8_t* bytes, std::size_t length,
                                              WorkThreads threads);

// The general decoders, one per format. Colour arrives as BGR, or BGRA when the file has alpha;
// grey as BGRA with alpha 255; deeper samples rounded to 8 bits.
// Any PNG libpng reads: interlaced, palette, grey, 16-bit, transparency chunks.
std::optional<DecodedPixels> decodeAnyPng(const std::uint8_t* bytes, std::size_t length);
// Any JPEG libjpeg-turbo reads (grey, CMYK, damaged data decoded as far as it goes).
std::optional<DecodedPixels> decodeAnyJpeg(const std::uint8_t* bytes, std::size_t length);
// Still WebP images, lossy or lossless.
std::optional<DecodedPixels> decodeWebp(const std::uint8_t* bytes, std::size_t length);
// The first image of a TIFF file.
std::optional<DecodedPixels> decodeTiff(const std::uint8_t* bytes, std::size_t length);
// Uncompressed BMP files.
std::optional<DecodedPixels> decodeBmp(const std::uint8_t* bytes, std::size_t length);

// Decoders refuse images larger than this rather than allocating for them; decodePixels has
// already held the header to the same budget.
constexpr std::uint64_t kMaxFastDecodePixels = kMaxDecodedPixels;

}  // namespace framescout::platform
