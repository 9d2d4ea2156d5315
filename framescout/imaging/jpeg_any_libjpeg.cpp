// JPEG files the common reader passes on (grey, CMYK, cut short or with damaged data), through
// libjpeg-turbo as the image codecs read them: damaged data is decoded as far as the library
// goes; where the data ends early, every row after the last whole one repeats it (the reader
// stops at the end of the bytes instead of inventing an end marker), and only a fatal error
// gives none. Grey becomes BGRA with alpha 255, colour BGR, CMYK BGR through its ink amounts.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "imaging/pixel_decoders.h"
#include "system/page_memory.h"

namespace framescout::platform {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings are not printed into the host's standard error.
void onMessage(j_common_ptr, int) {}

// The bytes in one piece; at their end the library is told to wait for more, which never come,
// so a read past the end returns no rows.
void startSource(j_decompress_ptr) {}
boolean noMoreData(j_decompress_ptr) {
    return FALSE;
}
void skipData(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    const std::size_t n = count <= 0 ? 0 : static_cast<std::size_t>(count);
    const std::size_t skipped = std::min(n, source->bytes_in_buffer);
    source->next_input_byte += skipped;
    source->bytes_in_buffer -= skipped;
}
void endSource(j_decompress_ptr) {}

struct Output {
    std::shared_ptr<std::uint8_t[]> pixels;
    std::vector<std::uint8_t> row;  // the last row read, before it is spread
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    ChannelOrder order = ChannelOrder::BGR;
    std::size_t stride = 0;
    bool rowsDone = false;  // every row written: what the end of the file says no longer counts
};

void cmykToBgr(const std::uint8_t* cmyk, JDIMENSION width, std::uint8_t* bgr) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[2] = static_cast<std::uint8_t>(k - ((255 - cmyk[0]) * k >> 8));
        bgr[1] = static_cast<std::uint8_t>(k - ((255 - cmyk[1]) * k >> 8));
        bgr[0] = static_cast<std::uint8_t>(k - ((255 - cmyk[2]) * k >> 8));
    }
}

void greyToBgra(const std::uint8_t* grey, JDIMENSION width, std::uint8_t* bgra) {
    for (JDIMENSION x = 0; x < width; ++x, bgra += 4) {
        bgra[0] = bgra[1] = bgra[2] = grey[x];
        bgra[3] = 255;
    }
}

// Plain C from setjmp on: nothing with a destructor may live across the jump; the storage is
// in `out`, which the caller owns.
bool decodeInto(const std::uint8_t* bytes, std::size_t length, Output* out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return out->rowsDone;
    }
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    jpeg_create_decompress(&info);
    jpeg_source_mgr source;
    source.next_input_byte = bytes;
    source.bytes_in_buffer = length;
    source.init_source = startSource;
    source.fill_input_buffer = noMoreData;
    source.skip_input_data = skipData;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = endSource;
    info.src = &source;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.num_components == 4;
    const bool grey = info.num_components == 1;
    info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    if (std::uint64_t{info.image_width} * info.image_height > kMaxFastDecodePixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (!jpeg_start_decompress(&info)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out->width = info.output_width;
    out->height = info.output_height;
    out->order = grey ? ChannelOrder::BGRA : ChannelOrder::BGR;
    out->stride = std::size_t{out->width} * channelCount(out->order);
    out->pixels = sharedBytes(out->stride * out->height);
    if (!out->pixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out->row.assign(std::size_t{out->width} * (cmyk ? 4 : grey ? 1 : 3), 0);
    JSAMPROW row = out->row.data();
    for (JDIMENSION y = 0; y < out->height; ++y) {
        std::uint8_t* target = out->pixels.get() + out->stride * y;
        jpeg_read_scanlines(&info, &row, 1);  // none once the data has run out
        if (cmyk) {
            cmykToBgr(row, out->width, target);
        } else if (grey) {
            greyToBgra(row, out->width, target);
        } else {
            std::memcpy(target, row, out->row.size());
        }
    }
    out->rowsDone = true;
    // Rows the data did not reach were never read: the library refuses to finish then.
    if (info.output_scanline == info.output_height) {
        jpeg_finish_decompress(&info);
    } else {
        jpeg_abort_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::optional<DecodedPixels> decodeAnyJpeg(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return std::nullopt;
    }
    Output out;
    if (!decodeInto(bytes, length, &out) || out.width == 0 || out.height == 0) return std::nullopt;
    return DecodedPixels(static_cast<int>(out.width), static_cast<int>(out.height), out.order,
                         out.stride, std::move(out.pixels), 0);
}

}  // namespace framescout::platform
