// The `poly` path's samples, made through the path and worked out again on
// plain doubles (tests/poly_lanes.h): prints how many and their digest, and
// fails if any differs from the plain code. Built twice, for WebAssembly
// (its lanes in SIMD registers, run under Node.js) and for the host (one
// double after another); the two digests must be the same.
#include <cstdio>

#include "synth/sustain_paths.h"
#include "tests/poly_lanes.h"

int main() {
    const synth::PathRequest poly = synth::path_from_setting("poly");
    if (!poly.ok || !synth::use_path(poly.path)) {
        std::fprintf(stderr, "poly_lanes: %s\n", poly.error.c_str());
        return 2;
    }
    const PolyLanes lanes = check_poly_lanes();
    std::printf("samples %llu digest %016llx\n", static_cast<unsigned long long>(lanes.samples),
                static_cast<unsigned long long>(lanes.digest));
    if (lanes.mismatches != 0) {
        std::fprintf(stderr, "poly_lanes: %llu samples differ from the plain code; the first: %s\n",
                     static_cast<unsigned long long>(lanes.mismatches), lanes.first_mismatch.c_str());
        return 1;
    }
    return 0;
}
