// The stretch runs row by row: each source row is filtered horizontally once into 32-bit sums
// (red, green, blue and an unused lane per pixel) and kept while output rows still need it; four
// such rows make one output row of each plane. The file is built without floating-point
// contraction: a fused multiply-add rounds once where the library rounds twice.

#include "imaging/cubic_planes.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace framescout::platform {
namespace {

constexpr int kCoefScale = 1 << 11;
constexpr int kTaps = 4;
// Lanes per pixel in a filtered row: red, green, blue, unused.
constexpr int kLanes = 4;

using Taps = std::array<std::int16_t, kTaps>;

// The four source pixels of each target pixel: the first one (outside the image near its
// borders) and their 11-bit weights.
struct Axis {
    std::vector<int> first;
    std::vector<Taps> taps;
};

int floorOf(float v) {
    const int i = static_cast<int>(v);
    return i - (static_cast<float>(i) > v ? 1 : 0);
}

std::int16_t toShort(float v) {
    const long r = std::lrint(v);
    return static_cast<std::int16_t>(std::clamp<long>(r, INT16_MIN, INT16_MAX));
}

void cubicWeights(float x, float* w) {
    const float a = -0.75f;
    w[0] = ((a * (x + 1) - 5 * a) * (x + 1) + 8 * a) * (x + 1) - 4 * a;
    w[1] = ((a + 2) * x - (a + 3)) * x * x + 1;
    w[2] = ((a + 2) * (1 - x) - (a + 3)) * (1 - x) * (1 - x) + 1;
    w[3] = 1.f - w[0] - w[1] - w[2];
}

Axis axisFor(int source, int target) {
    const double scale = 1.0 / (static_cast<double>(target) / source);
    Axis axis;
    axis.first.resize(static_cast<std::size_t>(target));
    axis.taps.resize(static_cast<std::size_t>(target));
    for (int d = 0; d < target; ++d) {
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        const int s = floorOf(f);
        f -= static_cast<float>(s);
        float w[kTaps];
        cubicWeights(f, w);
        for (int k = 0; k < kTaps; ++k) axis.taps[d][k] = toShort(w[k] * kCoefScale);
        axis.first[d] = s - 1;
    }
    return axis;
}

struct Layout {
    int channels;
    int offset[3];  // of red, green and blue within a pixel
};

Layout layoutOf(ChannelOrder order) {
    switch (order) {
        case ChannelOrder::RGB:
            return {3, {0, 1, 2}};
        case ChannelOrder::BGR:
            return {3, {2, 1, 0}};
        case ChannelOrder::RGBA:
            return {4, {0, 1, 2}};
        case ChannelOrder::BGRA:
        case ChannelOrder::BGRX:
        default:
            return {4, {2, 1, 0}};
    }
}

// Everything the rows of one stretch share.
struct Plan {
    Layout layout;
    int sourceWidth;
    int width;
    Axis xs;
    // Target pixels [simdFrom, simdTo) read their four source pixels with one 16-byte load
    // inside the row.
    int simdFrom;
    int simdTo;
    // Per target pixel, the weights of its first two and last two source pixels for each
    // colour: {w0, w1, w0, w1, w0, w1, 0, 0}, {w2, w3, ...}.
    std::vector<std::array<std::int16_t, 8>> pairLow, pairHigh;
    // Byte shuffles that widen the first two and the last two of four loaded pixels into
    // colour-major 16-bit pairs.
    alignas(16) std::uint8_t shuffleLow[16];
    alignas(16) std::uint8_t shuffleHigh[16];
};

void filterRowScalar(const Plan& p, const std::uint8_t* row, int from, int to, std::int32_t* out) {
    const int cn = p.layout.channels;
    for (int d = from; d < to; ++d) {
        int at[kTaps];
        for (int j = 0; j < kTaps; ++j) {
            at[j] = std::clamp(p.xs.first[d] + j, 0, p.sourceWidth - 1) * cn;
        }
        std::int32_t* o = out + d * kLanes;
        for (int c = 0; c < 3; ++c) {
            std::int32_t sum = 0;
            for (int j = 0; j < kTaps; ++j)
                sum += row[at[j] + p.layout.offset[c]] * p.xs.taps[d][j];
            o[c] = sum;
        }
        o[3] = 0;
    }
}

__attribute__((target("avx2"))) int filterRowAvx2(const Plan& p, const std::uint8_t* row,
                                                  std::int32_t* out) {
    const int cn = p.layout.channels;
    const __m256i low =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.shuffleLow)));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(p.shuffleHigh)));
    int d = p.simdFrom;
    for (; d + 2 <= p.simdTo; d += 2) {
        const __m128i a =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + p.xs.first[d] * cn));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + p.xs.first[d + 1] * cn));
        const __m256i pixels = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        const __m256i sumLow =
            _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, low),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&p.pairLow[d])));
        const __m256i sumHigh =
            _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, high),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&p.pairHigh[d])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + d * kLanes),
                            _mm256_add_epi32(sumLow, sumHigh));
    }
    return d;
}

bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

void filterRow(const Plan& p, const std::uint8_t* row, std::int32_t* out) {
    int done = 0;
    if (haveAvx2()) {
        filterRowScalar(p, row, 0, p.simdFrom, out);
        done = filterRowAvx2(p, row, out);
    }
    filterRowScalar(p, row, done, p.width, out);
}

std::uint8_t roundToByte(float v) {
    return static_cast<std::uint8_t>(std::clamp<long>(std::lrint(v), 0, 255));
}

// The library's order: the last row's product first, each sum rounded on its own.
void combineScalar(const std::int32_t* const rows[kTaps], const float beta[kTaps], int from, int to,
                   float* red, float* green, float* blue) {
    float* planes[3] = {red, green, blue};
    for (int x = from; x < to; ++x) {
        for (int c = 0; c < 3; ++c) {
            const int i = x * kLanes + c;
            const float v = static_cast<float>(rows[0][i]) * beta[0] +
                            (static_cast<float>(rows[1][i]) * beta[1] +
                             (static_cast<float>(rows[2][i]) * beta[2] +
                              static_cast<float>(rows[3][i]) * beta[3]));
            planes[c][x] = roundToByte(v);
        }
    }
}

struct Weights {
    __m256 b0, b1, b2, b3;
};

__attribute__((target("avx2"))) inline __m256 loadRow(const std::int32_t* row, int i) {
    return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i)));
}

// Two pixels: {r, g, b, -} twice, rounded and held to 0..255.
__attribute__((target("avx2"))) inline __m256 twoPixels(const std::int32_t* const rows[kTaps],
                                                        const Weights& w, int i) {
    __m256 v = _mm256_mul_ps(loadRow(rows[3], i), w.b3);
    v = _mm256_add_ps(_mm256_mul_ps(loadRow(rows[2], i), w.b2), v);
    v = _mm256_add_ps(_mm256_mul_ps(loadRow(rows[1], i), w.b1), v);
    v = _mm256_add_ps(_mm256_mul_ps(loadRow(rows[0], i), w.b0), v);
    const __m256i n = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_cvtps_epi32(v), _mm256_setzero_si256()), _mm256_set1_epi32(255));
    return _mm256_cvtepi32_ps(n);
}

__attribute__((target("avx2"))) int combineAvx2(const std::int32_t* const rows[kTaps],
                                                const float beta[kTaps], int width, float* red,
                                                float* green, float* blue) {
    const Weights w{_mm256_set1_ps(beta[0]), _mm256_set1_ps(beta[1]), _mm256_set1_ps(beta[2]),
                    _mm256_set1_ps(beta[3])};
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const int i = x * kLanes;
        const __m256 p01 = twoPixels(rows, w, i), p23 = twoPixels(rows, w, i + 8);
        const __m256 p45 = twoPixels(rows, w, i + 16), p67 = twoPixels(rows, w, i + 24);
        // Pixels 0 2 | 1 3 and 4 6 | 5 7 by colour, then back to 0..7.
        const __m256 rg0 = _mm256_unpacklo_ps(p01, p23), b0x = _mm256_unpackhi_ps(p01, p23);
        const __m256 rg1 = _mm256_unpacklo_ps(p45, p67), b1x = _mm256_unpackhi_ps(p45, p67);
        _mm256_storeu_ps(red + x,
                         _mm256_permutevar8x32_ps(_mm256_shuffle_ps(rg0, rg1, 0x44), inOrder));
        _mm256_storeu_ps(green + x,
                         _mm256_permutevar8x32_ps(_mm256_shuffle_ps(rg0, rg1, 0xEE), inOrder));
        _mm256_storeu_ps(blue + x,
                         _mm256_permutevar8x32_ps(_mm256_shuffle_ps(b0x, b1x, 0x44), inOrder));
    }
    return x;
}

