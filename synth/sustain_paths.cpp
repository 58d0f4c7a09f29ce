#include "synth/sustain_paths.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "synth/tuning.h"

#if RENDER_HAVE_LIBMVEC
#include <immintrin.h>

// glibc's vector math library, by the names of the x86-64 vector function
// ABI: "b" takes two doubles in an SSE register (glibc runs its SSE4.1 code
// where the CPU has it), "d" four in an AVX2 register.
extern "C" {
__m128d _ZGVbN2v_exp(__m128d);
__m128d _ZGVbN2v_sin(__m128d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d);
__attribute__((target("avx2"))) __m256d _ZGVdN4v_sin(__m256d);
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

// One call's worth of samples for a vector path: LANES of them, the last
// group of a run padded with exp(0) and sin(0), whose results are thrown
// away. Its members are plain code, inlined into the functions below that
// are compiled for each path's instructions; those make the calls.
template <int LANES>
struct LaneGroup {
    alignas(32) double exponents[LANES];
    alignas(32) double angles[LANES];
    alignas(32) double exps[LANES];
    alignas(32) double sins[LANES];

    // Moves the phase through the next `used` samples (1 to LANES), one add
    // a sample, and sets each lane's angle from its own phase, as the scalar
    // path does. Returns the phase after them.
    double start(double phase, double increment, const double* source, int used) {
        if (used == LANES) {
            for (int i = 0; i < LANES; ++i) {
                phase += increment;
                angles[i] = sustain_angle(phase);
                exponents[i] = source[i];
            }
            return phase;
        }
        for (int i = 0; i < LANES; ++i) {
            if (i < used) {
                phase += increment;
            }
            angles[i] = i < used ? sustain_angle(phase) : 0.0;
            exponents[i] = i < used ? source[i] : 0.0;
        }
        return phase;
    }
    // The same lanes from recorded arguments.
    void start_recorded(const double* recorded_exponents, const double* recorded_angles, int used) {
        for (int i = 0; i < LANES; ++i) {
            exponents[i] = i < used ? recorded_exponents[i] : 0.0;
            angles[i] = i < used ? recorded_angles[i] : 0.0;
        }
    }
    // Adds each used lane's sample, sin x (exp x 127.0), to out[0..used).
    void add_to(double* out, int used) const {
        if (used == LANES) {
            for (int i = 0; i < LANES; ++i) {
                out[i] += sins[i] * (exps[i] * 127.0);
            }
            return;
        }
        for (int i = 0; i < used; ++i) {
            out[i] += sins[i] * (exps[i] * 127.0);
        }
    }
    double sum(int used) const {
        double total = 0.0;
        for (int i = 0; i < used; ++i) {
            total += exps[i];
            total += sins[i];
        }
        return total;
    }
};

int used_lanes(int left, int lanes) { return left < lanes ? left : lanes; }

__attribute__((target("sse4.1"))) double add_sse4(double* out, int count, const double* exponents, double phase,
                                                  double increment) {
    LaneGroup<2> group;
    for (int k = 0; k < count; k += 2) {
        const int used = used_lanes(count - k, 2);
        phase = group.start(phase, increment, exponents + k, used);
        _mm_store_pd(group.exps, _ZGVbN2v_exp(_mm_load_pd(group.exponents)));
        _mm_store_pd(group.sins, _ZGVbN2v_sin(_mm_load_pd(group.angles)));
        group.add_to(out + k, used);
    }
    return phase;
}

__attribute__((target("avx2"))) double add_avx2(double* out, int count, const double* exponents, double phase,
                                                double increment) {
    LaneGroup<4> group;
    for (int k = 0; k < count; k += 4) {
        const int used = used_lanes(count - k, 4);
        phase = group.start(phase, increment, exponents + k, used);
        _mm256_store_pd(group.exps, _ZGVdN4v_exp(_mm256_load_pd(group.exponents)));
        _mm256_store_pd(group.sins, _ZGVdN4v_sin(_mm256_load_pd(group.angles)));
        group.add_to(out + k, used);
    }
    return phase;
}

__attribute__((target("sse4.1"))) double sum_sse4(const double* exponents, const double* angles, int count) {
    LaneGroup<2> group;
    double sum = 0.0;
    for (int k = 0; k < count; k += 2) {
        const int used = used_lanes(count - k, 2);
        group.start_recorded(exponents + k, angles + k, used);
        _mm_store_pd(group.exps, _ZGVbN2v_exp(_mm_load_pd(group.exponents)));
        _mm_store_pd(group.sins, _ZGVbN2v_sin(_mm_load_pd(group.angles)));
        sum += group.sum(used);
    }
    return sum;
}

__attribute__((target("avx2"))) double sum_avx2(const double* exponents, const double* angles, int count) {
    LaneGroup<4> group;
    double sum = 0.0;
    for (int k = 0; k < count; k += 4) {
        const int used = used_lanes(count - k, 4);
        group.start_recorded(exponents + k, angles + k, used);
        _mm256_store_pd(group.exps, _ZGVdN4v_exp(_mm256_load_pd(group.exponents)));
        _mm256_store_pd(group.sins, _ZGVdN4v_sin(_mm256_load_pd(group.angles)));
        sum += group.sum(used);
    }
    return sum;
}

#endif  // RENDER_HAVE_LIBMVEC

MathPath chosen = widest_path();

}  // namespace

const char* path_name(MathPath path) {
    switch (path) {
        case MathPath::sse4:
            return "sse4";
        case MathPath::avx2:
            return "avx2";
        case MathPath::scalar:
            break;
    }
    return "scalar";
}

int path_lanes(MathPath path) {
    switch (path) {
        case MathPath::sse4:
            return 2;
        case MathPath::avx2:
            return 4;
        case MathPath::scalar:
            break;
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
    return path == MathPath::avx2 ? __builtin_cpu_supports("avx2") != 0 : __builtin_cpu_supports("sse4.1") != 0;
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
            const std::string lack = std::string("this CPU lacks ") + (path == MathPath::avx2 ? "AVX2" : "SSE4.1");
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
        case MathPath::avx2:
            return add_avx2(out, count, exponents, phase, increment);
        case MathPath::sse4:
            return add_sse4(out, count, exponents, phase, increment);
#endif
        default:
            return add_scalar(out, count, exponents, phase, increment);
    }
}

double sum_exp_sin(const double* exponents, const double* angles, int count) {
    switch (chosen) {
#if RENDER_HAVE_LIBMVEC
        case MathPath::avx2:
            return sum_avx2(exponents, angles, count);
        case MathPath::sse4:
            return sum_sse4(exponents, angles, count);
#endif
        default:
            return sum_scalar(exponents, angles, count);
    }
}

}  // namespace synth
