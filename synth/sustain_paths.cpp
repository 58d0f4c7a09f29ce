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

// Up to CHUNK samples of a run on a vector path of LANES lanes. Its members
// are plain code, inlined into the functions below that are compiled for each
// path's instructions; those make the calls, one group of LANES at a time.
// The last group is padded with exponent 0 and angle 0, whose results are
// thrown away.
template <int LANES>
struct Chunk {
    static constexpr int ALIGN = LANES * sizeof(double);  // of a group
    alignas(ALIGN) double phases[CHUNK];                  // of the chunk to come
    alignas(ALIGN) double exponents[CHUNK];
    alignas(ALIGN) double angles[CHUNK];
    alignas(ALIGN) double exps[CHUNK];
    alignas(ALIGN) double sins[CHUNK];

    // Moves the phase through samples [from, to) of the chunk to come, one
    // add a sample, as on the scalar path. Returns the phase after them.
    __attribute__((always_inline)) double advance(double phase, double increment, int from, int to) {
        for (int k = from; k < to; ++k) {
            phase += increment;
            phases[k] = phase;
        }
        return phase;
    }
    // Sets up `count` samples, 1 to CHUNK, from the phases advance() made:
    // each sample's angle is sustain_angle() of its own phase, in a loop of
    // its own, which the compiler may turn into vector operations: the same
    // operations lane by lane, with the same results.
    __attribute__((always_inline)) void start(int count) {
        for (int k = 0; k < count; ++k) {
            angles[k] = sustain_angle(phases[k]);
        }
        for (int k = count; k % LANES != 0; ++k) {
            angles[k] = 0.0;
        }
    }
    // The exponents of the group of samples [g, g + LANES): the run's own
    // where the group is whole, else a padded copy of the `used` there are.
    __attribute__((always_inline)) const double* group_exponents(const double* source, int g, int used) {
        if (used >= LANES) {
            return source + g;
        }
        for (int i = 0; i < LANES; ++i) {
            exponents[g + i] = i < used ? source[g + i] : 0.0;
        }
        return exponents + g;
    }
    // The same from recorded arguments.
    __attribute__((always_inline)) void start_recorded(const double* recorded_exponents, const double* recorded_angles,
                                                       int count) {
        for (int k = 0; k < count; ++k) {
            exponents[k] = recorded_exponents[k];
            angles[k] = recorded_angles[k];
        }
        pad(count);
    }
    __attribute__((always_inline)) void pad(int count) {
        for (int k = count; k % LANES != 0; ++k) {
            exponents[k] = 0.0;
            angles[k] = 0.0;
        }
    }
    // Adds each sample, sin x (exp x 127.0), to out[0..count).
    __attribute__((always_inline)) void add_to(double* out, int count) const {
        for (int k = 0; k < count; ++k) {
            out[k] += sins[k] * (exps[k] * 127.0);
        }
    }
    // The sum of the results of `count` samples.
    __attribute__((always_inline)) double sum(int count) const {
        double total = 0.0;
        for (int k = 0; k < count; ++k) {
            total += exps[k];
            total += sins[k];
        }
        return total;
    }
};

int chunk_length(int left) { return left < CHUNK ? left : CHUNK; }
int clamp_to(int k, int limit) { return k < limit ? k : limit; }

// The run chunk by chunk. The phases are one chain of adds through the whole
// run; the next chunk's are made a group at a time between this chunk's
// calls, so that the chain runs while the calls do instead of before them.
// A macro rather than a template: the calls pass vector registers, which
// the compilers accept only inside a function compiled for the path's
// instructions, so each path's function holds its loop itself.
#define RENDER_VECTOR_RUN(LANES, CALLS)                                                            \
    Chunk<LANES> chunk;                                                                            \
    int k = 0;                                                                                     \
    int length = chunk_length(count);                                                              \
    phase = chunk.advance(phase, increment, 0, length);                                            \
    while (length > 0) {                                                                           \
        chunk.start(length);                                                                       \
        const int next = chunk_length(count - k - length);                                         \
        for (int g = 0; g < length; g += LANES) {                                                  \
            phase = chunk.advance(phase, increment, clamp_to(g, next), clamp_to(g + LANES, next)); \
            const double* group_exponents = chunk.group_exponents(exponents + k, g, length - g);   \
            CALLS;                                                                                 \
        }                                                                                          \
        chunk.add_to(out + k, length);                                                             \
        k += length;                                                                               \
        length = next;                                                                             \
    }                                                                                              \
    return phase

__attribute__((target("sse4.1"))) double add_sse4(double* out, int count, const double* exponents, double phase,
                                                  double increment) {
    RENDER_VECTOR_RUN(2, {
        _mm_store_pd(chunk.exps + g, _ZGVbN2v_exp(_mm_loadu_pd(group_exponents)));
        _mm_store_pd(chunk.sins + g, _ZGVbN2v_sin(_mm_load_pd(chunk.angles + g)));
    });
}

