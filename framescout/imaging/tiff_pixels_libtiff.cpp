// TIFF through libtiff: the first image. 16-bit grey, RGB and RGBA in strips are read sample by
// sample and rounded to 8 bits; everything else goes through libtiff's RGBA reader (every
// photometric interpretation, compression, tiling and depth it knows). One grey channel
// becomes BGRA with alpha 255, an image with an extra (alpha) sample BGRA, every other BGR.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/pixel_decoders.h"
#include "system/page_memory.h"

namespace framescout::platform {
namespace {

// A read cursor over the caller's bytes, handed to libtiff as its file handle. It owns nothing, so
// the bytes must outlive the open TIFF.
struct Source {
    const std::uint8_t* bytes;
    std::size_t length;
    toff_t at;
};

// Copies what is left when less than count remains: with length 100 and at 90, a request for 20
// copies 10 and moves at to 100, and the next read gives 0. The test on at comes first because
// seekTo accepts positions past the end, where the subtraction would wrap.
tmsize_t readBytes(thandle_t handle, void* out, tmsize_t count) {
    auto* s = static_cast<Source*>(handle);
    if (count < 0 || s->at > s->length) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), s->length - s->at);
    std::memcpy(out, s->bytes + s->at, n);
    s->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) {
    return 0;
}

// SEEK_SET falls through to base 0. The new position isn't clamped to the length; readBytes
// answers 0 bytes from beyond it.
toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(handle);
    const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->length : 0;
    s->at = base + offset;
    return s->at;
}

// Nothing to release: the bytes belong to decodeTiff's caller and the Source lives on its stack.
int closeNothing(thandle_t) {
    return 0;
}
toff_t sizeOf(thandle_t handle) {
    return static_cast<Source*>(handle)->length;
}
// Returning 0 says that no mapping is available, so libtiff fetches its data through readBytes.
int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapNothing(thandle_t, void*, toff_t) {}

// Lets unique_ptr close the TIFF on every return path of decodeTiff.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Picks the output layout from the tags alone, before any pixel is read. One grey sample gives
// BGRA, four samples with one marked extra give BGRA, and a one-sample palette image gives BGR.
ChannelOrder orderOf(TIFF* tiff) {
    std::uint16_t samples = 1, photometric = PHOTOMETRIC_MINISBLACK, extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Without the tag the variable keeps its initial MINISBLACK, so a one-sample file still counts
    // as grey here.
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    if (extraCount > 0 && samples >= 4) return ChannelOrder::BGRA;
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    return grey && samples == 1 ? ChannelOrder::BGRA : ChannelOrder::BGR;
}

// 16-bit samples in native order to 8 bits, rounded to nearest: v / 257 rounded is
// (v + 128) / 257.
std::uint8_t roundTo8(std::uint16_t v) {
    // The extremes stay exact: 128 gives 256 / 257 = 0, 129 gives 1, and 65535 gives 65663 / 257 =
    // 255.
    return static_cast<std::uint8_t>((v + 128u) / 257u);
}

// Accepts just the layouts whose scanlines readSixteenBit can index directly: interleaved samples
// in strips, grey with 1 sample or RGB with 3 or 4. A missing photometric tag sends the file to
// the RGBA reader.
bool isPlainSixteenBit(TIFF* tiff) {
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    return bits == 16 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) &&
           ((photometric == PHOTOMETRIC_MINISBLACK && samples == 1) ||
            (photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)));
}

// Rows of 16-bit samples, R, G, B (, A) or grey, as BGR, BGRA or grey spread to BGRA.
bool readSixteenBit(TIFF* tiff, std::uint32_t width, std::uint32_t height, ChannelOrder order,
                    std::uint8_t* pixels) {
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const int channels = channelCount(order);
    std::vector<std::uint16_t> row(std::size_t{width} * samples);
    // TIFFReadScanline writes a whole scanline without knowing the buffer's size, so the row must
    // match libtiff's own figure, two bytes per sample, before the first read.
    if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != row.size() * 2) return false;
    // Rows are read in ascending order, which compressed strips need as they can't be entered at
    // an arbitrary row.
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) return false;
        std::uint8_t* out = pixels + std::size_t{y} * width * channels;
        for (std::uint32_t x = 0; x < width; ++x, out += channels) {
            const std::uint16_t* s = &row[std::size_t{x} * samples];
            // One sample implies BGRA from orderOf, so out[3] exists.
            if (samples == 1) {
                out[0] = out[1] = out[2] = roundTo8(s[0]);
                out[3] = 255;
                continue;
            }
            out[0] = roundTo8(s[2]);
            out[1] = roundTo8(s[1]);
            out[2] = roundTo8(s[0]);
            // Four samples without an extra-sample tag come out as BGR, and the fourth is then
            // left unread.
            if (channels == 4) out[3] = roundTo8(s[3]);
        }
    }
    return true;
}

}  // namespace

