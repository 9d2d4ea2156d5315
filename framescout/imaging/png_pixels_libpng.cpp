// PNG through libpng for every file the libdeflate reader passes on: interlaced, palette, grey,
// 16-bit, with a transparency chunk, or damaged. The transformations are the ones that give
// 8-bit colour in the layouts the rest of the image path reads: grey becomes BGRA (alpha 255,
// a grey transparency chunk ignored), palette and RGB become BGR, or BGRA when the file has
// alpha or a colour transparency chunk, and 16-bit samples are rounded to 8 bits.

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "imaging/pixel_decoders.h"
#include "system/page_memory.h"

namespace framescout::platform {
namespace {

struct Source {
    const std::uint8_t* bytes;
    std::size_t length;
    std::size_t at;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->length - source->at) png_error(png, "PNG input buffer is incomplete");
    std::memcpy(out, source->bytes + source->at, count);
    source->at += count;
}

// Warnings (a damaged ancillary chunk, extra data) do not stop the decode and are not printed
// into the host's standard error.
void ignoreWarning(png_structp, png_const_charp) {}

// An error ends the decode without a line on standard error either.
[[noreturn]] void stopOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

struct Layout {
    ChannelOrder order = ChannelOrder::BGR;
    bool grey = false;
    bool sixteen = false;
};

// The output layout from the header, and the transformations that give it.
Layout prepareTransforms(png_structp png, png_infop info) {
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    Layout layout;
    layout.sixteen = depth == 16;
    const bool colourTransparency =
        (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE) &&
        png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || colourTransparency;
    layout.grey = colour == PNG_COLOR_TYPE_GRAY;
    layout.order = alpha ? ChannelOrder::BGRA : ChannelOrder::BGR;
    if (layout.grey) {
        // Grey without alpha stays one channel; a grey transparency chunk is dropped.
        png_set_strip_alpha(png);
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    } else {
        if (alpha) {
            png_set_tRNS_to_alpha(png);
        } else {
            png_set_strip_alpha(png);
        }
        if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if ((colour & PNG_COLOR_MASK_COLOR) != 0) {
            png_set_bgr(png);
        } else {
            png_set_gray_to_rgb(png);  // grey with alpha
        }
    }
    // 16-bit samples are read whole, most significant byte first, and rounded below.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return layout;
}

// A 16-bit sample to 8 bits, rounded to nearest: v / 257 rounded is (v + 128) / 257.
std::uint8_t roundTo8(const std::uint8_t* bigEndian) {
    const unsigned v = unsigned{bigEndian[0]} << 8 | bigEndian[1];
    return static_cast<std::uint8_t>((v + 128) / 257);
}

struct Decoded {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    Layout layout;
    std::size_t rowBytes = 0;
};

// Plain C from setjmp on: nothing with a destructor may live across the jump. Rows go into
// `rows`, allocated once the header is known.
bool readPng(png_structp png, png_infop info, Decoded* out, std::vector<png_bytep>* rowPointers,
             std::shared_ptr<std::uint8_t[]>* storage) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    if (out->width == 0 || out->height == 0 ||
        std::uint64_t{out->width} * out->height > kMaxFastDecodePixels) {
        return false;
    }
    out->layout = prepareTransforms(png, info);
    out->rowBytes = png_get_rowbytes(png, info);
    *storage = sharedBytes(out->rowBytes * out->height);
    if (!*storage) return false;
    rowPointers->resize(out->height);
    for (png_uint_32 y = 0; y < out->height; ++y) {
        (*rowPointers)[y] = storage->get() + out->rowBytes * y;
    }
    png_read_image(png, rowPointers->data());
    png_read_end(png, nullptr);
    return true;
}

// The decoded rows as 8-bit BGR or BGRA; grey is spread to BGRA with alpha 255.
std::optional<DecodedPixels> toEightBitColour(const Decoded& d,
                                              const std::shared_ptr<std::uint8_t[]>& raw) {
    const int sampleBytes = d.layout.sixteen ? 2 : 1;
    const int inChannels = d.layout.grey ? 1 : channelCount(d.layout.order);
    if (!d.layout.sixteen && !d.layout.grey) {
        return DecodedPixels(static_cast<int>(d.width), static_cast<int>(d.height), d.layout.order,
                             d.rowBytes, raw, 0);
    }
    const ChannelOrder order = d.layout.grey ? ChannelOrder::BGRA : d.layout.order;
    const int outChannels = channelCount(order);
    const std::size_t stride = std::size_t{d.width} * outChannels;
    std::shared_ptr<std::uint8_t[]> pixels = sharedBytes(stride * d.height);
    if (!pixels) return std::nullopt;
    for (png_uint_32 y = 0; y < d.height; ++y) {
        const std::uint8_t* in = raw.get() + d.rowBytes * y;
        std::uint8_t* out = pixels.get() + stride * y;
        for (png_uint_32 x = 0; x < d.width; ++x) {
            const std::uint8_t* sample = in + std::size_t{x} * inChannels * sampleBytes;
            std::uint8_t* target = out + std::size_t{x} * outChannels;
            for (int c = 0; c < inChannels; ++c) {
                const std::uint8_t* s = sample + c * sampleBytes;
                target[c] = d.layout.sixteen ? roundTo8(s) : *s;
            }
            if (d.layout.grey) {
                target[1] = target[2] = target[0];
                target[3] = 255;
            }
        }
    }
    return DecodedPixels(static_cast<int>(d.width), static_cast<int>(d.height), order, stride,
                         std::move(pixels), 0);
}

}  // namespace

std::optional<DecodedPixels> decodeAnyPng(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 8 || png_sig_cmp(bytes, 0, 8) != 0) return std::nullopt;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    Source source{bytes, length, 0};
    png_set_read_fn(png, &source, readFromMemory);
    Decoded decoded;
    std::vector<png_bytep> rows;
    std::shared_ptr<std::uint8_t[]> raw;
    const bool ok = readPng(png, info, &decoded, &rows, &raw);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) return std::nullopt;
    return toEightBitColour(decoded, raw);
}

}  // namespace framescout::platform
