// The sustain stage's paths: each makes the scalar path's phases and, but
// for the last bits of exp and sin, its samples, touching nothing past its
// run; every path plays the same bytes; and the setting that forces a path
// is read as documented. A path this build or CPU lacks is skipped, with the
// reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "synth/sustain_paths.h"
#include "tests/math_paths.h"
#include "tests/song_bytes.h"

namespace {

using synth::MathPath;

// A path other than the scalar one, compared with it.
using OtherPath = OnePath;
INSTANTIATE_TEST_SUITE_P(SustainPaths, OtherPath, testing::ValuesIn(other_paths()), path_parameter_name);
// Any path, the scalar one included.
using AnyPath = OnePath;
INSTANTIATE_TEST_SUITE_P(SustainPaths, AnyPath, testing::ValuesIn(synth::math_paths()), path_parameter_name);

// Runs of every length up to past two groups of the widest path, and a whole
// block, from phases and increments of real notes and of none: the path
// returns the very phase of the scalar path, adds samples within a few ulps
// of its (127 x 1e-14 is some 70 ulps of 1.0), adds them to what is there,
// and leaves the slots after the run alone.
TEST_P(OtherPath, EveryRunMatchesTheScalarPathAndStaysInsideItself) {
    const MathPath path = GetParam();
    std::vector<double> exponents(driver::BLOCK_SAMPLES);
    for (int k = 0; k < driver::BLOCK_SAMPLES; ++k) {
        exponents[k] = ((k * 97 % 46875) * -10.0) / 140625.0;
    }
    exponents[0] = -0.0;  // every sustain starts there
    const struct {
        double phase;
        double increment;
    } starts[] = {{0.0, 23.157894736842106}, {7.2632, 5.79}, {123456.789, 92.63}, {3.0, 0.0}};
    std::vector<int> counts;
    for (int count = 0; count <= 9; ++count) {
        counts.push_back(count);
    }
    counts.push_back(driver::BLOCK_SAMPLES - 1);
    counts.push_back(driver::BLOCK_SAMPLES);
    const double SENTINEL = -1234.5;
    for (const auto& start : starts) {
        for (const int count : counts) {
            SCOPED_TRACE(testing::Message() << "phase " << start.phase << ", " << count << " samples");
            std::vector<double> scalar_out(driver::BLOCK_SAMPLES + 4, SENTINEL);
            std::vector<double> path_out(driver::BLOCK_SAMPLES + 4, SENTINEL);
            for (int k = 0; k < count; ++k) {
                scalar_out[k] = path_out[k] = 0.25 * k;
            }
            double scalar_phase;
            double path_phase;
            {
                PathScope scalar(synth::SCALAR_PATH);
                scalar_phase = synth::add_decaying_sine(scalar_out.data(), count, exponents.data(), start.phase,
                                                        start.increment);
            }
            {
                PathScope scope(path);
                path_phase = synth::add_decaying_sine(path_out.data(), count, exponents.data(), start.phase,
                                                      start.increment);
            }
            EXPECT_EQ(path_phase, scalar_phase);
            for (int k = 0; k < driver::BLOCK_SAMPLES + 4; ++k) {
                if (k < count) {
                    ASSERT_NEAR(path_out[k], scalar_out[k], 1e-12) << "sample " << k;
                } else {
                    ASSERT_EQ(path_out[k], SENTINEL) << "past the run, at " << k;
                }
            }
            if (count > 0 && start.increment != 0.0) {
                EXPECT_NE(scalar_out[count - 1], 0.25 * (count - 1));  // something was added
            }
        }
    }
}

// Runs made together, two to MAX_SINES of them, leave exactly what the same
// runs made one after another leave on the same path, to the bit: every
// sample's sum takes the runs in their order, each run's phase is its own
// chain, and nothing past the runs is touched. The lengths cross every
// group and chunk boundary of the vector paths.
TEST_P(AnyPath, RunsMadeTogetherAreTheRunsMadeOneAfterAnother) {
    std::vector<double> exponents(driver::BLOCK_SAMPLES + synth::MAX_SINES * 1000);
    for (std::size_t k = 0; k < exponents.size(); ++k) {
        exponents[k] = ((k * 53 % 46875) * -10.0) / 140625.0;
    }
    const double phases[synth::MAX_SINES] = {0.0, 7.2632, 40211.5, 3.0};
    const double increments[synth::MAX_SINES] = {23.157894736842106, 5.79, 92.63, 0.0};
    const double SENTINEL = -1234.5;
    const PathScope scope(GetParam());
    for (int n = 2; n <= synth::MAX_SINES; ++n) {
        for (const int count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65, 255, 256}) {
            SCOPED_TRACE(testing::Message() << n << " runs of " << count);
            std::vector<double> together(driver::BLOCK_SAMPLES + 8, SENTINEL);
            for (int k = 0; k < count; ++k) {
                together[k] = 0.5 * k - 3.0;
            }
            std::vector<double> one_by_one = together;
            synth::DecayingSine sines[synth::MAX_SINES];
            double expected_phases[synth::MAX_SINES];
            for (int r = 0; r < n; ++r) {
                const double* const run_exponents = exponents.data() + r * 1000;
                sines[r] = {run_exponents, phases[r], increments[r]};
                expected_phases[r] = synth::add_decaying_sine(one_by_one.data(), count, run_exponents, phases[r],
                                                              increments[r]);
            }
            synth::add_decaying_sines(together.data(), count, sines, n);
            for (int r = 0; r < n; ++r) {
                EXPECT_EQ(sines[r].phase, expected_phases[r]) << "run " << r;
            }
            for (std::size_t k = 0; k < together.size(); ++k) {
                ASSERT_EQ(std::memcmp(&together[k], &one_by_one[k], sizeof(double)), 0)
                    << "sample " << k << ": " << together[k] << " made together, " << one_by_one[k] << " one by one";
            }
            EXPECT_EQ(together[count], SENTINEL);
        }
    }
}

