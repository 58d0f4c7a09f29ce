#include "synth/sustain_paths.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "synth/libmvec.h"
#include "synth/poly_math.h"
#include "synth/tuning.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace synth {

namespace {

// A kernel: add_decaying_sines() for one number of runs.
using Kernel = void (*)(double* out, int count, DecayingSine* sines);

// What this build holds of a path: make[n - 1] makes n runs together, for n
// = 1 .. MAX_SINES; offset and ramped are offset_exponents() and
// ramped_exponents(); runs_here() says whether this CPU can run them; width
// is how many exp or sin results one of its instructions makes in this
// build, which the start-up choice goes by. Empty where the build leaves the
// path out.
struct Kernels {
    Kernel make[MAX_SINES] = {};
    void (*offset)(double* into, const double* from, double offset, int count) = nullptr;
    void (*ramped)(double* into, const double* from, double offset, const double* ramp, int count) = nullptr;
    bool (*runs_here)() = nullptr;
    int width = 0;
};

// The kernels of a path's type, which has a static add<SINES>(out, count,
// sines) for each number of runs, static offset() and ramped(), a static
// runs_here() and its WIDTH; or none, where the build leaves the path out and
// the type is only declared.
template <class Path, int... RUNS>
constexpr Kernels kernels_of(std::integer_sequence<int, RUNS...>) {
    return {{&Path::template add<RUNS + 1>...}, &Path::offset, &Path::ramped, &Path::runs_here, Path::WIDTH};
}
template <bool BUILT, class Path>
constexpr Kernels kernels_if() {
    if constexpr (BUILT) {
        return kernels_of<Path>(std::make_integer_sequence<int, MAX_SINES>());
    } else {
        return {};
    }
}

// What the build was made with: glibc's vector math library on x86-64.
#if RENDER_HAVE_LIBMVEC
constexpr bool LIBMVEC = true;
#else
constexpr bool LIBMVEC = false;
#endif

// The loops that work out a run's exponents: inlined into each path's
// offset() and ramped(), compiled for its instructions, where the compiler
// may turn them into vector operations: the same adds lane by lane, in the
// same order, so the same values on every path.
__attribute__((always_inline)) inline void offset_loop(double* into, const double* from, double offset, int count) {
    for (int k = 0; k < count; ++k) {
        into[k] = from[k] + offset;
    }
}
__attribute__((always_inline)) inline void ramped_loop(double* into, const double* from, double offset,
                                                       const double* ramp, int count) {
    for (int k = 0; k < count; ++k) {
        into[k] = from[k] + offset + ramp[k];
    }
}

// The scalar path: one exp and one sin call a sample, one run after
// another. Each sample's sin argument is worked out one sample ahead, so
// that its division runs while the previous sample's calls do.
struct Scalar {
    static constexpr int WIDTH = 1;
    static double add_run(double* out, int count, const double* exponents, double phase, double increment) {
        double sin_arg = sustain_angle(phase + increment);
        for (double* const end = out + count; out != end; ++out, ++exponents) {
            phase += increment;
            const double amplitude = std::exp(*exponents) * 127.0;
            const double this_sin_arg = sin_arg;
            sin_arg = sustain_angle(phase + increment);
            *out += std::sin(this_sin_arg) * amplitude;
        }
        return phase;
    }
    template <int SINES>
    static void add(double* out, int count, DecayingSine* sines) {
        for (int r = 0; r < SINES; ++r) {
            sines[r].phase = add_run(out, count, sines[r].exponents, sines[r].phase, sines[r].increment);
        }
    }
    static void offset(double* into, const double* from, double offset, int count) {
        offset_loop(into, from, offset, count);
    }
    static void ramped(double* into, const double* from, double offset, const double* ramp, int count) {
        ramped_loop(into, from, offset, ramp, count);
    }
    static bool runs_here() { return true; }
};

// Samples a path of lane groups works through at a time: their phases, then
// their angles, then their calls, then their sums.
constexpr int CHUNK = 32;

// Up to CHUNK samples of SINES runs on a path of LANES lanes. Its members
// are plain code, inlined into each path's kernels, which are compiled for
// the path's instructions; those make the calls, one group of LANES samples
// of one run at a time. The last group of a run is padded with exponent 0
// and angle 0, whose results are thrown away.
template <int LANES, int SINES>
struct Chunk {
    static constexpr int ALIGN = LANES * sizeof(double);  // of a group
    alignas(ALIGN) double phases[SINES][CHUNK];           // of the chunk to come
    alignas(ALIGN) double exponents[SINES][CHUNK];
    alignas(ALIGN) double angles[SINES][CHUNK];
    alignas(ALIGN) double exps[SINES][CHUNK];
    alignas(ALIGN) double sins[SINES][CHUNK];

