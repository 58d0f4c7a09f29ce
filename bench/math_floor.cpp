/*
 * Sums exp and sin over two arrays in a different way for each math path: the C library one value
 * at a time, polynomials, or libmvec's vector functions. floor_replay() finds the function by the
 * path's name. All but the scalar one share replay_in_groups(), which does the grouping and
 * padding, while a Calls type supplies the lane count and the arithmetic. The CPU is not checked
 * here, so a caller must run only a replay whose instructions the machine has.
 */
#include "bench/math_floor.h"

#include <cmath>
#include <cstring>

#include "synth/libmvec.h"
#include "synth/poly_math.h"

namespace bench {
namespace {

// Adds in sample order, exp before sin. The grouped replays add in another order, so their sums
// can differ from this one in the last bits.
double replay_scalar(const double* exponents, const double* angles, int count) {
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        sum += std::exp(exponents[k]);
        sum += std::sin(angles[k]);
    }
    return sum;
}

// A run's calls in groups of Calls::LANES: Calls::add(exponents, angles,
// exps, sins) adds the exp of LANES exponents to exps and the sin of LANES
// angles to sins, lane by lane (exps and sins aligned to a group). Inlined
// into each path's replay, compiled for its instructions.
template <class Calls>
__attribute__((always_inline)) inline double replay_in_groups(const double* exponents, const double* angles,
                                                              int count) {
    constexpr int LANES = Calls::LANES;
    // Aligned to a whole group, 16 to 64 bytes, because the vector add() functions use aligned
    // loads and stores on the sums.
    alignas(LANES * sizeof(double)) double exps[LANES] = {};
    alignas(LANES * sizeof(double)) double sins[LANES] = {};
    int k = 0;
    // With count 11 and 4 lanes, groups start at 0 and 4 and k ends at 8, leaving 3 samples for
    // the padded group.
    for (; k + LANES <= count; k += LANES) {
        Calls::add(exponents + k, angles + k, exps, sins);
    }
    double sum = 0.0;
    for (int i = 0; i < LANES; ++i) {
        sum += exps[i] + sins[i];
    }
    if (k < count) {
        const int used = count - k;
        // Copying the remainder keeps add() from reading past the end of the inputs.
        alignas(LANES * sizeof(double)) double last_exponents[LANES];
        alignas(LANES * sizeof(double)) double last_angles[LANES];
        alignas(LANES * sizeof(double)) double last_exps[LANES] = {};
        alignas(LANES * sizeof(double)) double last_sins[LANES] = {};
        for (int i = 0; i < LANES; ++i) {
            last_exponents[i] = i < used ? exponents[k + i] : 0.0;
            last_angles[i] = i < used ? angles[k + i] : 0.0;
        }
        Calls::add(last_exponents, last_angles, last_exps, last_sins);
        // Only the used lanes count: a padded lane holds exp(0) = 1, so adding it would make the
        // sum too large by 1. This is why the last group has result arrays of its own.
        for (int i = 0; i < used; ++i) {
            sum += last_exps[i] + last_sins[i];
        }
    }
    return sum;
}

// The poly path as a native build makes it: the polynomials on one double
// after another, in the path's groups of eight.
struct PolyCalls {
    static constexpr int LANES = 8;
    static void add(const double* exponents, const double* angles, double* exps, double* sins) {
        for (int i = 0; i < LANES; ++i) {
            exps[i] += synth::poly_exp(exponents[i]);
            sins[i] += synth::poly_sin(angles[i]);
        }
    }
};
double replay_poly(const double* exponents, const double* angles, int count) {
    return replay_in_groups<PolyCalls>(exponents, angles, count);
}

#if RENDER_HAVE_LIBMVEC

// In the libmvec names, b, d and e stand for SSE, AVX2 and AVX-512, N for unmasked, and the digit
// for the lanes, which must equal LANES.
struct Sse4Calls {
    static constexpr int LANES = 2;
    __attribute__((target("sse4.1"))) static void add(const double* exponents, const double* angles, double* exps,
                                                      double* sins) {
        // The inputs are loaded unaligned because a run may start at any element of its arrays.
        _mm_store_pd(exps, _mm_add_pd(_mm_load_pd(exps), _ZGVbN2v_exp(_mm_loadu_pd(exponents))));
        _mm_store_pd(sins, _mm_add_pd(_mm_load_pd(sins), _ZGVbN2v_sin(_mm_loadu_pd(angles))));
    }
};
// The target must match that of add(), or the compiler could not inline add() into this loop.
__attribute__((target("sse4.1"))) double replay_sse4(const double* exponents, const double* angles, int count) {
    return replay_in_groups<Sse4Calls>(exponents, angles, count);
}

struct Avx2Calls {
    static constexpr int LANES = 4;
    __attribute__((target("avx2"))) static void add(const double* exponents, const double* angles, double* exps,
                                                    double* sins) {
        _mm256_store_pd(exps, _mm256_add_pd(_mm256_load_pd(exps), _ZGVdN4v_exp(_mm256_loadu_pd(exponents))));
        _mm256_store_pd(sins, _mm256_add_pd(_mm256_load_pd(sins), _ZGVdN4v_sin(_mm256_loadu_pd(angles))));
    }
};
__attribute__((target("avx2"))) double replay_avx2(const double* exponents, const double* angles, int count) {
    return replay_in_groups<Avx2Calls>(exponents, angles, count);
}

struct Avx512Calls {
    static constexpr int LANES = 8;
    __attribute__((target("avx512f"))) static void add(const double* exponents, const double* angles, double* exps,
                                                       double* sins) {
        _mm512_store_pd(exps, _mm512_add_pd(_mm512_load_pd(exps), _ZGVeN8v_exp(_mm512_loadu_pd(exponents))));
        _mm512_store_pd(sins, _mm512_add_pd(_mm512_load_pd(sins), _ZGVeN8v_sin(_mm512_loadu_pd(angles))));
    }
};
__attribute__((target("avx512f"))) double replay_avx512(const double* exponents, const double* angles, int count) {
    return replay_in_groups<Avx512Calls>(exponents, angles, count);
}

#endif  // RENDER_HAVE_LIBMVEC

// The replays, by the name of the path they replay.
const struct {
    // Must match the text of synth::path_name() exactly, as floor_replay() compares the two.
    const char* path;
    FloorReplay replay;
} REPLAYS[] = {
    {"scalar", replay_scalar},
#if RENDER_HAVE_LIBMVEC
    {"sse4", replay_sse4},     {"avx2", replay_avx2}, {"avx512", replay_avx512},
#endif
    {"poly", replay_poly},
};

}  // namespace

FloorReplay floor_replay(synth::MathPath path) {
    for (const auto& replay : REPLAYS) {
        if (std::strcmp(replay.path, synth::path_name(path)) == 0) {
            return replay.replay;
        }
    }
    // Reached for a path without a row, which includes the vector paths when RENDER_HAVE_LIBMVEC
    // is off.
    return nullptr;
}

}  // namespace bench