// Songs made to stress the sustain runs, each built as a MIDI file in
// memory and converted as render_midi converts it: full chords of sixteen
// across the range, notes that ring until their envelope runs out inside a
// block, notes a tick or two apart, and loud unisons that clip.
midi::Conversion converted(const std::vector<std::uint16_t>& times, const std::vector<std::uint16_t>& pitches) {
    const midi::Bytes bytes = midi::song_file(times.data(), pitches.data(), times.size()).bytes();
    return midi::convert(midi::read(bytes.data(), bytes.size()), midi::Options{});
}

struct MadeSong {
    const char* name;
    std::vector<std::uint16_t> times;  // end marker included
    std::vector<std::uint16_t> pitches;
};

std::vector<MadeSong> made_songs() {
    std::vector<MadeSong> songs(4);
    songs[0].name = "chords of sixteen";
    for (std::uint16_t chord = 0; chord < 12; ++chord) {
        for (std::uint16_t voice = 0; voice < synth::OSC_COUNT; ++voice) {
            songs[0].times.push_back(static_cast<std::uint16_t>(1 + chord * 37));
            songs[0].pitches.push_back(static_cast<std::uint16_t>(20 + voice * 6 + chord % 5));
        }
    }
    songs[1].name = "notes ringing out";
    for (std::uint16_t note = 0; note < 9; ++note) {
        songs[1].times.push_back(static_cast<std::uint16_t>(note * 101));
        songs[1].pitches.push_back(static_cast<std::uint16_t>(30 + note * 9));
    }
    songs[2].name = "notes a tick or two apart";
    for (std::uint16_t note = 0; note < 400; ++note) {
        songs[2].times.push_back(static_cast<std::uint16_t>(note + note / 3));
        songs[2].pitches.push_back(static_cast<std::uint16_t>(33 + note * 7 % 60));
    }
    songs[3].name = "loud unisons";
    for (std::uint16_t chord = 0; chord < 6; ++chord) {
        for (std::uint16_t voice = 0; voice < synth::OSC_COUNT; ++voice) {
            songs[3].times.push_back(static_cast<std::uint16_t>(chord * 200));
            songs[3].pitches.push_back(static_cast<std::uint16_t>(57 + chord));
        }
    }
    for (MadeSong& song : songs) {
        song.times.push_back(static_cast<std::uint16_t>(song.times.back() + 700));  // past every decay
        song.pitches.push_back(0);
    }
    return songs;
}

std::vector<std::uint8_t> render_bytes(const driver::LongSong& song) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    return play_bytes(song, bank);
}