    static int length(int left) { return left < CHUNK ? left : CHUNK; }
    static int clamp_to(int k, int limit) { return k < limit ? k : limit; }

    // Moves each run's phase through samples [from, to) of the chunk to
    // come, one add a sample, as on the scalar path. The runs' chains of
    // adds are independent of each other, so the processor overlaps them.
    __attribute__((always_inline)) void advance(double* phase, const double* increment, int from, int to) {
        for (int k = from; k < to; ++k) {
            for (int r = 0; r < SINES; ++r) {
                phase[r] += increment[r];
                phases[r][k] = phase[r];
            }
        }
    }
    // Sets up `count` samples, 1 to CHUNK, from the phases advance() made:
    // each sample's angle is sustain_angle() of its own phase, in a loop of
    // its own, which the compiler may turn into vector operations: the same
    // operations lane by lane, with the same results.
    __attribute__((always_inline)) void start(int count) {
        for (int r = 0; r < SINES; ++r) {
            for (int k = 0; k < count; ++k) {
                angles[r][k] = sustain_angle(phases[r][k]);
            }
            for (int k = count; k % LANES != 0; ++k) {
                angles[r][k] = 0.0;
            }
        }
    }
    // The exponents of run r's group of samples [g, g + LANES): the run's
    // own where the group is whole, else a padded copy of the `used` there
    // are.
    __attribute__((always_inline)) const double* group_exponents(int r, const double* source, int g, int used) {
        if (used >= LANES) {
            return source + g;
        }
        for (int i = 0; i < LANES; ++i) {
            exponents[r][g + i] = i < used ? source[g + i] : 0.0;
        }
        return exponents[r] + g;
    }
    // Adds each run's sample, sin x (exp x 127.0), to out[0..count), run 0's
    // first: each sum takes the runs in their order.
    __attribute__((always_inline)) void add_to(double* out, int count) const {
        for (int k = 0; k < count; ++k) {
            double sum = out[k];
            for (int r = 0; r < SINES; ++r) {
                sum += sins[r][k] * (exps[r][k] * 127.0);
            }
            out[k] = sum;
        }
    }
};

// The kernel of a path that makes its calls a group of lanes at a time:
// Path::LANES lanes, and Path::group(exponents, angles, exps, sins), which
// writes the exp of LANES exponents and the sin of LANES angles (both but
// the exponents aligned to a group). The runs go chunk by chunk. The phases
// of each run are one chain of adds through the whole run; the next chunk's
// are made a group at a time between this chunk's calls, so that the chains
// run while the calls do instead of before them, and with two runs or more a
// chain has the calls of every run to hide in. Inlined into the path's own
// add<SINES>(), compiled for its instructions, where its group() is inlined
// in turn.
template <class Path, int SINES>
__attribute__((always_inline)) inline void add_in_groups(double* out, int count, DecayingSine* sines) {
    using Chunk = synth::Chunk<Path::LANES, SINES>;
    Chunk chunk;
    double phases[SINES];
    double increments[SINES];
    for (int r = 0; r < SINES; ++r) {
        phases[r] = sines[r].phase;
        increments[r] = sines[r].increment;
    }
    int k = 0;
    int length = Chunk::length(count);
    chunk.advance(phases, increments, 0, length);
    while (length > 0) {
        chunk.start(length);
        const int next = Chunk::length(count - k - length);
        for (int g = 0; g < length; g += Path::LANES) {
            chunk.advance(phases, increments, Chunk::clamp_to(g, next), Chunk::clamp_to(g + Path::LANES, next));
            for (int r = 0; r < SINES; ++r) {
                Path::group(chunk.group_exponents(r, sines[r].exponents + k, g, length - g), chunk.angles[r] + g,
                            chunk.exps[r] + g, chunk.sins[r] + g);
            }
        }
        chunk.add_to(out + k, length);
        k += length;
        length = next;
    }
    for (int r = 0; r < SINES; ++r) {
        sines[r].phase = phases[r];
    }
}

// The paths on glibc's vector math library (synth/libmvec.h), each compiled
// for its own instructions and run where the CPU has them.
struct Sse4;
struct Avx2;
struct Avx512;
#if RENDER_HAVE_LIBMVEC

// Each runs_here() calls __builtin_cpu_init() first: the start-up choice of
// a path may come before the C++ runtime has looked at the CPU.

struct Sse4 {
    static constexpr int LANES = 2;
    static constexpr int WIDTH = LANES;
    __attribute__((target("sse4.1"))) static void group(const double* exponents, const double* angles, double* exps,
                                                        double* sins) {
        _mm_store_pd(exps, _ZGVbN2v_exp(_mm_loadu_pd(exponents)));
        _mm_store_pd(sins, _ZGVbN2v_sin(_mm_load_pd(angles)));
    }
    template <int SINES>
    __attribute__((target("sse4.1"))) static void add(double* out, int count, DecayingSine* sines) {
        add_in_groups<Sse4, SINES>(out, count, sines);
    }
    __attribute__((target("sse4.1"))) static void offset(double* into, const double* from, double offset, int count) {
        offset_loop(into, from, offset, count);
    }
    __attribute__((target("sse4.1"))) static void ramped(double* into, const double* from, double offset,
                                                         const double* ramp, int count) {
        ramped_loop(into, from, offset, ramp, count);
    }
    static bool runs_here() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.1") != 0;
    }
};