Plan planFor(const DecodedPixels& pixels, int width) {
    Plan p;
    p.layout = layoutOf(pixels.order());
    p.sourceWidth = pixels.width();
    p.width = width;
    p.xs = axisFor(pixels.width(), width);
    const int cn = p.layout.channels;
    p.simdFrom = 0;
    while (p.simdFrom < width && p.xs.first[p.simdFrom] < 0) ++p.simdFrom;
    p.simdTo = p.simdFrom;
    while (p.simdTo < width && p.xs.first[p.simdTo] * cn + 16 <= p.sourceWidth * cn) ++p.simdTo;
    p.pairLow.resize(static_cast<std::size_t>(width) + 1);
    p.pairHigh.resize(static_cast<std::size_t>(width) + 1);
    for (int d = 0; d < width; ++d) {
        const Taps& t = p.xs.taps[d];
        p.pairLow[d] = {t[0], t[1], t[0], t[1], t[0], t[1], 0, 0};
        p.pairHigh[d] = {t[2], t[3], t[2], t[3], t[2], t[3], 0, 0};
    }
    constexpr std::uint8_t kZero = 0x80;
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 2; ++j) {
            const int word = 2 * c + j;
            p.shuffleLow[2 * word] = static_cast<std::uint8_t>(j * cn + p.layout.offset[c]);
            p.shuffleHigh[2 * word] = static_cast<std::uint8_t>((j + 2) * cn + p.layout.offset[c]);
            p.shuffleLow[2 * word + 1] = p.shuffleHigh[2 * word + 1] = kZero;
        }
    }
    for (int b = 12; b < 16; ++b) p.shuffleLow[b] = p.shuffleHigh[b] = kZero;
    return p;
}

struct Planes {
    float* red;
    float* green;
    float* blue;
};

// Output rows [from, to), each from four filtered source rows kept in a ring of four rows in
// `filtered`.
void stretchRows(const Plan& plan, const Axis& ys, const DecodedPixels& pixels, int from, int to,
                 std::int32_t* filtered, const Planes& out) {
    const std::size_t rowLanes = static_cast<std::size_t>(plan.width) * kLanes;
    int held[kTaps] = {-1, -1, -1, -1};  // source row in each slot of `filtered`
    const float unit = 1.f / (kCoefScale * kCoefScale);
    for (int y = from; y < to; ++y) {
        int need[kTaps];
        for (int k = 0; k < kTaps; ++k)
            need[k] = std::clamp(ys.first[y] + k, 0, pixels.height() - 1);
        const std::int32_t* rows[kTaps];
        for (int k = 0; k < kTaps; ++k) {
            int slot = static_cast<int>(std::find(held, held + kTaps, need[k]) - held);
            if (slot == kTaps) {
                slot = 0;
                while (std::find(need, need + kTaps, held[slot]) != need + kTaps) ++slot;
                filterRow(plan, pixels.row(need[k]), filtered + rowLanes * slot);
                held[slot] = need[k];
            }
            rows[k] = filtered + rowLanes * slot;
        }
        float beta[kTaps];
        for (int k = 0; k < kTaps; ++k) beta[k] = ys.taps[y][k] * unit;
        const std::size_t at = static_cast<std::size_t>(y) * plan.width;
        float* red = out.red + at;
        float* green = out.green + at;
        float* blue = out.blue + at;
        const int done = haveAvx2() ? combineAvx2(rows, beta, plan.width, red, green, blue) : 0;
        combineScalar(rows, beta, done, plan.width, red, green, blue);
    }
}

// Fewer rows than this are not worth a thread.
constexpr int kLeastRowsToSplit = 128;

void stretchBand(const Plan& plan, const Axis& ys, const DecodedPixels& pixels, int from, int to,
                 const Planes& out) {
    std::vector<std::int32_t> filtered(static_cast<std::size_t>(plan.width) * kLanes * kTaps);
    stretchRows(plan, ys, pixels, from, to, filtered.data(), out);
}

}  // namespace

void cubicStretchToPlanes(const DecodedPixels& pixels, int width, int height, float* red,
                          float* green, float* blue, WorkThreads threads) {
    if (pixels.empty() || width <= 0 || height <= 0) return;
    const Plan plan = planFor(pixels, width);
    const Axis ys = axisFor(pixels.height(), height);
    const Planes out{red, green, blue};
    if (threads == WorkThreads::One || height < kLeastRowsToSplit) {
        stretchBand(plan, ys, pixels, 0, height, out);
        return;
    }
    const int middle = height / 2;
    std::thread lower;
    try {
        lower = std::thread([&] { stretchBand(plan, ys, pixels, middle, height, out); });
    } catch (const std::system_error&) {
        stretchBand(plan, ys, pixels, 0, height, out);
        return;
    }
    stretchBand(plan, ys, pixels, 0, middle, out);
    lower.join();
}

}  // namespace framescout::platform
