// JPEG over libjpeg-turbo's own API: the same library and settings that the image codecs use,
// minus their copies, writing RGB rows straight into the pixel storage. With a second thread
// to spare, a baseline file is decoded in two bands of rows at once.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <jpeglib.h>

#include "system/page_memory.h"
#include "imaging/pixel_decoders.h"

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

struct Header {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int bandRows = 0;  // output rows per row of MCUs
    bool progressive = false;
};

struct Band {
    JDIMENSION from;
    JDIMENSION to;
};

void prepare(jpeg_decompress_struct& info, ErrorManager& errors, const std::uint8_t* bytes,
             std::size_t length) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.warned = false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
}

// Plain C from setjmp on, here and in decodeBand: nothing with a destructor may live across the
// jump. False when the file is not one decoded here.
bool readHeader(const std::uint8_t* bytes, std::size_t length, Header* header) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    prepare(info, errors, bytes, length);
    const bool common = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && isCommonColour(info) &&
                        std::uint64_t{info.image_width} * info.image_height <= kMaxFastDecodePixels;
    *header = Header{info.image_width, info.image_height, info.max_v_samp_factor * DCTSIZE,
                     info.progressive_mode != 0};
    jpeg_destroy_decompress(&info);
    return common && !errors.warned;
}

// Output rows [from, to) into `pixels` (the storage of row 0, rows `stride` apart). The rows
// above `from` are entropy-decoded only, as the data is one sequence; the band that reaches
// the last row also reads the file to its end. False on an error or a warning.
bool decodeBand(const std::uint8_t* bytes, std::size_t length, const Header& header, Band band,
                std::uint8_t* pixels, std::size_t stride) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    prepare(info, errors, bytes, length);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width != header.width || info.output_height != header.height ||
        (band.from > 0 && jpeg_skip_scanlines(&info, band.from) != band.from)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < band.to) {
        JSAMPROW rows[4];
        const JDIMENSION count = std::min<JDIMENSION>(4, band.to - info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = pixels + stride * (info.output_scanline + i);
        }
        jpeg_read_scanlines(&info, rows, count);
    }
    if (band.to == info.output_height) {
        jpeg_finish_decompress(&info);
    } else {
        jpeg_abort_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return !errors.warned;
}

// The upper band's share when a second thread decodes the lower one: that thread must also
// entropy-decode everything above its band (about two thirds of the work per row), so the
// bands end together at about this split.
constexpr double kUpperShare = 0.72;
// Smaller images are not worth a thread.
constexpr JDIMENSION kLeastRowsToSplit = 128;

JDIMENSION splitRow(const Header& h) {
    const JDIMENSION band = static_cast<JDIMENSION>(h.bandRows);
    const auto rows = static_cast<JDIMENSION>(h.height * kUpperShare);
    return std::clamp<JDIMENSION>(rows / band * band, band, h.height - band);
}

bool decodeAll(const std::uint8_t* bytes, std::size_t length, const Header& header,
               WorkThreads threads, std::uint8_t* pixels, std::size_t stride) {
    const bool split = threads == WorkThreads::Two && !header.progressive &&
                       header.height >= kLeastRowsToSplit && header.bandRows > 0;
    if (!split) return decodeBand(bytes, length, header, {0, header.height}, pixels, stride);
    const JDIMENSION middle = splitRow(header);
    bool lowerDone = false;
    std::thread lower;
    try {
        lower = std::thread([&] {
            lowerDone = decodeBand(bytes, length, header, {middle, header.height}, pixels, stride);
        });
    } catch (const std::system_error&) {
        return decodeBand(bytes, length, header, {0, header.height}, pixels, stride);
    }
    const bool upperDone = decodeBand(bytes, length, header, {0, middle}, pixels, stride);
    lower.join();
    return upperDone && lowerDone;
}

}  // namespace

std::optional<DecodedPixels> decodeCommonJpeg(const std::uint8_t* bytes, std::size_t length,
                                              WorkThreads threads) {
    if (bytes == nullptr || length < sizeof kSignature ||
        std::memcmp(bytes, kSignature, sizeof kSignature) != 0) {
        return std::nullopt;
    }
    Header header;
    if (!readHeader(bytes, length, &header)) return std::nullopt;
    const std::size_t stride = std::size_t{header.width} * 3;
    std::shared_ptr<std::uint8_t[]> pixels = sharedBytes(stride * header.height);
    if (!pixels || !decodeAll(bytes, length, header, threads, pixels.get(), stride)) {
        return std::nullopt;
    }
    return DecodedPixels(static_cast<int>(header.width), static_cast<int>(header.height),
                         ChannelOrder::RGB, stride, std::move(pixels), 0);
}

}  // namespace framescout::platform