struct Avx2 {
    static constexpr int LANES = 4;
    static constexpr int WIDTH = LANES;
    __attribute__((target("avx2"))) static void group(const double* exponents, const double* angles, double* exps,
                                                      double* sins) {
        _mm256_store_pd(exps, _ZGVdN4v_exp(_mm256_loadu_pd(exponents)));
        _mm256_store_pd(sins, _ZGVdN4v_sin(_mm256_load_pd(angles)));
    }
    template <int SINES>
    __attribute__((target("avx2"))) static void add(double* out, int count, DecayingSine* sines) {
        add_in_groups<Avx2, SINES>(out, count, sines);
    }
    __attribute__((target("avx2"))) static void offset(double* into, const double* from, double offset, int count) {
        offset_loop(into, from, offset, count);
    }
    __attribute__((target("avx2"))) static void ramped(double* into, const double* from, double offset,
                                                       const double* ramp, int count) {
        ramped_loop(into, from, offset, ramp, count);
    }
    static bool runs_here() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }
};

// The AVX-512 path holds everything in registers, eight samples of up to
// four runs at a time. The four phases sit in the lanes of one AVX register
// and move together, one add a sample for each of them: every lane is one
// run's chain of adds, rounded as on the scalar path, and one instruction
// moves all four. Eight such steps are then turned, by shuffles that only
// move values, into the eight phases of each run, whose angles are worked
// out eight at a time with sustain_angle()'s operations in its order.
struct Phases8 {
    __m512d of[MAX_SINES];  // of[r]: run r's next eight phases
};

