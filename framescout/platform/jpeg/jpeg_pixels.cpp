// JPEG over libjpeg-turbo's own API: the same library and settings that the image codecs use,
// minus their copies, writing RGB rows straight into the pixel storage.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "platform/pixel_decoders.h"
#include "platform/pixel_storage.h"

namespace framescout::platform {
namespace {

constexpr std::uint8_t kSignature[3] = {0xFF, 0xD8, 0xFF};

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// libjpeg goes on after a warning (data cut short, a bad marker); such files go to the codecs
// so that the one library path decides what they look like.
void onMessage(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<ErrorManager*>(info->err)->warned = true;
}

bool isCommonColour(const jpeg_decompress_struct& info) {
    return info.num_components == 3 &&
           (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB);
}

// Plain C from setjmp on: nothing with a destructor may live across the jump; the storage is
// the caller's. False when the file is not decoded here.
bool decodeRows(const std::uint8_t* bytes, std::size_t length, int* width, int* height,
                std::shared_ptr<std::uint8_t[]>* storage) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.warned = false;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !isCommonColour(info) ||
        std::uint64_t{info.image_width} * info.image_height > kMaxFastDecodePixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGB;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t{info.output_width} * 3;
    *storage = pixelStorage(stride * info.output_height);
    std::uint8_t* const pixels = storage->get();
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[4];
        for (int i = 0; i < 4; ++i) {
            const JDIMENSION y = info.output_scanline + static_cast<JDIMENSION>(i);
            rows[i] = pixels + stride * (y < info.output_height ? y : info.output_height - 1);
        }
        jpeg_read_scanlines(&info, rows, 4);
    }
    jpeg_finish_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    jpeg_destroy_decompress(&info);
    return !errors.warned;
}

}  // namespace

std::optional<DecodedPixels> decodeCommonJpeg(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < sizeof kSignature ||
        std::memcmp(bytes, kSignature, sizeof kSignature) != 0) {
        return std::nullopt;
    }
    int width = 0, height = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    if (!decodeRows(bytes, length, &width, &height, &pixels)) return std::nullopt;
    return DecodedPixels(width, height, ChannelOrder::RGB, static_cast<std::size_t>(width) * 3,
                         std::move(pixels), 0);
}

}  // namespace framescout::platform
