#include "driver/sample_format.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace driver {
namespace {

// sample_byte() a sample at a time, the counts in locals.
void plain_bytes(MixBytes& counts, const double* mixes, int count, std::uint8_t* bytes) {
    const double gain = counts.gain;
    double highest = counts.highest;
    double lowest = counts.lowest;
    std::uint64_t clipped = 0;
    for (int i = 0; i < count; ++i) {
        const double mix = mixes[i];
        highest = mix > highest ? mix : highest;
        lowest = mix < lowest ? mix : lowest;
        const SampleByte b = sample_byte(mix * gain);
        clipped += b.clipped;
        bytes[i] = b.byte;
    }
    counts.highest = highest;
    counts.lowest = lowest;
    counts.clipped += clipped;
}

#if defined(__x86_64__)

// The vector kernels make sample_byte()'s bytes by other steps that give
// the same results:
//   - the scaled mix is (mix x gain) x 0.125, which is exactly (mix x gain)
//     / 8.0: both are the one rounding of the same quotient by a power of
//     two;
//   - the clamps are taken before the truncation, min(value, 127.0) then
//     max(..., -127.0): anything from 127 up to 128 truncates to 127 as 128
//     and beyond are clamped to, and anything from -127 down is -127; what
//     counts as clipped is tested on the value itself, >= 128 or < -127;
//   - the extremes are kept lane by lane and joined at the end of the
//     block. MAXPD and MINPD are `a > b ? a : b` and `a < b ? a : b`, as
//     plain_bytes() keeps them, and the extremes start from the counts
//     (never -0.0, since only a mix strictly above or below replaces them),
//     so no two candidates compare equal with different bits and the order
//     of joining cannot change the result.
// Each works 16 mixes at a time and leaves the rest of the block to
// plain_bytes(), but for AVX-512, which masks them.

// A kernel's lanes at the end of a block, stored: each lane's extremes and
// its count of clipped mixes (AVX-512 counts its own and leaves them 0).
template <int LANES>
struct Lanes {
    double highs[LANES];
    double lows[LANES];
    std::uint64_t clips[LANES] = {};

    // Joins them into `counts`: the lowest and the highest as plain_bytes()
    // would find them going through the lanes in order from `highest` and
    // `lowest`, and the clips summed.
    void join(MixBytes& counts) const {
        for (int k = 0; k < LANES; ++k) {
            counts.highest = highs[k] > counts.highest ? highs[k] : counts.highest;
            counts.lowest = lows[k] < counts.lowest ? lows[k] : counts.lowest;
            counts.clipped += clips[k];
        }
    }
};

// The bytes of sixteen mixes from their truncated values, four 32-bit lanes
// to a quarter: offset by 128 and stored in bytes[0..16). The values are
// -127 to 127, so neither pack saturates.
__attribute__((always_inline)) inline void store_sixteen(const __m128i (&quarters)[4], std::uint8_t* bytes) {
    const __m128i offset = _mm_set1_epi16(128);
    const __m128i low = _mm_add_epi16(_mm_packs_epi32(quarters[0], quarters[1]), offset);
    const __m128i high = _mm_add_epi16(_mm_packs_epi32(quarters[2], quarters[3]), offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(low, high));
}

void sse2_bytes(MixBytes& counts, const double* mixes, int count, std::uint8_t* bytes) {
    const __m128d gain = _mm_set1_pd(counts.gain);
    const __m128d eighth = _mm_set1_pd(0.125);
    const __m128d top = _mm_set1_pd(128.0);
    const __m128d kept_top = _mm_set1_pd(127.0);
    const __m128d bottom = _mm_set1_pd(-127.0);
    __m128d highest = _mm_set1_pd(counts.highest);
    __m128d lowest = _mm_set1_pd(counts.lowest);
    __m128i clipped = _mm_setzero_si128();  // -1 a clipped lane, in two 64-bit counts
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i quarters[4];
        for (int q = 0; q < 4; ++q) {
            __m128i pairs[2];
            for (int h = 0; h < 2; ++h) {
                const __m128d mix = _mm_loadu_pd(mixes + i + 4 * q + 2 * h);
                highest = _mm_max_pd(mix, highest);
                lowest = _mm_min_pd(mix, lowest);
                const __m128d value = _mm_mul_pd(_mm_mul_pd(mix, gain), eighth);
                const __m128d clips = _mm_or_pd(_mm_cmpge_pd(value, top), _mm_cmplt_pd(value, bottom));
                clipped = _mm_sub_epi64(clipped, _mm_castpd_si128(clips));
                pairs[h] = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(value, kept_top), bottom));
            }
            quarters[q] = _mm_unpacklo_epi64(pairs[0], pairs[1]);
        }
        store_sixteen(quarters, bytes + i);
    }
    Lanes<2> lanes;
    _mm_storeu_pd(lanes.highs, highest);
    _mm_storeu_pd(lanes.lows, lowest);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.clips), clipped);
    lanes.join(counts);
    plain_bytes(counts, mixes + i, count - i, bytes + i);
}