__attribute__((target("avx512f"), always_inline)) inline Phases8 next_phases(__m256d& phase, __m256d increment) {
    __m256d step[8];  // step[i]: every run's phase after its i+1-th add
    for (int i = 0; i < 8; ++i) {
        phase = _mm256_add_pd(phase, increment);
        step[i] = phase;
    }
    __m256d even[4];  // runs 0 and 2, samples 2i and 2i+1
    __m256d odd[4];   // runs 1 and 3
    for (int i = 0; i < 4; ++i) {
        even[i] = _mm256_unpacklo_pd(step[2 * i], step[2 * i + 1]);
        odd[i] = _mm256_unpackhi_pd(step[2 * i], step[2 * i + 1]);
    }
    // Of two registers' low halves (0x20) or high halves (0x31), samples
    // 0-3 or 4-7, then the two sets of four side by side.
    const __m512i side_by_side = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const auto join = [side_by_side](__m256d first, __m256d second) __attribute__((target("avx512f"), always_inline)) {
        return _mm512_permutex2var_pd(_mm512_castpd256_pd512(first), side_by_side, _mm512_castpd256_pd512(second));
    };
    Phases8 p;
    p.of[0] = join(_mm256_permute2f128_pd(even[0], even[1], 0x20), _mm256_permute2f128_pd(even[2], even[3], 0x20));
    p.of[1] = join(_mm256_permute2f128_pd(odd[0], odd[1], 0x20), _mm256_permute2f128_pd(odd[2], odd[3], 0x20));
    p.of[2] = join(_mm256_permute2f128_pd(even[0], even[1], 0x31), _mm256_permute2f128_pd(even[2], even[3], 0x31));
    p.of[3] = join(_mm256_permute2f128_pd(odd[0], odd[1], 0x31), _mm256_permute2f128_pd(odd[2], odd[3], 0x31));
    return p;
}

// sustain_angle() of eight phases: (p + p) x pi / 804, in that order.
__attribute__((target("avx512f"), always_inline)) inline __m512d angles8(__m512d phases) {
    return _mm512_div_pd(_mm512_mul_pd(_mm512_add_pd(phases, phases), _mm512_set1_pd(PI)),
                         _mm512_set1_pd(SUSTAIN_PERIOD));
}

// Eight samples, sin x (exp x 127.0).
__attribute__((target("avx512f"), always_inline)) inline __m512d samples8(__m512d exponents, __m512d angles) {
    const __m512d amplitudes = _mm512_mul_pd(_ZGVeN8v_exp(exponents), _mm512_set1_pd(127.0));
    return _mm512_mul_pd(_ZGVeN8v_sin(angles), amplitudes);
}

// One run alone: its phases, one scalar add a sample, are made AHEAD
// samples before the calls that take them, in a ring of RING, so that its
// chain of adds runs while the calls do. (A lone run's phases would move
// through one lane of the shared register, one add after another, with
// nothing to hide in.) The same adds, angles and products as below.
constexpr int AHEAD = 32;
constexpr int RING = 64;
static_assert(RING % 8 == 0 && AHEAD + 8 <= RING, "a group's phases stay in the ring until their calls");

__attribute__((target("avx512f"))) void add_avx512_alone(double* out, int count, DecayingSine& sine) {
    alignas(64) double ring[RING];
    double phase = sine.phase;
    const double increment = sine.increment;
    int made = 0;
    const auto make_to = [&](int to) {
        for (; made < to; ++made) {
            phase += increment;
            ring[made % RING] = phase;
        }
    };
    make_to(count < AHEAD ? count : AHEAD);
    int g = 0;
    for (; g + 8 <= count; g += 8) {
        make_to(g + 8 + AHEAD < count ? g + 8 + AHEAD : count);
        const __m512d angles = angles8(_mm512_load_pd(ring + g % RING));
        _mm512_storeu_pd(
            out + g, _mm512_add_pd(_mm512_loadu_pd(out + g), samples8(_mm512_loadu_pd(sine.exponents + g), angles)));
    }
    if (g < count) {
        // The last samples, fewer than eight, as below.
        const auto lanes = static_cast<__mmask8>((1u << (count - g)) - 1u);
        const __m512d angles = angles8(_mm512_maskz_load_pd(lanes, ring + g % RING));
        _mm512_mask_storeu_pd(out + g, lanes,
                              _mm512_add_pd(_mm512_maskz_loadu_pd(lanes, out + g),
                                            samples8(_mm512_maskz_loadu_pd(lanes, sine.exponents + g), angles)));
    }
    sine.phase = phase;
}