std::optional<DecodedPixels> decodeTiff(const std::uint8_t* bytes, std::size_t length) {
    // Eight bytes is the size of a classic TIFF header. The marks contain a zero byte, hence
    // memcmp over exactly four bytes.
    if (bytes == nullptr || length < 8 ||
        (std::memcmp(bytes, "II*\0", 4) != 0 && std::memcmp(bytes, "MM\0*", 4) != 0)) {
        return std::nullopt;
    }
    // libtiff's messages would otherwise go to the host's standard error.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return std::nullopt;
    // Returning 1 marks the message as handled, which keeps libtiff from passing it on to its
    // global handler.
    TIFFOpenOptionsSetErrorHandlerExtR(
        options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(
        options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
    // Declared before the TIFF so that it is destroyed after it; libtiff holds its address until
    // TIFFClose.
    Source source{bytes, length, 0};
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("memory", "rm", &source, readBytes, writeNothing, seekTo, closeNothing,
                          sizeOf, mapNothing, unmapNothing, options));
    // The options are needed only during the open call, so they are freed before its result is
    // tested and neither outcome leaks them.
    TIFFOpenOptionsFree(options);
    if (!tiff) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    // The product is taken in 64 bits, where two 32-bit sizes can't overflow. The limit is checked
    // before any pixel storage is requested.
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0 ||
        std::uint64_t{width} * height > kMaxFastDecodePixels) {
        return std::nullopt;
    }
    const ChannelOrder order = orderOf(tiff.get());
    const int channels = channelCount(order);
    const std::size_t count = std::size_t{width} * height;
    if (isPlainSixteenBit(tiff.get())) {
        std::shared_ptr<std::uint8_t[]> pixels = sharedBytes(count * channels);
        if (!pixels || !readSixteenBit(tiff.get(), width, height, order, pixels.get())) {
            return std::nullopt;
        }
        return DecodedPixels(static_cast<int>(width), static_cast<int>(height), order,
                             std::size_t{width} * channels, std::move(pixels), 0);
    }
    char message[1024];
    // Asks first whether the RGBA reader supports this file; libtiff writes its reason into the
    // buffer, which must hold 1024 bytes.
    if (!TIFFRGBAImageOK(tiff.get(), message)) return std::nullopt;
    // The reader fills four bytes per pixel whatever the final order, so BGR images need this
    // intermediate buffer too.
    std::shared_ptr<std::uint8_t[]> abgr = sharedBytes(count * 4);
    if (!abgr) return std::nullopt;
    // Each pixel a 32-bit word with R in the low byte: R, G, B, A in memory on this machine.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                   reinterpret_cast<std::uint32_t*>(abgr.get()),
                                   ORIENTATION_TOPLEFT, 0)) {
        return std::nullopt;
    }
    std::shared_ptr<std::uint8_t[]> pixels = sharedBytes(count * channels);
    if (!pixels) return std::nullopt;
    const std::uint8_t* in = abgr.get();
    std::uint8_t* out = pixels.get();
    // Repacks RGBA to BGR(A): in[2] is blue and in[0] red. For BGR the output advances 3 bytes
    // while the input advances 4, dropping alpha.
    for (std::size_t i = 0; i < count; ++i, in += 4, out += channels) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        if (channels == 4) out[3] = in[3];
    }
    return DecodedPixels(static_cast<int>(width), static_cast<int>(height), order,
                         std::size_t{width} * channels, std::move(pixels), 0);
}

}  // namespace framescout::platform