__attribute__((target("avx2"))) double add_avx2(double* out, int count, const double* exponents, double phase,
                                                double increment) {
    RENDER_VECTOR_RUN(4, {
        _mm256_store_pd(chunk.exps + g, _ZGVdN4v_exp(_mm256_loadu_pd(group_exponents)));
        _mm256_store_pd(chunk.sins + g, _ZGVdN4v_sin(_mm256_load_pd(chunk.angles + g)));
    });
}

__attribute__((target("avx512f"))) double add_avx512(double* out, int count, const double* exponents, double phase,
                                                    double increment) {
    RENDER_VECTOR_RUN(8, {
        _mm512_store_pd(chunk.exps + g, _ZGVeN8v_exp(_mm512_loadu_pd(group_exponents)));
        _mm512_store_pd(chunk.sins + g, _ZGVeN8v_sin(_mm512_load_pd(chunk.angles + g)));
    });
}

#undef RENDER_VECTOR_RUN

// The floor's replay: the whole groups straight from the recorded arrays,
// their results summed lane by lane in registers; the last group of a run
// padded as above.
__attribute__((target("sse4.1"))) double sum_sse4(const double* exponents, const double* angles, int count) {
    __m128d exp_sum = _mm_setzero_pd();
    __m128d sin_sum = _mm_setzero_pd();
    int k = 0;
    for (; k + 2 <= count; k += 2) {
        exp_sum = _mm_add_pd(exp_sum, _ZGVbN2v_exp(_mm_loadu_pd(exponents + k)));
        sin_sum = _mm_add_pd(sin_sum, _ZGVbN2v_sin(_mm_loadu_pd(angles + k)));
    }
    alignas(16) double sums[2];
    _mm_store_pd(sums, _mm_add_pd(exp_sum, sin_sum));
    double sum = sums[0] + sums[1];
    if (k < count) {
        Chunk<2> chunk;
        chunk.start_recorded(exponents + k, angles + k, count - k);
        _mm_store_pd(chunk.exps, _ZGVbN2v_exp(_mm_load_pd(chunk.exponents)));
        _mm_store_pd(chunk.sins, _ZGVbN2v_sin(_mm_load_pd(chunk.angles)));
        sum += chunk.sum(count - k);
    }
    return sum;
}

__attribute__((target("avx2"))) double sum_avx2(const double* exponents, const double* angles, int count) {
    __m256d exp_sum = _mm256_setzero_pd();
    __m256d sin_sum = _mm256_setzero_pd();
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        exp_sum = _mm256_add_pd(exp_sum, _ZGVdN4v_exp(_mm256_loadu_pd(exponents + k)));
        sin_sum = _mm256_add_pd(sin_sum, _ZGVdN4v_sin(_mm256_loadu_pd(angles + k)));
    }
    alignas(32) double sums[4];
    _mm256_store_pd(sums, _mm256_add_pd(exp_sum, sin_sum));
    double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    if (k < count) {
        Chunk<4> chunk;
        chunk.start_recorded(exponents + k, angles + k, count - k);
        _mm256_store_pd(chunk.exps, _ZGVdN4v_exp(_mm256_load_pd(chunk.exponents)));
        _mm256_store_pd(chunk.sins, _ZGVdN4v_sin(_mm256_load_pd(chunk.angles)));
        sum += chunk.sum(count - k);
    }
    return sum;
}

__attribute__((target("avx512f"))) double sum_avx512(const double* exponents, const double* angles, int count) {
    __m512d exp_sum = _mm512_setzero_pd();
    __m512d sin_sum = _mm512_setzero_pd();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        exp_sum = _mm512_add_pd(exp_sum, _ZGVeN8v_exp(_mm512_loadu_pd(exponents + k)));
        sin_sum = _mm512_add_pd(sin_sum, _ZGVeN8v_sin(_mm512_loadu_pd(angles + k)));
    }
    alignas(64) double sums[8];
    _mm512_store_pd(sums, _mm512_add_pd(exp_sum, sin_sum));
    double sum = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    if (k < count) {
        Chunk<8> chunk;
        chunk.start_recorded(exponents + k, angles + k, count - k);
        _mm512_store_pd(chunk.exps, _ZGVeN8v_exp(_mm512_load_pd(chunk.exponents)));
        _mm512_store_pd(chunk.sins, _ZGVeN8v_sin(_mm512_load_pd(chunk.angles)));
        sum += chunk.sum(count - k);
    }
    return sum;
}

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

int path_lanes(MathPath path) {
    switch (path) {
        case MathPath::sse4: return 2;
        case MathPath::avx2: return 4;
        case MathPath::avx512: return 8;
        case MathPath::scalar: break;
    }
    return 1;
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

double add_decaying_sine(double* out, int count, const double* exponents, double phase, double increment) {
    switch (chosen) {
#if RENDER_HAVE_LIBMVEC
        case MathPath::avx512: return add_avx512(out, count, exponents, phase, increment);
        case MathPath::avx2: return add_avx2(out, count, exponents, phase, increment);
        case MathPath::sse4: return add_sse4(out, count, exponents, phase, increment);
#endif
        default: return add_scalar(out, count, exponents, phase, increment);
    }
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