template <int SINES>
__attribute__((target("avx512f"))) void add_avx512(double* out, int count, DecayingSine* sines) {
    if constexpr (SINES == 1) {
        return add_avx512_alone(out, count, sines[0]);
    }
    alignas(32) double phase[4] = {0.0, 0.0, 0.0, 0.0};  // lanes past the runs move by 0 and are never used
    alignas(32) double increment[4] = {0.0, 0.0, 0.0, 0.0};
    for (int r = 0; r < SINES; ++r) {
        phase[r] = sines[r].phase;
        increment[r] = sines[r].increment;
    }
    __m256d phases = _mm256_load_pd(phase);
    const __m256d increments = _mm256_load_pd(increment);
    int g = 0;
    for (; g + 8 <= count; g += 8) {
        const Phases8 p = next_phases(phases, increments);
        __m512d angles[SINES];
        for (int r = 0; r < SINES; ++r) {
            angles[r] = angles8(p.of[r]);
        }
        __m512d terms[SINES];
        for (int r = 0; r < SINES; ++r) {
            terms[r] = samples8(_mm512_loadu_pd(sines[r].exponents + g), angles[r]);
        }
        __m512d sum = _mm512_loadu_pd(out + g);
        for (int r = 0; r < SINES; ++r) {
            sum = _mm512_add_pd(sum, terms[r]);
        }
        _mm512_storeu_pd(out + g, sum);
    }
    _mm256_store_pd(phase, phases);
    if (g < count) {
        // The last samples, fewer than eight: each run's phases one add at a
        // time, the lanes past them given phase 0 and exponent 0 (the masked
        // loads read nothing there), their results never stored.
        const int used = count - g;
        const auto lanes = static_cast<__mmask8>((1u << used) - 1u);
        __m512d sum = _mm512_maskz_loadu_pd(lanes, out + g);
        for (int r = 0; r < SINES; ++r) {
            alignas(64) double last[8];
            for (int i = 0; i < 8; ++i) {
                if (i < used) {
                    phase[r] += increment[r];
                    last[i] = phase[r];
                } else {
                    last[i] = 0.0;
                }
            }
            const __m512d angles = angles8(_mm512_load_pd(last));
            sum = _mm512_add_pd(sum, samples8(_mm512_maskz_loadu_pd(lanes, sines[r].exponents + g), angles));
        }
        _mm512_mask_storeu_pd(out + g, lanes, sum);
    }
    for (int r = 0; r < SINES; ++r) {
        sines[r].phase = phase[r];
    }
}

struct Avx512 {
    static constexpr int WIDTH = 8;
    template <int SINES>
    static void add(double* out, int count, DecayingSine* sines) {
        add_avx512<SINES>(out, count, sines);
    }
    __attribute__((target("avx512f"))) static void offset(double* into, const double* from, double offset, int count) {
        offset_loop(into, from, offset, count);
    }
    __attribute__((target("avx512f"))) static void ramped(double* into, const double* from, double offset,
                                                          const double* ramp, int count) {
        ramped_loop(into, from, offset, ramp, count);
    }
    static bool runs_here() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }
};

#endif  // RENDER_HAVE_LIBMVEC

// The registers of two doubles the poly path works through at a time in
// WebAssembly: four independent chains of operations, which the processor
// overlaps. Under Node.js the built-in song took 0.52 s with one, 0.48 s with
// two, 0.445 s with four and 0.45 s with eight.
constexpr int POLY_REGISTERS = 4;

#if defined(__wasm_simd128__)
// REGISTERS WebAssembly SIMD registers of two doubles each, as poly_exp()
// and poly_sin() take their lanes: each operation one instruction a
// register, lane by lane.
template <int REGISTERS>
struct F64x2s {
    v128_t v[REGISTERS];

