// The `poly` path's samples against poly_exp() and poly_sin() on plain
// doubles: runs of one to MAX_SINES oscillators, of lengths across every
// group and chunk of the path, from phases and increments across the synth's
// range, made through the path and worked out again one sample and one
// double at a time. Every sample must be the very bits of the plain code;
// their digest lets a build for one machine be compared with a build for
// another (the web build's WebAssembly SIMD lanes with the native doubles).
// Plain C++, no test framework: the native tests and a program the web
// build runs under Node.js both use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "synth/poly_math.h"
#include "synth/sustain_paths.h"
#include "synth/tuning.h"

struct PolyLanes {
    std::uint64_t samples = 0;
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a of every sample's bits, in order
    std::uint64_t mismatches = 0;                  // samples the path made otherwise than the plain code
    std::string first_mismatch;
};

// Runs through the current path, which the caller makes `poly`.
inline PolyLanes check_poly_lanes() {
    PolyLanes result;
    std::vector<double> exponents(synth::MAX_SINES * 300);
    for (std::size_t k = 0; k < exponents.size(); ++k) {
        exponents[k] = -static_cast<double>(k * 7919 % 20000) / 1000.0;  // -20 to 0, the envelope's and more
    }
    exponents[0] = -0.0;
    // Phases from a hand-off to a long bent note's, and increments from a
    // low note's to a high one bent far up.
    const double phases[] = {0.0, 7.2632, 40211.5, 1.2e8, 5.1e10};
    const double increments[] = {23.157894736842106, 0.5, 815.3, 1.3e6};
    const int counts[] = {0, 1, 2, 3, 5, 8, 31, 32, 33, 64, 65, 100, 255, 256};
    int start = 0;
    for (int n = 1; n <= synth::MAX_SINES; ++n) {
        for (const int count : counts) {
            synth::DecayingSine sines[synth::MAX_SINES];
            for (int r = 0; r < n; ++r) {
                sines[r] = {exponents.data() + r * 300, phases[(start + r) % 5], increments[(start + 2 * r) % 4]};
            }
            ++start;
            std::vector<double> made(static_cast<std::size_t>(count), 0.5);
            std::vector<double> expected = made;
            for (int r = 0; r < n; ++r) {
                double phase = sines[r].phase;
                for (int k = 0; k < count; ++k) {
                    phase += sines[r].increment;
                    const double amplitude = synth::poly_exp(sines[r].exponents[k]) * 127.0;
                    expected[static_cast<std::size_t>(k)] += synth::poly_sin(synth::sustain_angle(phase)) * amplitude;
                }
            }
            synth::add_decaying_sines(made.data(), count, sines, n);
            for (int k = 0; k < count; ++k) {
                std::uint64_t bits;
                std::memcpy(&bits, &made[static_cast<std::size_t>(k)], sizeof bits);
                for (int byte = 0; byte < 8; ++byte) {
                    result.digest = (result.digest ^ ((bits >> (8 * byte)) & 0xff)) * 1099511628211u;
                }
                ++result.samples;
                if (std::memcmp(&made[static_cast<std::size_t>(k)], &expected[static_cast<std::size_t>(k)],
                                sizeof(double)) != 0 &&
                    result.mismatches++ == 0) {
                    result.first_mismatch = std::to_string(n) + " runs of " + std::to_string(count) + ", sample " +
                                            std::to_string(k) + ": " + std::to_string(made[k]) + " made, " +
                                            std::to_string(expected[k]) + " worked out";
                }
            }
        }
    }
    return result;
}
