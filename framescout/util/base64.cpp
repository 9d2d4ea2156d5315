// Base64 decoding. Texts from JavaScript are one unbroken run of alphabet characters, so blocks
// of 32 (AVX2) or 16 (SSSE3) alphabet characters are translated with vector lookups; whatever
// else a block holds (line breaks, stray bytes, the '=' padding) goes through the one scalar
// state machine, which alone decides what is accepted.

#include "util/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FS_BASE64_X86 1
#endif

namespace framescout::platform {
namespace {

constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kSkip;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    table['='] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

// The decoding state between characters: the bits of the open group, the count of alphabet
// characters and of '=' seen so far.
struct State {
    std::uint8_t* out = nullptr;
    std::uint32_t group = 0;
    std::size_t symbols = 0;
    std::size_t pads = 0;
    bool failed = false;
};

inline void scalarStep(State& s, char ch) {
    const std::uint8_t v = kTable[static_cast<unsigned char>(ch)];
    if (v == kSkip) return;
    if (v == kPad) {
        ++s.pads;
        return;
    }
    if (s.pads != 0) {
        s.failed = true;  // data after the padding
        return;
    }
    s.group = (s.group << 6) | v;
    if (++s.symbols % 4 == 0) {
        s.out[0] = static_cast<std::uint8_t>(s.group >> 16);
        s.out[1] = static_cast<std::uint8_t>(s.group >> 8);
        s.out[2] = static_cast<std::uint8_t>(s.group);
        s.out += 3;
        s.group = 0;
    }
}

// Runs the scalar machine from p until the open group is closed again (or the text ends), and
// at least through `through`; returns where it stopped.
const char* scalarUntilAligned(State& s, const char* p, const char* through, const char* end) {
    while (p < end && !s.failed && (p < through || s.symbols % 4 != 0 || s.pads != 0)) {
        scalarStep(s, *p++);
        if (s.pads != 0) {
            // Nothing but skipped characters and more padding may follow: stay scalar.
            while (p < end && !s.failed) scalarStep(s, *p++);
        }
    }
    return p;
}

#ifdef FS_BASE64_X86

// Vector translation after W. Mula and D. Lemire: a character is an alphabet character when
// the lookups by its low and its high nibble share no bit; the roll table, indexed by the high
// nibble ('/' moved to its own slot), maps each range onto its 6-bit values.
__attribute__((target("avx2"))) const char* decodeAvx2(State& s, const char* p, const char* end) {
    const __m256i lutLo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i packShuffle =
        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i packPermute = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    while (end - p >= 32 && !s.failed) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(text, mask2F);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        if (!_mm256_testz_si256(lo, hi)) {
            p = scalarUntilAligned(s, p, p + 32, end);
            continue;
        }
        const __m256i eq2F = _mm256_cmpeq_epi8(text, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        const __m256i values = _mm256_add_epi8(text, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, packShuffle), packPermute);
        // The store writes 32 bytes of which 24 are output; the buffer has room past the end.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.out), bytes);
        s.out += 24;
        s.symbols += 32;
        p += 32;
    }
    return p;
}

__attribute__((target("ssse3"))) const char* decodeSsse3(State& s, const char* p, const char* end) {
    const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                        0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i mask2F = _mm_set1_epi8(0x2F);
    const __m128i packShuffle =
        _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    while (end - p >= 16 && !s.failed) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(text, 4), mask2F);
        const __m128i loNibbles = _mm_and_si128(text, mask2F);
        const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
        const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0) {
            p = scalarUntilAligned(s, p, p + 16, end);
            continue;
        }
        const __m128i eq2F = _mm_cmpeq_epi8(text, mask2F);
        const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(eq2F, hiNibbles));
        const __m128i values = _mm_add_epi8(text, roll);
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.out), _mm_shuffle_epi8(words, packShuffle));
        s.out += 12;
        s.symbols += 16;
        p += 16;
    }
    return p;
}

enum class Kernel { Scalar, Ssse3, Avx2 };

Kernel bestKernel() {
    static const Kernel kernel = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return Kernel::Avx2;
        if (__builtin_cpu_supports("ssse3")) return Kernel::Ssse3;
        return Kernel::Scalar;
    }();
    return kernel;
}

#endif  // FS_BASE64_X86

// Bytes the vector stores may write past the last output byte.
constexpr std::size_t kStoreSlack = 32;

}  // namespace

std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknown(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3 + kStoreSlack);
    State s;
    s.out = out.data();
    const char* p = text.data();
    const char* const end = p + text.size();
#ifdef FS_BASE64_X86
    const Kernel kernel = bestKernel();
    if (kernel == Kernel::Avx2) {
        p = decodeAvx2(s, p, end);
    } else if (kernel == Kernel::Ssse3) {
        p = decodeSsse3(s, p, end);
    }
#endif
    while (p < end && !s.failed) scalarStep(s, *p++);
    if (s.failed) return std::nullopt;

    const std::size_t rest = s.symbols % 4;
    if (rest == 1 || s.pads > 2) return std::nullopt;
    if (s.pads != 0 && (rest + s.pads) % 4 != 0) return std::nullopt;
    if (rest == 2) {
        *s.out++ = static_cast<std::uint8_t>(s.group >> 4);
    } else if (rest == 3) {
        *s.out++ = static_cast<std::uint8_t>(s.group >> 10);
        *s.out++ = static_cast<std::uint8_t>(s.group >> 2);
    }
    out.resize(static_cast<std::size_t>(s.out - out.data()));
    return out;
}

}  // namespace framescout::platform
