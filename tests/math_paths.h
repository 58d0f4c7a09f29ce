// Switching the sustain stage's path from a test: every path this build and
// CPU can run, and a scope that goes through one of them and, when it ends,
// back to the one a process starts with.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "synth/sustain_paths.h"

inline std::vector<synth::MathPath> available_paths() {
    std::vector<synth::MathPath> paths;
    for (const synth::MathPath path : synth::math_paths()) {
        if (synth::path_available(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

struct PathScope {
    explicit PathScope(synth::MathPath path) { EXPECT_TRUE(synth::use_path(path)) << synth::path_name(path); }
    ~PathScope() { synth::use_path(synth::widest_path()); }
};