    F64x2s() = default;
    explicit F64x2s(double x) {
        for (v128_t& lanes : v) {
            lanes = wasm_f64x2_splat(x);
        }
    }
    static F64x2s load(const double* from) {
        F64x2s lanes;
        for (int i = 0; i < REGISTERS; ++i) {
            lanes.v[i] = wasm_v128_load(from + 2 * i);
        }
        return lanes;
    }
    void store(double* into) const {
        for (int i = 0; i < REGISTERS; ++i) {
            wasm_v128_store(into + 2 * i, v[i]);
        }
    }
    // Each register of a, or of a and b, through `operation`.
    template <class Operation>
    static F64x2s each(F64x2s a, Operation operation) {
        F64x2s result;
        for (int i = 0; i < REGISTERS; ++i) {
            result.v[i] = operation(a.v[i]);
        }
        return result;
    }
    template <class Operation>
    static F64x2s each(F64x2s a, F64x2s b, Operation operation) {
        F64x2s result;
        for (int i = 0; i < REGISTERS; ++i) {
            result.v[i] = operation(a.v[i], b.v[i]);
        }
        return result;
    }
};
template <int R>
F64x2s<R> operator+(F64x2s<R> a, F64x2s<R> b) {
    return F64x2s<R>::each(a, b, wasm_f64x2_add);
}
template <int R>
F64x2s<R> operator-(F64x2s<R> a, F64x2s<R> b) {
    return F64x2s<R>::each(a, b, wasm_f64x2_sub);
}
template <int R>
F64x2s<R> operator*(F64x2s<R> a, F64x2s<R> b) {
    return F64x2s<R>::each(a, b, wasm_f64x2_mul);
}
// The bit operations of poly_math.h, on each lane as there on a double.
template <int R>
F64x2s<R> power_of_two(F64x2s<R> shifted) {
    return F64x2s<R>::each(
        shifted, [](v128_t lanes) { return wasm_i64x2_shl(wasm_i64x2_add(lanes, wasm_i64x2_splat(1023)), 52); });
}
template <int R>
F64x2s<R> negated_if_odd(F64x2s<R> value, F64x2s<R> shifted) {
    return F64x2s<R>::each(value, shifted,
                           [](v128_t lanes, v128_t k) { return wasm_v128_xor(lanes, wasm_i64x2_shl(k, 63)); });
}
constexpr bool WASM_SIMD = true;
#else
constexpr bool WASM_SIMD = false;
#endif

// The project's own polynomial exp and sin (synth/poly_math.h), eight lanes
// a group: in POLY_REGISTERS WebAssembly SIMD registers where the build has
// them, whose lanes compute the very bits of plain doubles; elsewhere the
// same code on one double after another, which only RENDER_MATH=poly picks
// (its width, 1, is the scalar path's, which comes first).
struct Poly {
    static constexpr int REGISTERS = POLY_REGISTERS;
    static constexpr int LANES = 2 * REGISTERS;
    static constexpr int WIDTH = WASM_SIMD ? 2 : 1;
    static void group(const double* exponents, const double* angles, double* exps, double* sins) {
#if defined(__wasm_simd128__)
        using Lanes = F64x2s<REGISTERS>;
        poly_exp(Lanes::load(exponents)).store(exps);
        poly_sin(Lanes::load(angles)).store(sins);
#else
        for (int lane = 0; lane < LANES; ++lane) {
            exps[lane] = poly_exp(exponents[lane]);
            sins[lane] = poly_sin(angles[lane]);
        }
#endif
    }
    template <int SINES>
    static void add(double* out, int count, DecayingSine* sines) {
        add_in_groups<Poly, SINES>(out, count, sines);
    }
    static void offset(double* into, const double* from, double offset, int count) {
        offset_loop(into, from, offset, count);
    }
    static void ramped(double* into, const double* from, double offset, const double* ramp, int count) {
        ramped_loop(into, from, offset, ramp, count);
    }
    static bool runs_here() { return true; }
};

// What a build without glibc's vector math library lacks, as a refusal
// names it.
constexpr const char* NO_LIBMVEC = "vector math library (glibc's libmvec on x86-64)";

// A row of the table: a path's name, what it needs of the CPU and of the
// build, as a refusal names them (null for nothing), and its kernels, empty
// where this build leaves it out.
struct PathRow {
    const char* name;   // as MATH_PATH_VARIABLE takes it
    const char* cpu;    // "this CPU lacks ..."
    const char* build;  // "this build has no ..."
    Kernels kernels;
};

