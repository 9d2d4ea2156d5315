#pragma once

// Helpers shared by the pipeline suites: painted images, model folders, the forced runtime,
// stderr capture.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"

namespace fstest {

using framescout::platform::Image;
using framescout::platform::RasterImage;
using framescout::platform::Rgba;
using framescout::platform::Size;

inline std::string modelsDir() {
    return FS_MODELS_DIR;
}
inline std::string fixturesDir() {
    return FS_FIXTURES_DIR;
}
inline std::string detectorPath() {
    return modelsDir() + "/ImageDetection.mlmodelc";
}
inline std::string classifierPath() {
    return modelsDir() + "/ImageClassify.mlmodelc";
}

inline Image imageOf(const RasterImage& raster) {
    return *Image::fromRaster(raster, Size{double(raster.width()), double(raster.height())});
}

inline Image solidImage(int width, int height, Rgba colour) {
    return imageOf(RasterImage::painted(width, height, [&](int, int) { return colour; }));
}

// A 640 x 640 image: black except the listed cells of the detector's 10 x 10 grid.
struct PaintedCell {
    int col;
    int row;
    Rgba colour;
};
inline Image gridImage(const std::vector<PaintedCell>& cells, int side = 640) {
    const int cell = side / 10;
    return imageOf(RasterImage::painted(side, side, [&](int x, int y) {
        for (const PaintedCell& c : cells) {
            if (x / cell == c.col && y / cell == c.row) return c.colour;
        }
        return Rgba{0, 0, 0, 255};
    }));
}

// count grid images, the i-th with i + 1 painted cells in distinct places and colours, so that
// every image gives the detector a different set of rows.
inline std::vector<Image> paintedGridImages(int count) {
    std::vector<Image> all;
    for (int i = 0; i < count; ++i) {
        std::vector<PaintedCell> cells;
        for (int k = 0; k <= i; ++k) {
            cells.push_back({(k * 3 + i) % 10, (k * 7 + 2 * i) % 10,
                             Rgba{std::uint8_t(120 + 25 * k), std::uint8_t(40 * ((i + k) % 7)),
                                  std::uint8_t(250 - 12 * i), 255}});
        }
        all.push_back(gridImage(cells));
    }
    return all;
}

// Polls until done() holds; false when the bound passes first. The bound is generous: a
// loaded two-core machine may be slow, and only a hang should fail a test.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Standard base64 with padding: the texts a caller sends.
inline std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t g = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s : {18, 12, 6, 0}) out += alphabet[(g >> s) & 63];
    }
    if (bytes.size() - i == 1) {
        const std::uint32_t g = bytes[i] << 16;
        out += {alphabet[g >> 18 & 63], alphabet[g >> 12 & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const std::uint32_t g = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {alphabet[g >> 18 & 63], alphabet[g >> 12 & 63], alphabet[g >> 6 & 63], '='};
    }
    return out;
}

// FRAMESCOUT_RUNTIME set to `runtime` (unset for null) for the life of the object.
class ForcedRuntime {
 public:
    explicit ForcedRuntime(const char* runtime) {
        if (runtime == nullptr) {
            unsetenv("FRAMESCOUT_RUNTIME");
        } else {
            setenv("FRAMESCOUT_RUNTIME", runtime, 1);
        }
    }
    ~ForcedRuntime() { unsetenv("FRAMESCOUT_RUNTIME"); }
    ForcedRuntime(const ForcedRuntime&) = delete;
    ForcedRuntime& operator=(const ForcedRuntime&) = delete;
};

// Sends everything written to file descriptor 2 into a temporary file for as long as it lives.
class StderrCapture {
 public:
    StderrCapture() {
        std::fflush(stderr);
        char name[] = "/tmp/fs_stderr_XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        std::remove(path_.c_str());
    }
    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

}  // namespace fstest
