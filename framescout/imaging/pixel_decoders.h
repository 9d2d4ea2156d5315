#pragma once
// Platform layer (internal): the decoders behind decodePixels. The two for the files that
// arrive most take only files they fully understand and validate, and answer none for anything
// else (other kinds, damaged data, rare variants), which then goes to the image codecs so that
// they alone decide about it.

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

// Any format the image codecs read, delivered as BGR or BGRA; none when they read no image.
std::optional<DecodedPixels> decodeWithCodecs(const std::uint8_t* bytes, std::size_t length);

// Decoders refuse images larger than this rather than allocating for them; decodePixels has
// already held the header to the same budget.
constexpr std::uint64_t kMaxFastDecodePixels = kMaxDecodedPixels;

}  // namespace framescout::platform