__attribute__((target("avx2"))) void avx2_bytes(MixBytes& counts, const double* mixes, int count, std::uint8_t* bytes) {
    const __m256d gain = _mm256_set1_pd(counts.gain);
    const __m256d eighth = _mm256_set1_pd(0.125);
    const __m256d top = _mm256_set1_pd(128.0);
    const __m256d kept_top = _mm256_set1_pd(127.0);
    const __m256d bottom = _mm256_set1_pd(-127.0);
    __m256d highest = _mm256_set1_pd(counts.highest);
    __m256d lowest = _mm256_set1_pd(counts.lowest);
    __m256i clipped = _mm256_setzero_si256();  // -1 a clipped lane, in four 64-bit counts
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i quarters[4];
        for (int q = 0; q < 4; ++q) {
            const __m256d mix = _mm256_loadu_pd(mixes + i + 4 * q);
            highest = _mm256_max_pd(mix, highest);
            lowest = _mm256_min_pd(mix, lowest);
            const __m256d value = _mm256_mul_pd(_mm256_mul_pd(mix, gain), eighth);
            const __m256d clips = _mm256_or_pd(_mm256_cmp_pd(value, top, _CMP_GE_OQ),
                                               _mm256_cmp_pd(value, bottom, _CMP_LT_OQ));
            clipped = _mm256_sub_epi64(clipped, _mm256_castpd_si256(clips));
            quarters[q] = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(value, kept_top), bottom));
        }
        store_sixteen(quarters, bytes + i);
    }
    Lanes<4> lanes;
    _mm256_storeu_pd(lanes.highs, highest);
    _mm256_storeu_pd(lanes.lows, lowest);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.clips), clipped);
    lanes.join(counts);
    plain_bytes(counts, mixes + i, count - i, bytes + i);
}

// GCC 12 takes the deliberately undefined operand inside its AVX-512
// intrinsics for a variable used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The last mixes of a block, fewer than 16, are loaded as 0.0 past its end:
// a zero neither moves an extreme (the highest is never below it, the
// lowest never above) nor clips, and its byte is not stored.
__attribute__((target("avx512f,popcnt"))) void avx512_bytes(MixBytes& counts, const double* mixes, int count,
                                                            std::uint8_t* bytes) {
    const __m512d gain = _mm512_set1_pd(counts.gain);
    const __m512d eighth = _mm512_set1_pd(0.125);
    const __m512d top = _mm512_set1_pd(128.0);
    const __m512d kept_top = _mm512_set1_pd(127.0);
    const __m512d bottom = _mm512_set1_pd(-127.0);
    const __m512i offset = _mm512_set1_epi32(128);
    __m512d highest = _mm512_set1_pd(counts.highest);
    __m512d lowest = _mm512_set1_pd(counts.lowest);
    std::uint64_t clipped = 0;
    for (int i = 0; i < count; i += 16) {
        const int left = count - i;
        const __mmask16 taken = left >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << left) - 1u);
        __m256i halves[2];
        unsigned clips = 0;
        for (int h = 0; h < 2; ++h) {
            const __m512d mix = _mm512_maskz_loadu_pd(static_cast<__mmask8>(taken >> (8 * h)), mixes + i + 8 * h);
            highest = _mm512_max_pd(mix, highest);
            lowest = _mm512_min_pd(mix, lowest);
            const __m512d value = _mm512_mul_pd(_mm512_mul_pd(mix, gain), eighth);
            const __mmask8 clip = _mm512_cmp_pd_mask(value, top, _CMP_GE_OQ) |
                                  _mm512_cmp_pd_mask(value, bottom, _CMP_LT_OQ);
            clips |= static_cast<unsigned>(clip) << (8 * h);
            halves[h] = _mm512_cvttpd_epi32(_mm512_max_pd(_mm512_min_pd(value, kept_top), bottom));
        }
        clipped += static_cast<std::uint64_t>(__builtin_popcount(clips));
        const __m512i whole = _mm512_inserti64x4(_mm512_castsi256_si512(halves[0]), halves[1], 1);
        _mm512_mask_cvtepi32_storeu_epi8(bytes + i, taken, _mm512_add_epi32(whole, offset));
    }
    Lanes<8> lanes;
    _mm512_storeu_pd(lanes.highs, highest);
    _mm512_storeu_pd(lanes.lows, lowest);
    lanes.join(counts);
    counts.clipped += clipped;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // __x86_64__

using Kernel = void (*)(MixBytes&, const double*, int, std::uint8_t*);

Kernel kernel_of(ByteKernel kernel) {
    switch (kernel) {
        case ByteKernel::plain: return plain_bytes;
#if defined(__x86_64__)
        case ByteKernel::sse2: return sse2_bytes;
        case ByteKernel::avx2: return avx2_bytes;
        case ByteKernel::avx512: return avx512_bytes;
#else
        case ByteKernel::sse2:
        case ByteKernel::avx2:
        case ByteKernel::avx512: break;
#endif
    }
    return nullptr;
}

}  // namespace

const char* byte_kernel_name(ByteKernel kernel) {
    switch (kernel) {
        case ByteKernel::plain: return "plain";
        case ByteKernel::sse2: return "sse2";
        case ByteKernel::avx2: return "avx2";
        case ByteKernel::avx512: return "avx512";
    }
    return "?";
}

bool byte_kernel_available(ByteKernel kernel) {
#if defined(__x86_64__)
    switch (kernel) {
        case ByteKernel::plain:
        case ByteKernel::sse2: return true;
        case ByteKernel::avx2: return __builtin_cpu_supports("avx2") != 0;
        case ByteKernel::avx512: return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("popcnt") != 0;
    }
    return false;
#else
    return kernel == ByteKernel::plain;
#endif
}

void make_bytes(ByteKernel kernel, MixBytes& counts, const double* mixes, int count, std::uint8_t* bytes) {
    kernel_of(kernel)(counts, mixes, count, bytes);
}

void MixBytes::operator()(const double* mixes, int count, std::uint8_t* bytes) {
    static const Kernel widest = [] {
        Kernel chosen = plain_bytes;
        for (const ByteKernel kernel : BYTE_KERNELS) {
            if (byte_kernel_available(kernel)) {
                chosen = kernel_of(kernel);
            }
        }
        return chosen;
    }();
    widest(*this, mixes, count, bytes);
}

}  // namespace driver
