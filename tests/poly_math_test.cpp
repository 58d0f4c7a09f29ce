// The project's own exp and sin (synth/poly_math.h), which the `poly` path
// makes its samples with: within their bound of glibc's over every argument
// the synthesizer can hand them, exact where the C library is exact, and
// the path's samples the very bits of the plain code. That the bytes of the
// songs withstand the bound is tests/last_bit_test.cpp's part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>

#include "data/wavetables.h"
#include "synth/expressive_bank.h"
#include "synth/oscillator_bank.h"
#include "synth/poly_math.h"
#include "synth/sustain_paths.h"
#include "tests/math_paths.h"
#include "tests/poly_lanes.h"

namespace {

// How far from glibc's results the polynomials may lie: their own bound
// from the exact value, and one ulp more for glibc's own error.
constexpr double ALLOWED_ULPS = synth::POLY_ULPS + 1.0;
// snapshot: the largest distances from glibc measured over the arguments
// below, 1 ulp for exp and 2 for sin; a change that loses accuracy shows
// here before it reaches the bound.
constexpr double MEASURED_EXP_ULPS = 1.0;
constexpr double MEASURED_SIN_ULPS = 2.0;

// How many doubles lie from a to b, one counted: 0 for the same value, 1
// for neighbours, across zero and binades alike.
double ulps_apart(double a, double b) {
    const auto ordered = [](double x) {
        std::int64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits < 0 ? -(bits & INT64_MAX) : bits;
    };
    return std::fabs(static_cast<double>(ordered(a) - ordered(b)));
}

// The largest distance from glibc's results over some arguments, and where.
struct Worst {
    double ulps = 0.0;
    double at = 0.0;
    std::uint64_t arguments = 0;

    template <class Poly, class Glibc>
    void take(double x, Poly poly, Glibc glibc) {
        const double apart = ulps_apart(poly(x), glibc(x));
        ++arguments;
        if (apart > ulps) {
            ulps = apart;
            at = x;
        }
    }
};

double poly_exp_of(double x) { return synth::poly_exp(x); }
double poly_sin_of(double x) { return synth::poly_sin(x); }
double glibc_exp(double x) { return std::exp(x); }
double glibc_sin(double x) { return std::sin(x); }

void report(const char* what, const Worst& worst) {
    std::cout << "  [poly] " << what << ": at most " << worst.ulps << " ulps from glibc (at " << worst.at << "), over "
              << worst.arguments << " arguments\n";
}

// The exponents the sustain stage is handed: the envelope's, plus a
// velocity's level, plus the release's fall, down to the softest note's
// last released sample (about -20).
TEST(PolyMath, ExpIsWithinItsBoundOverEveryExponentTheSynthMakes) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const double softest = synth::db_exponent(synth::velocity_db(1));
    const double released = -synth::db_exponent(synth::RELEASE_DB);
    const double lowest = bank.envelope_exponents[synth::ENVELOPE_SAMPLES - 1] + softest + released;
    ASSERT_LT(lowest, -19.0);
    ASSERT_GT(lowest, -synth::POLY_EXP_LIMIT);
    Worst worst;
    for (int velocity = 1; velocity <= 127; ++velocity) {
        const double level = synth::db_exponent(synth::velocity_db(velocity));
        for (std::uint32_t p = 0; p < synth::ENVELOPE_SAMPLES; ++p) {
            worst.take(bank.envelope_exponents[p] + level, poly_exp_of, glibc_exp);
        }
    }
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> synth_range(lowest, 0.0);
    for (int i = 0; i < 4000000; ++i) {
        worst.take(synth_range(random), poly_exp_of, glibc_exp);
    }
    report("exp over the synth's exponents", worst);
    EXPECT_LE(worst.ulps, ALLOWED_ULPS) << "at " << worst.at;
    EXPECT_LE(worst.ulps, MEASURED_EXP_ULPS) << "at " << worst.at;

