#include "synth/sustain_paths.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "synth/tuning.h"

#if RENDER_HAVE_LIBMVEC
#include <immintrin.h>

// glibc's vector math library, by the names of the x86-64 vector function
// ABI: "b" takes two doubles in an SSE register (glibc runs its SSE4.1 code
// where the CPU has it), "d" four in an AVX2 register, "e" eight in an
// AVX-512 one. Each vector function is compiled for its instructions alone;
// FMA is never asked for, and -ffp-contract=off keeps the compiler from
// fusing a multiply and an add even where the instructions have one.
extern "C" {
__m128d _ZGVbN2v_exp(__m128d);
__m128d _ZGVbN2v_sin(__m128d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_sin(__m256d);
__attribute__((target("avx512f"))) __m512d _ZGVeN8v_exp(__m512d);
__attribute__((target("avx512f"))) __m512d _ZGVeN8v_sin(__m512d);
}
#endif

namespace synth {

namespace {

// The scalar path: one exp and one sin call a sample. Each sample's sin
// argument is worked out one sample ahead, so that its division runs while
// the previous sample's calls do.
double add_scalar(double* out, int count, const double* exponents, double phase, double increment) {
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

double sum_scalar(const double* exponents, const double* angles, int count) {
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        sum += std::exp(exponents[k]);
        sum += std::sin(angles[k]);
    }
    return sum;
}

#if RENDER_HAVE_LIBMVEC

// Samples a vector path works through at a time: their phases, then their
// angles, then their calls, then their sums.
constexpr int CHUNK = 32;

// Up to CHUNK samples of SINES runs on a vector path of LANES lanes. Its
// members are plain code, inlined into the functions below that are compiled
// for each path's instructions; those make the calls, one group of LANES
// samples of one run at a time. The last group of a run is padded with
// exponent 0 and angle 0, whose results are thrown away.
template <int LANES, int SINES>
struct Chunk {
    static constexpr int ALIGN = LANES * sizeof(double);  // of a group
    alignas(ALIGN) double phases[SINES][CHUNK];           // of the chunk to come
    alignas(ALIGN) double exponents[SINES][CHUNK];
    alignas(ALIGN) double angles[SINES][CHUNK];
    alignas(ALIGN) double exps[SINES][CHUNK];
    alignas(ALIGN) double sins[SINES][CHUNK];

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

int chunk_length(int left) { return left < CHUNK ? left : CHUNK; }
int clamp_to(int k, int limit) { return k < limit ? k : limit; }

// The runs chunk by chunk. The phases of each run are one chain of adds
// through the whole run; the next chunk's are made a group at a time between
// this chunk's calls, so that the chains run while the calls do instead of
// before them, and with two runs or more a chain has the calls of every run
// to hide in. A macro rather than a template of the path: the calls pass
// vector registers, which the compilers accept only inside a function
// compiled for the path's instructions, so each path's function holds its
// loop itself.
#define RENDER_VECTOR_RUNS(LANES, CALLS)                                                                         \
    Chunk<LANES, SINES> chunk;                                                                                   \
    double phases[SINES];                                                                                        \
    double increments[SINES];                                                                                    \
    for (int r = 0; r < SINES; ++r) {                                                                            \
        phases[r] = sines[r].phase;                                                                              \
        increments[r] = sines[r].increment;                                                                      \
    }                                                                                                            \
    int k = 0;                                                                                                   \
    int length = chunk_length(count);                                                                            \
    chunk.advance(phases, increments, 0, length);                                                                \
    while (length > 0) {                                                                                         \
        chunk.start(length);                                                                                     \
        const int next = chunk_length(count - k - length);                                                       \
        for (int g = 0; g < length; g += LANES) {                                                                \
            chunk.advance(phases, increments, clamp_to(g, next), clamp_to(g + LANES, next));                     \
            for (int r = 0; r < SINES; ++r) {                                                                    \
                const double* group_exponents = chunk.group_exponents(r, sines[r].exponents + k, g, length - g); \
                CALLS;                                                                                           \
            }                                                                                                    \
        }                                                                                                        \
        chunk.add_to(out + k, length);                                                                           \
        k += length;                                                                                             \
        length = next;                                                                                           \
    }                                                                                                            \
    for (int r = 0; r < SINES; ++r) {                                                                            \
        sines[r].phase = phases[r];                                                                              \
    }

template <int SINES>
__attribute__((target("sse4.1"))) void add_sse4(double* out, int count, DecayingSine* sines) {
    RENDER_VECTOR_RUNS(2, {
        _mm_store_pd(chunk.exps[r] + g, _ZGVbN2v_exp(_mm_loadu_pd(group_exponents)));
        _mm_store_pd(chunk.sins[r] + g, _ZGVbN2v_sin(_mm_load_pd(chunk.angles[r] + g)));
    });
}

template <int SINES>
__attribute__((target("avx2"))) void add_avx2(double* out, int count, DecayingSine* sines) {
    RENDER_VECTOR_RUNS(4, {
        _mm256_store_pd(chunk.exps[r] + g, _ZGVdN4v_exp(_mm256_loadu_pd(group_exponents)));
        _mm256_store_pd(chunk.sins[r] + g, _ZGVdN4v_sin(_mm256_load_pd(chunk.angles[r] + g)));
    });
}

#undef RENDER_VECTOR_RUNS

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

// The last, partial group of a replayed run: its arguments copied and
// padded as the render pads them, its results summed in order.
template <int LANES>
struct Tail {
    alignas(LANES * sizeof(double)) double exponents[LANES];
    alignas(LANES * sizeof(double)) double angles[LANES];
    alignas(LANES * sizeof(double)) double exps[LANES];
    alignas(LANES * sizeof(double)) double sins[LANES];

    __attribute__((always_inline)) void start(const double* recorded_exponents, const double* recorded_angles,
                                              int count) {
        for (int k = 0; k < LANES; ++k) {
            exponents[k] = k < count ? recorded_exponents[k] : 0.0;
            angles[k] = k < count ? recorded_angles[k] : 0.0;
        }
    }
    __attribute__((always_inline)) double sum(int count) const {
        double total = 0.0;
        for (int k = 0; k < count; ++k) {
            total += exps[k];
            total += sins[k];
        }
        return total;
    }
};

// The lanes' sum, added in pairs: (v0 + v1), then ((v0 + v1) + (v2 + v3)),
// and so on.
template <int N>
__attribute__((always_inline)) inline double pairwise_sum(const double* v) {
    if constexpr (N == 1) {
        return v[0];
    } else {
        return pairwise_sum<N / 2>(v) + pairwise_sum<N / 2>(v + N / 2);
    }
}

// The floor's replay: the whole groups straight from the recorded arrays,
// their results summed lane by lane in registers; the last group of a run
// padded as above. One body for every width: VEC is the vector type, MM the
// prefix of its intrinsics, EXP and SIN libmvec's functions of that width.
#define RENDER_VECTOR_SUM(LANES, VEC, MM, EXP, SIN)                        \
    VEC exp_sum = MM##_setzero_pd();                                       \
    VEC sin_sum = MM##_setzero_pd();                                       \
    int k = 0;                                                             \
    for (; k + LANES <= count; k += LANES) {                               \
        exp_sum = MM##_add_pd(exp_sum, EXP(MM##_loadu_pd(exponents + k))); \
        sin_sum = MM##_add_pd(sin_sum, SIN(MM##_loadu_pd(angles + k)));    \
    }                                                                      \
    alignas(LANES * sizeof(double)) double sums[LANES];                    \
    MM##_store_pd(sums, MM##_add_pd(exp_sum, sin_sum));                    \
    double sum = pairwise_sum<LANES>(sums);                                \
    if (k < count) {                                                       \
        Tail<LANES> chunk;                                                 \
        chunk.start(exponents + k, angles + k, count - k);                 \
        MM##_store_pd(chunk.exps, EXP(MM##_load_pd(chunk.exponents)));     \
        MM##_store_pd(chunk.sins, SIN(MM##_load_pd(chunk.angles)));        \
        sum += chunk.sum(count - k);                                       \
    }                                                                      \
    return sum;

__attribute__((target("sse4.1"))) double sum_sse4(const double* exponents, const double* angles, int count) {
    RENDER_VECTOR_SUM(2, __m128d, _mm, _ZGVbN2v_exp, _ZGVbN2v_sin)
}

__attribute__((target("avx2"))) double sum_avx2(const double* exponents, const double* angles, int count) {
    RENDER_VECTOR_SUM(4, __m256d, _mm256, _ZGVdN4v_exp, _ZGVdN4v_sin)
}

__attribute__((target("avx512f"))) double sum_avx512(const double* exponents, const double* angles, int count){
    RENDER_VECTOR_SUM(8, __m512d, _mm512, _ZGVeN8v_exp, _ZGVeN8v_sin)}

#undef RENDER_VECTOR_SUM

#endif  // RENDER_HAVE_LIBMVEC

MathPath chosen = widest_path();

}  // namespace

const char* path_name(MathPath path) {
    switch (path) {
        case MathPath::sse4: return "sse4";
        case MathPath::avx2: return "avx2";
        case MathPath::avx512: return "avx512";
        case MathPath::scalar: break;
    }
    return "scalar";
}

bool path_available(MathPath path) {
    if (path == MathPath::scalar) {
        return true;
    }
#if RENDER_HAVE_LIBMVEC
    // Also run by the start-up choice, which may come before the C++
    // runtime has looked at the CPU.
    __builtin_cpu_init();
    switch (path) {
        case MathPath::avx512: return __builtin_cpu_supports("avx512f") != 0;
        case MathPath::avx2: return __builtin_cpu_supports("avx2") != 0;
        default: return __builtin_cpu_supports("sse4.1") != 0;
    }
#else
    return false;
#endif
}

MathPath widest_path() {
    MathPath widest = MathPath::scalar;
    for (const MathPath path : MATH_PATHS) {
        if (path_available(path)) {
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
    for (const MathPath path : MATH_PATHS) {
        if (path_available(path)) {
            available += available.empty() ? "" : ", ";
            available += path_name(path);
        }
    }
    const std::string setting = std::string(MATH_PATH_VARIABLE) + "=" + value;
    const std::string choices = "set " + std::string(MATH_PATH_VARIABLE) + " to one of " + available +
                                ", or unset it for the widest";
    for (const MathPath path : MATH_PATHS) {
        if (std::strcmp(value, path_name(path)) != 0) {
            continue;
        }
        if (!path_available(path)) {
#if RENDER_HAVE_LIBMVEC
            const char* const instructions = path == MathPath::avx512 ? "AVX-512 (AVX512F)"
                                             : path == MathPath::avx2 ? "AVX2"
                                                                      : "SSE4.1";
            const std::string lack = std::string("this CPU lacks ") + instructions;
#else
            const std::string lack = "this build has no vector math library (glibc's libmvec on x86-64)";
#endif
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
    chosen = path;
    return true;
}

MathPath current_path() { return chosen; }

void add_decaying_sines(double* out, int count, DecayingSine* sines, int n) {
#if RENDER_HAVE_LIBMVEC
#define RENDER_EACH_COUNT(ADD)                     \
    switch (n) {                                   \
        case 1: return ADD<1>(out, count, sines);  \
        case 2: return ADD<2>(out, count, sines);  \
        case 3: return ADD<3>(out, count, sines);  \
        default: return ADD<4>(out, count, sines); \
    }
    static_assert(MAX_SINES == 4, "one case for each number of runs");
    switch (chosen) {
        case MathPath::avx512: RENDER_EACH_COUNT(add_avx512)
        case MathPath::avx2: RENDER_EACH_COUNT(add_avx2)
        case MathPath::sse4: RENDER_EACH_COUNT(add_sse4)
        default: break;
    }
#undef RENDER_EACH_COUNT
#endif
    for (int r = 0; r < n; ++r) {
        sines[r].phase = add_scalar(out, count, sines[r].exponents, sines[r].phase, sines[r].increment);
    }
}

double add_decaying_sine(double* out, int count, const double* exponents, double phase, double increment) {
    DecayingSine sine{exponents, phase, increment};
    add_decaying_sines(out, count, &sine, 1);
    return sine.phase;
}

double sum_exp_sin(const double* exponents, const double* angles, int count) {
    switch (chosen) {
#if RENDER_HAVE_LIBMVEC
        case MathPath::avx512: return sum_avx512(exponents, angles, count);
        case MathPath::avx2: return sum_avx2(exponents, angles, count);
        case MathPath::sse4: return sum_sse4(exponents, angles, count);
#endif
        default: return sum_scalar(exponents, angles, count);
    }
}

}  // namespace synth
