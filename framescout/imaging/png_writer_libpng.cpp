// PNG writing through libpng's simplified API, which needs no error jumps of ours.
#include <png.h>

#include <cstdint>

#include "imaging/png_writer.h"

namespace framescout::platform {

std::optional<std::vector<std::uint8_t>> encodeBgrPng(const std::uint8_t* pixels, int width,
                                                      int height, std::size_t stride) {
    if (pixels == nullptr || width <= 0 || height <= 0) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGR;
    // For 8-bit pixels the row step is counted in bytes.
    if (stride < static_cast<std::size_t>(width) * 3 || stride > INT32_MAX) return std::nullopt;
    const auto rowStride = static_cast<png_int_32>(stride);
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, rowStride, nullptr))
        return std::nullopt;
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels, rowStride, nullptr)) {
        return std::nullopt;
    }
    png.resize(size);
    return png;
}

}  // namespace framescout::platform
