/*
 * Cells of a ten by ten grid are painted into a raster, which is encoded and turned into the text
 * form that the adapter's base64 entry point takes. On the result side, dropping the
 * clock-dependent member lets a test compare whole JSON documents. The functions share no mutable
 * state and are inline, so several test sources can include them.
 */
#pragma once

// Helpers of the addon's native suites: painted PNGs as base64, result JSON without its time.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"

namespace fsaddontest {

// Missing bytes of the last group count as zero and their characters become '='. The single byte
// 0x4D gives "TQ==".
inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// A width x height PNG, black except the detector cells (col, row) painted (R, 32 k, 255).
struct Cell {
    int col;
    int row;
    std::uint8_t red;
    int cls;
};

inline std::string paintedPngBase64(int width, int height, const std::vector<Cell>& cells) {
    using framescout::platform::RasterImage;
    using framescout::platform::Rgba;
    const RasterImage raster = RasterImage::painted(width, height, [&](int x, int y) {
        for (const Cell& c : cells) {
            // Integer division picks the cell: at width 640, x from 64 to 127 is column 1. The
            // first matching entry wins when two name the same cell.
            if (x * 10 / width == c.col && y * 10 / height == c.row) {
                // Classes 0 to 7 give distinct greens; 8 would wrap to 0.
                return Rgba{c.red, static_cast<std::uint8_t>(32 * c.cls), 255, 255};
            }
        }
        return Rgba{0, 0, 0, 255};
    });
    return base64(framescout::platform::encodePng(raster));
}

inline nlohmann::json withoutTime(const std::string& text) {
    nlohmann::json parsed = nlohmann::json::parse(text);
    parsed.erase("time");
    return parsed;
}

inline const char* failureRow() {
    return "10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000";
}

}  // namespace fsaddontest
