// The sustain stage's exp and sin, eight, four or two at a call: the decaying
// sine is made through one of several paths, all of which give the same
// bytes. `scalar` calls the C library's exp and sin once a sample; `sse4`,
// `avx2` and `avx512` call glibc's vector math library (libmvec), which
// computes two, four or eight of them in one call, on the CPUs that offer
// those instructions; `poly` computes them with the project's own
// polynomials (synth/poly_math.h), two to a WebAssembly SIMD register in the
// web build. Everything around the calls is the same arithmetic in the same
// order on every path: the phase moves one add at a time, each lane's angle
// and amplitude are worked out as the scalar path works them out, and only
// the last bits of the exp and sin results may differ between paths (each
// is documented to within 4 ulps), far too little to move a byte of the
// songs this program plays.
//
// The paths are one table, in sustain_paths.cpp: each row names a path, what
// it needs of the build and of the CPU, and its kernels. The process picks its
// path once, when it starts: the widest one this build and CPU offer. A
// program may force another with the environment variable named by
// MATH_PATH_VARIABLE (see path_from_setting()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

// A path of the sustain stage: its row in the table of paths.
struct MathPath {
    int row = 0;

    bool operator==(MathPath other) const { return row == other.row; }
    bool operator!=(MathPath other) const { return row != other.row; }
};

// The scalar path, the table's first row: the C library's exp and sin, on
// every build and CPU. The other paths are checked against it.
inline constexpr MathPath SCALAR_PATH{0};

// Every path of the table, in its order (the scalar path first, the libmvec
// ones narrowest first, then poly), whether or not this build or CPU has it.
std::vector<MathPath> math_paths();

// The environment variable that forces a path: RENDER_MATH=scalar|sse4|avx2|avx512|poly.
inline constexpr const char* MATH_PATH_VARIABLE = "RENDER_MATH";

// The path's name, as the variable takes it.
const char* path_name(MathPath path);
// True when this build has the path and this CPU can run it. The scalar
// and poly paths run everywhere; the libmvec ones need an x86-64 build
// against glibc's libmvec and a CPU with SSE4.1, AVX2 or AVX-512 (its
// foundation, AVX512F).
bool path_available(MathPath path);
// The widest available path, whose instructions make the most exp or sin
// results at once (the earlier row of the table on a tie): the one a process
// starts with.
MathPath widest_path();

// A path asked for by a setting of MATH_PATH_VARIABLE.
struct PathRequest {
    bool ok = false;
    MathPath path = SCALAR_PATH;
    std::string error;  // when !ok: what was wrong and how to fix it
};
// Reads a value of MATH_PATH_VARIABLE: null or empty gives the widest path,
// a path's name gives that path if it is available. An unknown name, or a
// path this build or CPU lacks, is an error naming the paths available.
PathRequest path_from_setting(const char* value);
// The same for this process's own setting of MATH_PATH_VARIABLE.
PathRequest path_from_environment();

// Makes `path` the one the sustain stage goes through from now on, in this
// process, if it is available; returns false, changing nothing, if not.
bool use_path(MathPath path);
MathPath current_path();

// Adds `count` samples of a decaying sine to out[0..count) through the
// current path: before each sample the phase moves by `increment`; the
// sample is sin(sustain_angle(phase)) x (exp(exponents[k]) x 127.0), for
// k = 0 .. count - 1. Returns the phase after the last sample. Every path
// gives the same phases, angles and amplitudes' arithmetic; only the exp and
// sin results come from different code.
double add_decaying_sine(double* out, int count, const double* exponents, double phase, double increment);

// The exponents of a run, worked out with the current path's instructions
// (the same adds, in the same order, on every path): into[k] = from[k] +
// offset, and into[k] = from[k] + offset + ramp[k], for k = 0 .. count - 1.
void offset_exponents(double* into, const double* from, double offset, int count);
void ramped_exponents(double* into, const double* from, double offset, const double* ramp, int count);

// One oscillator's run of the sustain stage, for add_decaying_sines().
struct DecayingSine {
    const double* exponents;  // one a sample
    double phase;             // before the first sample; after the last on return
    double increment;
};
// The most runs add_decaying_sines() makes together.
inline constexpr int MAX_SINES = 4;

// The runs of `n` oscillators, 1 to MAX_SINES, over the same `count`
// samples, made together: each run's phase and samples are those of
// add_decaying_sine(), and each out[k] takes run 0's sample, then run 1's,
// and so on, so out holds exactly what `n` calls of add_decaying_sine() in
// that order would leave. On a vector path the runs' phase chains, one
// dependent add a sample each, overlap one another and the calls. Each
// run's phase after its last sample is left in its `phase`.
void add_decaying_sines(double* out, int count, DecayingSine* sines, int n);

// Runs waiting to be made together by add_decaying_sines(): at most
// MAX_SINES, all over the same samples of a block, each with the index of
// the oscillator or voice it belongs to.
class SineBatch {
public:
    // The slot a run over out[start .. start + length) takes. When it cannot
    // join the runs waiting, those are made first, through `done`.
    template <class Done>
    int slot(double* out, int start, int length, Done&& done) {
        if (waiting_ > 0 && (waiting_ == MAX_SINES || start != start_ || length != length_)) {
            make(out, done);
        }
        start_ = start;
        length_ = length;
        return waiting_;
    }
    // Puts `sine` in the slot slot() gave, for `owner`.
    void add(int owner, const DecayingSine& sine) {
        sines_[waiting_] = sine;
        owners_[waiting_] = owner;
        ++waiting_;
    }
    // Makes the runs waiting into `out`, then hands each owner, in order,
    // its phase after them and the sample its run ended at:
    // done(owner, phase, end).
    template <class Done>
    void make(double* out, Done&& done) {
        if (waiting_ == 0) {
            return;
        }
        add_decaying_sines(out + start_, length_, sines_, waiting_);
        for (int w = 0; w < waiting_; ++w) {
            done(owners_[w], sines_[w].phase, start_ + length_);
        }
        waiting_ = 0;
    }

private:
    DecayingSine sines_[MAX_SINES];
    int owners_[MAX_SINES];
    int waiting_ = 0;
    int start_ = 0;
    int length_ = 0;
};

}  // namespace synth