    Worst domain;
    std::uniform_real_distribution<double> whole(-synth::POLY_EXP_LIMIT, synth::POLY_EXP_LIMIT);
    for (int i = 0; i < 1000000; ++i) {
        domain.take(whole(random), poly_exp_of, glibc_exp);
    }
    for (const double edge : {-synth::POLY_EXP_LIMIT, synth::POLY_EXP_LIMIT, -1e-300, 1e-300}) {
        domain.take(edge, poly_exp_of, glibc_exp);
    }
    report("exp over its whole domain", domain);
    EXPECT_LE(domain.ulps, ALLOWED_ULPS) << "at " << domain.at;
    EXPECT_LE(domain.ulps, MEASURED_EXP_ULPS) << "at " << domain.at;
}

// The angles: from 0 to the largest a note can reach, its phase after the
// longest sustain (the envelope, then a release) at the largest increment
// (the top of the pitch table, over the lowest wavetable frequency, bent up
// by the most a MIDI file can ask: a bend range of 127 semitones and 127
// cents, data bytes at their largest). Spread evenly on a log scale, and at
// and next to the multiples of the double nearest pi, where sin is smallest:
// a phase that is a whole number of sine periods lands there.
TEST(PolyMath, SinIsWithinItsBoundOverEveryAngleTheSynthMakes) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const double widest_bend = std::exp2((127.0 + 127.0 / 100.0) / 12.0);
    const double lowest_frequency = std::min(bank.wavetable_frequency, synth::IN_TUNE_WAVETABLE_FREQUENCY);
    const double increment = bank.pitch_table.scale_table[synth::PITCH_TABLE_SIZE - 1] / lowest_frequency * widest_bend;
    const double largest = synth::sustain_angle(increment * (synth::ENVELOPE_SAMPLES + synth::RELEASE_SAMPLES + 1.0));
    std::cout << "  [poly] largest angle a note reaches: " << largest << "\n";
    ASSERT_LE(largest, synth::POLY_SIN_LIMIT) << "the synth's angles pass the domain of poly_sin()";

    Worst worst;
    std::mt19937_64 random(2);
    std::uniform_real_distribution<double> log_angle(std::log(1e-9), std::log(largest));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 3000000; ++i) {
        worst.take(std::exp(log_angle(random)), poly_sin_of, glibc_sin);
        worst.take(unit(random) * 1000.0, poly_sin_of, glibc_sin);
    }
    for (double k = 1.0; k * synth::PI <= largest; k = std::floor(k * 1.001) + 1.0) {
        const double multiple = k * synth::PI;
        for (const double x :
             {multiple, std::nextafter(multiple, 0.0), std::nextafter(multiple, largest), multiple + synth::PI / 2.0}) {
            worst.take(x, poly_sin_of, glibc_sin);
        }
    }
    report("sin over the synth's angles", worst);
    EXPECT_LE(worst.ulps, ALLOWED_ULPS) << "at " << worst.at;
    EXPECT_LE(worst.ulps, MEASURED_SIN_ULPS) << "at " << worst.at;
}

// Where every C library is exact, so are they: the last-bit bound counts
// exp(0) = 1 and sin(0) = 0 as exact, and every sustain starts at exponent
// -0.0; a vector path's padded lanes take exponent 0 and angle 0.
TEST(PolyMath, ExactWhereTheCLibraryIsExact) {
    EXPECT_EQ(synth::poly_exp(0.0), 1.0);
    EXPECT_EQ(synth::poly_exp(-0.0), 1.0);
    const double zero = synth::poly_sin(0.0);
    EXPECT_EQ(zero, 0.0);
    EXPECT_FALSE(std::signbit(zero));
}

// The path's samples are the plain code's, to the bit, for every grouping
// of its lanes.
TEST(PolyMath, ThePathMakesThePlainCodesBits) {
    const synth::PathRequest poly = synth::path_from_setting("poly");
    ASSERT_TRUE(poly.ok) << poly.error;
    const PathScope scope(poly.path);
    const PolyLanes lanes = check_poly_lanes();
    EXPECT_GT(lanes.samples, 3000u);  // every length, for each number of runs
    EXPECT_EQ(lanes.mismatches, 0u) << lanes.first_mismatch;
}

}  // namespace
