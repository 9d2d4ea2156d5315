// PNG over libdeflate: the IDAT stream is inflated in one call (about twice as fast as zlib's
// streaming inflate) and the scanlines are unfiltered in place, so the pixels stay where the
// inflate put them, one filter byte before every row.

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <vector>

#include "system/page_memory.h"
#include "imaging/pixel_decoders.h"

namespace framescout::platform {
namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourRgba = 6;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool isType(const std::uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
};

std::optional<Header> readHeader(const std::uint8_t* data, std::uint32_t length) {
    if (length != 13) return std::nullopt;
    Header header{bigEndian32(data), bigEndian32(data + 4), 0};
    const std::uint8_t depth = data[8], colour = data[9];
    const bool plain =
        data[10] == 0 && data[11] == 0 && data[12] == 0;  // deflate, adaptive, no interlace
    if (depth != 8 || !plain || (colour != kColourRgb && colour != kColourRgba))
        return std::nullopt;
    header.channels = colour == kColourRgb ? 3 : 4;
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (header.width == 0 || header.height == 0 || pixels > kMaxFastDecodePixels)
        return std::nullopt;
    return header;
}

struct Span {
    const std::uint8_t* data;
    std::size_t length;
};

// The chunks after the signature up to IEND: the header and the image data chunks. Any chunk
// that could change the pixels, a bad CRC or a cut-off chunk makes the file one for the codecs.
struct Chunks {
    Header header;
    std::vector<Span> data;
    std::size_t dataLength = 0;
};

std::optional<Chunks> readChunks(const std::uint8_t* bytes, std::size_t length) {
    Chunks chunks;
    std::size_t pos = sizeof kSignature;
    bool haveHeader = false, inData = false, dataEnded = false;
    while (pos + 12 <= length) {
        const std::uint32_t size = bigEndian32(bytes + pos);
        const std::uint8_t* type = bytes + pos + 4;
        const std::uint8_t* data = type + 4;
        if (size > length - pos - 12) return std::nullopt;
        const std::uint32_t crc = bigEndian32(data + size);
        if (libdeflate_crc32(0, type, size + 4) != crc) return std::nullopt;
        pos += 12 + std::size_t{size};
        if (!haveHeader) {
            if (!isType(type, "IHDR")) return std::nullopt;
            auto header = readHeader(data, size);
            if (!header) return std::nullopt;
            chunks.header = *header;
            haveHeader = true;
            continue;
        }
        if (isType(type, "IDAT")) {
            if (dataEnded) return std::nullopt;
            inData = true;
            chunks.data.push_back({data, size});
            chunks.dataLength += size;
            continue;
        }
        if (inData) dataEnded = true;
        if (isType(type, "IEND")) {
            if (chunks.data.empty()) return std::nullopt;
            return chunks;
        }
        // Ancillary chunks (lower-case first letter) do not change the pixels as the codecs read
        // them, except transparency, which adds an alpha channel.
        const bool ancillary = (type[0] & 0x20) != 0;
        if (!ancillary || isType(type, "tRNS")) return std::nullopt;
    }
    return std::nullopt;
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Undoes one row's filter in place; `up` is the row above, already unfiltered (zeros for the
// first row). False for an unknown filter type.
template <int Bpp>
bool unfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* up, std::size_t n) {
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = Bpp; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < Bpp; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + (up[i] >> 1));
            for (std::size_t i = Bpp; i < n; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - Bpp] + up[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < Bpp; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
            for (std::size_t i = Bpp; i < n; ++i) {
                row[i] =
                    static_cast<std::uint8_t>(row[i] + paeth(row[i - Bpp], up[i], up[i - Bpp]));
            }
            return true;
        default:
            return false;
    }
}

template <int Bpp>
bool unfilter(std::uint8_t* raw, std::size_t stride, std::uint32_t height) {
    const std::size_t n = stride - 1;
    const std::vector<std::uint8_t> zeros(n, 0);
    const std::uint8_t* up = zeros.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* line = raw + y * stride;
        if (!unfilterRow<Bpp>(line[0], line + 1, up, n)) return false;
        up = line + 1;
    }
    return true;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<DecodedPixels> decodeCommonPng(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < sizeof kSignature + 12 ||
        std::memcmp(bytes, kSignature, sizeof kSignature) != 0) {
        return std::nullopt;
    }
    const auto chunks = readChunks(bytes, length);
    if (!chunks) return std::nullopt;
    const Header& h = chunks->header;
    const std::size_t stride = 1 + std::size_t{h.width} * h.channels;
    const std::size_t size = stride * h.height;

    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
        libdeflate_alloc_decompressor());
    std::shared_ptr<std::uint8_t[]> raw = sharedBytes(size);
    if (!inflater || !raw) return std::nullopt;
    // The one-call inflate wants the stream in one piece: data split over chunks is joined.
    std::shared_ptr<std::uint8_t[]> joined;
    const std::uint8_t* stream = chunks->data.front().data;
    if (chunks->data.size() > 1) {
        joined = sharedBytes(chunks->dataLength);
        if (!joined) return std::nullopt;
        std::size_t at = 0;
        for (const Span& span : chunks->data) {
            std::memcpy(joined.get() + at, span.data, span.length);
            at += span.length;
        }
        stream = joined.get();
    }
    // Exactly the image's bytes: a stream that is longer or shorter is damaged.
    if (libdeflate_zlib_decompress(inflater.get(), stream, chunks->dataLength, raw.get(), size,
                                   nullptr) != LIBDEFLATE_SUCCESS) {
        return std::nullopt;
    }
    joined.reset();
    const bool ok = h.channels == 3 ? unfilter<3>(raw.get(), stride, h.height)
                                    : unfilter<4>(raw.get(), stride, h.height);
    if (!ok) return std::nullopt;
    return DecodedPixels(static_cast<int>(h.width), static_cast<int>(h.height),
                         h.channels == 3 ? ChannelOrder::RGB : ChannelOrder::RGBA, stride,
                         std::move(raw), 1);
}

}  // namespace framescout::platform
