// Switching the sustain stage's path from a test: every path this build and
// CPU can run, every path but the scalar one as a test's parameter (skipped,
// with the reason, where this build or CPU lacks it), and a scope that goes
// through one path and, when it ends, back to the one a process starts with.
#pragma once

#include <gtest/gtest.h>

#include <string>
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

// The paths other than the scalar one, available or not: the paths a test
// compares with the scalar path.
inline std::vector<synth::MathPath> other_paths() {
    std::vector<synth::MathPath> paths;
    for (const synth::MathPath path : synth::math_paths()) {
        if (path != synth::SCALAR_PATH) {
            paths.push_back(path);
        }
    }
    return paths;
}

// A test of one path, given as its parameter, skipped with the refusal of
// RENDER_MATH naming it where this build or CPU lacks the path.
class OnePath : public testing::TestWithParam<synth::MathPath> {
protected:
    void SetUp() override {
        if (!synth::path_available(GetParam())) {
            GTEST_SKIP() << synth::path_from_setting(synth::path_name(GetParam())).error;
        }
    }
};

// The path's name, as the name of a test's parameter.
inline std::string path_parameter_name(const testing::TestParamInfo<synth::MathPath>& info) {
    return synth::path_name(info.param);
}

struct PathScope {
    explicit PathScope(synth::MathPath path) { EXPECT_TRUE(synth::use_path(path)) << synth::path_name(path); }
    ~PathScope() { synth::use_path(synth::widest_path()); }
};