// Every path: a new path is a row here and its kernels above.
constexpr PathRow PATHS[] = {
    {"scalar", nullptr, nullptr, kernels_if<true, Scalar>()},
    {"sse4", "SSE4.1", NO_LIBMVEC, kernels_if<LIBMVEC, Sse4>()},
    {"avx2", "AVX2", NO_LIBMVEC, kernels_if<LIBMVEC, Avx2>()},
    {"avx512", "AVX-512 (AVX512F)", NO_LIBMVEC, kernels_if<LIBMVEC, Avx512>()},
    {"poly", nullptr, nullptr, kernels_if<true, Poly>()},
};
constexpr int PATH_COUNT = sizeof PATHS / sizeof PATHS[0];
static_assert(PATHS[SCALAR_PATH.row].cpu == nullptr && PATHS[SCALAR_PATH.row].build == nullptr,
              "the scalar path runs on every build and CPU");

const PathRow& row_of(MathPath path) { return PATHS[path.row]; }

// The row sustain runs are made through; a process starts with the widest.
// Zero until then, which is the scalar path.
int current_row = widest_path().row;

}  // namespace

std::vector<MathPath> math_paths() {
    std::vector<MathPath> paths;
    for (int row = 0; row < PATH_COUNT; ++row) {
        paths.push_back(MathPath{row});
    }
    return paths;
}

const char* path_name(MathPath path) { return row_of(path).name; }

bool path_available(MathPath path) {
    const Kernels& kernels = row_of(path).kernels;
    return kernels.runs_here != nullptr && kernels.runs_here();
}

MathPath widest_path() {
    MathPath widest = SCALAR_PATH;
    for (const MathPath path : math_paths()) {
        if (path_available(path) && row_of(path).kernels.width > row_of(widest).kernels.width) {
            widest = path;
        }
    }
    return widest;
}

PathRequest path_from_setting(const char* value) {
    PathRequest request;
    if (value == nullptr || *value == '\0') {
        request.ok = true;
        request.path = widest_path();
        return request;
    }
    std::string available;
    for (const MathPath path : math_paths()) {
        if (path_available(path)) {
            available += available.empty() ? "" : ", ";
            available += path_name(path);
        }
    }
    const std::string setting = std::string(MATH_PATH_VARIABLE) + "=" + value;
    const std::string choices = "set " + std::string(MATH_PATH_VARIABLE) + " to one of " + available +
                                ", or unset it for the widest";
    for (const MathPath path : math_paths()) {
        const PathRow& row = row_of(path);
        if (std::strcmp(value, row.name) != 0) {
            continue;
        }
        if (!path_available(path)) {
            const std::string lack = row.kernels.runs_here == nullptr ? std::string("this build has no ") + row.build
                                                                      : std::string("this CPU lacks ") + row.cpu;
            request.error = setting + ": " + lack + "; " + choices;
            return request;
        }
        request.ok = true;
        request.path = path;
        return request;
    }
    request.error = setting + ": no such path; " + choices;
    return request;
}

PathRequest path_from_environment() { return path_from_setting(std::getenv(MATH_PATH_VARIABLE)); }

bool use_path(MathPath path) {
    if (!path_available(path)) {
        return false;
    }
    current_row = path.row;
    return true;
}

MathPath current_path() { return MathPath{current_row}; }

void offset_exponents(double* into, const double* from, double offset, int count) {
    PATHS[current_row].kernels.offset(into, from, offset, count);
}

void ramped_exponents(double* into, const double* from, double offset, const double* ramp, int count) {
    PATHS[current_row].kernels.ramped(into, from, offset, ramp, count);
}

void add_decaying_sines(double* out, int count, DecayingSine* sines, int n) {
    PATHS[current_row].kernels.make[n - 1](out, count, sines);
}

double add_decaying_sine(double* out, int count, const double* exponents, double phase, double increment) {
    DecayingSine sine{exponents, phase, increment};
    add_decaying_sines(out, count, &sine, 1);
    return sine.phase;
}

}  // namespace synth
