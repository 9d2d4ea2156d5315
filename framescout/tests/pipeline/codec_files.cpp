// Writers of the test files: libpng, libjpeg-turbo, libwebp and libtiff into memory, BMP by hand.

#include "codec_files.h"

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace framescout::testing {
namespace {

// Low byte first, as BMP stores its numbers; bits above the 16th are dropped.
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so that 40 becomes 28 00 00 00 in hexadecimal.
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// libpng calls this for each piece it writes. The pointer it hands back is the one given to
// png_set_write_fn, so that vector has to outlive the writing.
void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        // A palette pixel stores one index, whatever the colours behind it.
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// Samples packed into a row as PNG and BMP store them: big-endian 16-bit, sub-byte samples
// from the high bits.
Bytes packedRow(int width, int y, int channels, int bits) {
    const std::uint32_t max = (1u << bits) - 1;
    // Rounds up to whole bytes: 67 one-bit samples take 9 bytes, the last with 5 unused bits. The
    // zero fill matters, since samples below 16 bits are merged in with OR.
    Bytes row((static_cast<std::size_t>(width) * channels * bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c, bit += bits) {
            const std::uint32_t v = sampleAt(x, y, c, max);
            if (bits == 16) {
                row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
            } else {
                // Moves the sample to the highest free bits of its byte. With 2-bit samples the
                // first is shifted by 6 and the second by 4; with 8 bits the shift is 0.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            }
        }
    }
    return row;
}

// A file in memory for libtiff: the callbacks below share this buffer and position through the
// handle. The position may lie past the end, and a later write there fills the gap with zeros.
struct TiffMemory {
    Bytes bytes;
    toff_t at = 0;
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // Limits the read to the bytes that are left. The inner minimum keeps the unsigned subtraction
    // from wrapping: at position 10 of 8 bytes the count is 0.
    const std::size_t count =
        std::min<std::size_t>(n, m->bytes.size() - std::min<std::size_t>(m->at, m->bytes.size()));
    std::memcpy(out, m->bytes.data() + m->at, count);
    m->at += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t h, void* data, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    // Grows the buffer only when the write passes its end. libtiff also goes back to fill in
    // offsets written earlier, and such a write must not shorten the file.
    if (m->at + n > m->bytes.size()) m->bytes.resize(m->at + n);
    std::memcpy(m->bytes.data() + m->at, data, n);
    m->at += n;
    return n;
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    // The base is the position, the end or 0, and a negative offset works through unsigned
    // wrap-around: 100 plus an offset of -20 gives 80.
    m->at = (whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0) + off;
    return m->at;
}
// There is nothing to release. The bytes belong to tiffFile, which reads them after TIFFClose has
// made this call.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t h) {
    return static_cast<TiffMemory*>(h)->bytes.size();
}
// A result of 0 tells libtiff that the file cannot be mapped, so it uses the read callback and the
// unmap function has nothing to undo.
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace

// Gives the same value for the same arguments on every run, so the writers need no stored picture
// and a failure can be repeated. The maximum must stay below the largest 32-bit value, or max + 1
// wraps to 0 and the remainder divides by zero.
std::uint32_t sampleAt(int x, int y, int channel, std::uint32_t max) {
    const std::uint32_t v = static_cast<std::uint32_t>(x * 7919 + y * 104729 + channel * 31337);
    // The shift and the product x * y break up the regular steps of the linear sum. For x = 1, y =
    // 0, channel 0 and a maximum of 255, 7919 XOR 247 is 7704, and its remainder by 256 is 24.
    return (v ^ (v >> 5) ^ static_cast<std::uint32_t>(x * y)) % (max + 1);
}

Bytes pngFile(int width, int height, const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so it has to be set before the calls
    // that write. The result is then empty, and a half-written file does not reach the caller.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, width, height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One entry for each value a sample of this depth can take, so every index that packedRow
    // writes has a colour: 16 entries for 4 bits.
    std::vector<png_color> palette(1u << spec.bitDepth);
    std::vector<png_byte> alphas(palette.size());
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = {static_cast<png_byte>(sampleAt(int(i), 1, 0, 255)),
                          static_cast<png_byte>(sampleAt(int(i), 2, 1, 255)),
                          static_cast<png_byte>(sampleAt(int(i), 3, 2, 255))};
            alphas[i] = static_cast<png_byte>(sampleAt(int(i), 4, 3, 255));
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    if (spec.transparency) {
        // The key is the colour of pixel (0, 0), taken with the same range as packedRow, so at
        // least that pixel matches it. For 8-bit RGB it is 0, 186, 116. Grey files use the grey
        // field, RGB files the other three.
        png_color_16 key{};
        key.gray = static_cast<png_uint_16>(sampleAt(0, 0, 0, (1u << spec.bitDepth) - 1));
        key.red = static_cast<png_uint_16>(sampleAt(0, 0, 0, (1u << spec.bitDepth) - 1));
        key.green = static_cast<png_uint_16>(sampleAt(0, 0, 1, (1u << spec.bitDepth) - 1));
        key.blue = static_cast<png_uint_16>(sampleAt(0, 0, 2, (1u << spec.bitDepth) - 1));
        if (spec.colourType == PNG_COLOR_TYPE_PALETTE) {
            // A palette file has one alpha value per entry in place of a key colour.
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        } else {
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    // Writes the chunks set so far, so the palette and the transparency have to be in place before
    // it.
    png_write_info(png, info);
    std::vector<Bytes> rows;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) {
        rows.push_back(packedRow(width, y, channelsOf(spec.colourType), spec.bitDepth));
    }
    // Pointers are taken once all rows exist. png_write_image wants the whole picture at once,
    // since Adam7 goes over it in several passes.
    for (Bytes& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Takes 1 or 4 components, as anything but 1 is declared CMYK. There is no failure result: the
// standard error handler of libjpeg ends the process on a fatal error.
Bytes jpegFile(int width, int height, int components) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as it grows. Pointer and size are final
    // after jpeg_finish_compress, and the caller frees the memory.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
    // Needs the input colour space set above. The quality and the Adobe marker come after it,
    // because this call sets both to defaults of its own.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (components == 4) info.write_Adobe_marker = TRUE;
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and serves as the row
    // number of the samples.
    while (info.next_scanline < info.image_height) {
        Bytes row = packedRow(width, static_cast<int>(info.next_scanline), components, 8);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes webpFile(int width, int height, bool alpha, bool lossless) {
    const int channels = alpha ? 4 : 3;
    Bytes pixels;
    for (int y = 0; y < height; ++y) {
        const Bytes row = packedRow(width, y, channels, 8);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    std::uint8_t* encoded = nullptr;
    // The rows are joined without padding, so the stride is the plain row length. The encoders
    // called below take blue first, which makes channel 0 blue.
    const int stride = width * channels;
    std::size_t size = 0;
    if (lossless) {
        size = alpha ? WebPEncodeLosslessBGRA(pixels.data(), width, height, stride, &encoded)
                     : WebPEncodeLosslessBGR(pixels.data(), width, height, stride, &encoded);
    } else {
        size = alpha ? WebPEncodeBGRA(pixels.data(), width, height, stride, 80, &encoded)
                     : WebPEncodeBGR(pixels.data(), width, height, stride, 80, &encoded);
    }
    // An encoder that fails returns size 0, which gives an empty file. The buffer belongs to
    // libwebp and goes back through WebPFree after the copy.
    Bytes out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

Bytes tiffFile(int width, int height, const TiffSpec& spec) {
    TiffMemory memory;
    // The name only labels messages; all reading and writing goes through the callbacks to the
    // local buffer.
    TIFF* tiff = TIFFClientOpen("memory", "w", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap);
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    // The palette has to be asked about first, since a palette picture has one sample per pixel
    // and would otherwise be marked as grey.
    const int photometric = spec.palette        ? PHOTOMETRIC_PALETTE
                            : spec.samples >= 3 ? PHOTOMETRIC_RGB
                                                : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    std::vector<std::uint16_t> map(std::size_t{1} << spec.bitsPerSample);
    if (spec.palette) {
        std::vector<std::uint16_t> r(map.size()), g(map.size()), b(map.size());
        for (std::size_t i = 0; i < map.size(); ++i) {
            r[i] = static_cast<std::uint16_t>(sampleAt(int(i), 5, 0, 65535));
            g[i] = static_cast<std::uint16_t>(sampleAt(int(i), 6, 1, 65535));
            b[i] = static_cast<std::uint16_t>(sampleAt(int(i), 7, 2, 65535));
        }
        // libtiff takes the number of map entries from the bits per sample, so that tag must be
        // set before this one. The entries are 16-bit, unlike the 8-bit ones of PNG.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (spec.samples == 4) {
        // Declares the fourth sample as alpha that is not multiplied into the colours. The count
        // is checked against the samples per pixel set earlier.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        Bytes row = packedRow(width, y, spec.samples, spec.bitsPerSample);
        if (spec.bitsPerSample == 16) {  // native order for libtiff
            // packedRow puts the high byte first, while libtiff expects samples as the machine
            // holds them. On a little-endian machine the bytes 12 34 must therefore become 34 12.
            for (std::size_t i = 0; i + 1 < row.size(); i += 2) std::swap(row[i], row[i + 1]);
        }
        rows.push_back(std::move(row));
    }
    if (spec.tiled) {
        // TIFF demands tile sides that are multiples of 16.
        const int side = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        // Tiles are copied by whole pixels, so a pixel must fill whole bytes: 3 samples of 8 bits
        // make 3.
        const std::size_t pixelBytes = std::size_t(spec.samples) * spec.bitsPerSample / 8;
        Bytes tile(std::size_t(side) * side * pixelBytes);
        for (int ty = 0; ty < height; ty += side) {
            for (int tx = 0; tx < width; tx += side) {
                // The buffer serves all tiles, and an edge tile is filled in part. At 71x43 the
                // last column of tiles holds 7 pixels across and the last row 11 down; without the
                // clearing the rest would keep the previous tile's pixels.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < side && ty + y < height; ++y) {
                    for (int x = 0; x < side && tx + x < width; ++x) {
                        std::memcpy(&tile[(std::size_t(y) * side + x) * pixelBytes],
                                    &rows[ty + y][std::size_t(tx + x) * pixelBytes], pixelBytes);
                    }
                }
                TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
            }
        }
    } else {
        // Strips of 8 rows split 43 rows into five full strips and one of 3.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        for (int y = 0; y < height; ++y) TIFFWriteScanline(tiff, rows[y].data(), y, 0);
    }
    // Closing writes the remaining data and the directory, so the bytes are complete only after
    // it.
    TIFFClose(tiff);
    return memory.bytes;
}

Bytes bmpFile(int width, int height, const BmpSpec& spec) {
    const bool paletted = spec.bits <= 8;
    const std::uint32_t colours = paletted ? 1u << spec.bits : 0;
    // 12 bytes is the OS/2 header, 108 the V4 header that has room for an alpha mask, and 40 the
    // common one.
    const std::uint32_t infoSize = spec.os2Header                      ? 12
                                   : spec.bitFields && spec.bits == 32 ? 108
                                                                       : 40;
    // After a 40-byte header the three masks are a block of their own; the V4 header contains
    // them, so they add nothing there.
    const std::uint32_t masksSize = spec.bitFields && infoSize == 40 ? 12 : 0;
    const std::uint32_t paletteSize = colours * (spec.os2Header ? 3 : 4);
    // The pixels start after all headers: at 1078 for an 8-bit palette (14 + 40 + 1024), at 66 for
    // 5-6-5, and at 26 for a 24-bit OS/2 file.
    const std::uint32_t offset = 14 + infoSize + masksSize + paletteSize;
    // Rows are padded to 4 bytes: 71 pixels of 24 bits are 213 bytes and take 216.
    const std::size_t stride = (std::size_t(width) * spec.bits + 31) / 32 * 4;
    Bytes out = {'B', 'M'};
    put32(out, static_cast<std::uint32_t>(offset + stride * height));
    put32(out, 0);
    put32(out, offset);
    put32(out, infoSize);
    if (spec.os2Header) {
        put16(out, width);
        put16(out, height);
        put16(out, 1);
        put16(out, spec.bits);
    } else {
        put32(out, width);
        // A negative height says that the top row comes first; -43 is stored as 0xFFFFFFD5.
        put32(out, static_cast<std::uint32_t>(spec.topDown ? -height : height));
        put16(out, 1);
        put16(out, spec.bits);
        put32(out, spec.bitFields ? 3 : 0);
        put32(out, static_cast<std::uint32_t>(stride * height));
        put32(out, 2835);
        put32(out, 2835);
        put32(out, colours);
        put32(out, 0);
        // The masks directly follow the first 40 header bytes in both layouts, in the order red,
        // green, blue. The same code therefore serves the separate block and the V4 header.
        if (spec.bitFields) {
            const bool wide = spec.bits == 32;
            put32(out, wide ? 0x00FF0000 : 0xF800);
            put32(out, wide ? 0x0000FF00 : 0x07E0);
            put32(out, wide ? 0x000000FF : 0x001F);
            if (infoSize == 108) {
                put32(out, 0xFF000000);
                // 70 bytes are written by now, and the header ends at 122. The fill keeps the
                // pixel data at the announced offset.
                out.resize(14 + infoSize, 0);  // colour space and end points left zero
            }
        }
    }
    for (std::uint32_t i = 0; i < colours; ++i) {
        const auto v = static_cast<std::uint8_t>(sampleAt(int(i), 9, 0, 255));
        for (int c = 0; c < 3; ++c) {
            // A grey entry repeats one value in all three channels; otherwise each channel gets
            // its own.
            out.push_back(
                spec.greyPalette ? v : static_cast<std::uint8_t>(sampleAt(int(i), 9, c, 255)));
        }
        if (!spec.os2Header) out.push_back(0);
    }
    for (int row = 0; row < height; ++row) {
        Bytes line(stride, 0);
        for (int x = 0; x < width; ++x) {
            // Rows are written in file order, so in a bottom-up file of 43 rows the first one
            // written is y = 42.
            const int y = spec.topDown ? row : height - 1 - row;
            if (paletted) {
                const std::uint32_t index = sampleAt(x, y, 0, colours - 1);
                // Packs from the high bits as packedRow does, but into a padded line. With 4 bits,
                // pixel 0 is shifted by 4 and pixel 1 by 0, both in byte 0.
                line[std::size_t(x) * spec.bits / 8] |=
                    static_cast<std::uint8_t>(index << (8 - spec.bits - (x * spec.bits) % 8));
                continue;
            }
            const int bytes = spec.bits / 8;
            std::uint32_t v = 0;
            // Each byte of the pixel gets its own 8-bit sample, channel 0 lowest. A 16-bit pixel
            // is thus two samples side by side, and its colour fields cut across them.
            for (int c = 0; c < bytes; ++c) v |= sampleAt(x, y, c, 255) << (8 * c);
            for (int c = 0; c < bytes; ++c)
                line[std::size_t(x) * bytes + c] = std::uint8_t(v >> (8 * c));
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

}  // namespace framescout::testing