driver::LongSong long_song(const midi::Conversion& tables) {
    return {tables.times.data(), tables.pitches.data(), static_cast<std::uint32_t>(tables.times.size())};
}

struct SongCase {
    std::string name;
    midi::Conversion tables;
    std::vector<std::uint8_t> scalar_bytes;  // as the scalar path plays it
};

// The made songs and the built-in one, each with the scalar path's bytes.
const std::vector<SongCase>& song_cases() {
    static const std::vector<SongCase> cases = [] {
        std::vector<SongCase> made;
        for (const MadeSong& song : made_songs()) {
            made.push_back({song.name, converted(song.times, song.pitches), {}});
            EXPECT_EQ(made.back().tables.times.size(), song.times.size()) << song.name;
        }
        midi::Conversion built_in;
        built_in.times.assign(tables::times, tables::times + tables::event_count);
        built_in.pitches.assign(tables::pitches, tables::pitches + tables::event_count);
        made.push_back({"the built-in song", built_in, {}});
        const PathScope scalar(synth::SCALAR_PATH);
        for (SongCase& c : made) {
            c.scalar_bytes = render_bytes(long_song(c.tables));
        }
        return made;
    }();
    return cases;
}

TEST(SustainPaths, TheSongsSound) {
    for (const SongCase& c : song_cases()) {
        ASSERT_EQ(c.scalar_bytes.size(), driver::song_samples(long_song(c.tables))) << c.name;
        std::size_t silent = 0;
        for (const std::uint8_t byte : c.scalar_bytes) {
            silent += byte == 128;
        }
        EXPECT_LT(silent, c.scalar_bytes.size() / 2) << c.name << ": a song that sounds";
    }
}

TEST_P(OtherPath, PlaysTheScalarPathsBytes) {
    const PathScope scope(GetParam());
    for (const SongCase& c : song_cases()) {
        EXPECT_TRUE(render_bytes(long_song(c.tables)) == c.scalar_bytes) << c.name;
    }
}

// Every path's name is a value of the setting: the path itself where this
// build and CPU have it, else a refusal that says which they lack; any other
// value is no path at all; and every refusal names the values that would do.
TEST(SustainPaths, TheSettingNamesAPathOrSaysWhichItCouldName) {
    std::string available;
    for (const MathPath path : available_paths()) {
        available += (available.empty() ? "" : ", ") + std::string(synth::path_name(path));
    }
    struct Case {
        std::string value;  // "unset" for null
        bool ok;
        MathPath path;
        std::string error;  // how the refusal starts
    };
    std::vector<Case> cases = {
        {"unset", true, synth::widest_path(), ""},
        {"", true, synth::widest_path(), ""},
        {"AVX2", false, synth::SCALAR_PATH, "RENDER_MATH=AVX2: no such path; "},
        {"avx512f", false, synth::SCALAR_PATH, "RENDER_MATH=avx512f: no such path; "},
        {"scalar ", false, synth::SCALAR_PATH, "RENDER_MATH=scalar : no such path; "},
    };
    for (const MathPath path : synth::math_paths()) {
        const std::string name = synth::path_name(path);
        cases.push_back({name, synth::path_available(path), path, "RENDER_MATH=" + name + ": this "});
    }
    EXPECT_STREQ(synth::path_name(synth::SCALAR_PATH), "scalar");
    EXPECT_TRUE(synth::path_available(synth::SCALAR_PATH));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const synth::PathRequest request = synth::path_from_setting(c.value == "unset" ? nullptr : c.value.c_str());
        EXPECT_EQ(request.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(request.path, c.path);
            EXPECT_EQ(request.error, "");
        } else {
            EXPECT_EQ(request.error.rfind(c.error, 0), 0u) << request.error;
            EXPECT_NE(request.error.find("set RENDER_MATH to one of " + available + ", or unset it"), std::string::npos)
                << request.error;
        }
    }
    // The widest path is available, and forcing one the machine lacks
    // changes nothing.
    EXPECT_TRUE(synth::path_available(synth::widest_path()));
    for (const MathPath path : synth::math_paths()) {
        if (!synth::path_available(path)) {
            EXPECT_FALSE(synth::use_path(path));
            EXPECT_EQ(synth::current_path(), synth::widest_path());
        }
    }
}

}  // namespace
