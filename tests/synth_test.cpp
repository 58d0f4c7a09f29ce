// The pitch table and one oscillator followed through its whole life.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/wavetables.h"
#include "synth/oscillator_bank.h"
#include "synth/sustain_paths.h"
#include "tests/math_paths.h"

namespace {

double ulps_above(double value, int count) {
    for (int i = 0; i < count; ++i) {
        value = std::nextafter(value, 1e300);
    }
    return value;
}

TEST(PitchTable, AccumulatesRoundingFromNeighbour) {
    synth::PitchTable table;
    table.build();
    EXPECT_EQ(table.facteur, 1.0594630943592953);
    EXPECT_EQ(table.scale_table[9], 13.75);
    // One multiply or divide per step: the error grows along the table.
    // snapshot: 18 and 20 ulps, as this chain of roundings first gave them.
    EXPECT_EQ(table.scale_table[69], ulps_above(440.0, 18));
    EXPECT_EQ(table.scale_table[69], 440.000000000001);
    EXPECT_EQ(table.scale_table[81], ulps_above(880.0, 20));
    EXPECT_EQ(table.scale_table[81], 880.0000000000023);
    for (int i = 10; i <= 143; ++i) {
        ASSERT_EQ(table.scale_table[i], table.scale_table[i - 1] * table.facteur) << i;
    }
    for (int i = 1; i <= 8; ++i) {
        ASSERT_EQ(table.scale_table[i], table.scale_table[i + 1] / table.facteur) << i;
    }
    EXPECT_NEAR(table.scale_table[143], 31608.5, 0.1);
}

TEST(StartUp, DerivedConstants) {
    synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    EXPECT_EQ(bank.sizeof_envelope_table, 46875.0);
    EXPECT_EQ(synth::ENVELOPE_SAMPLES, 46875u);
    EXPECT_EQ(bank.sustainfreq, 38.0f);  // integer division: not 38.87
    EXPECT_EQ(synth::MAX_PITCH, 131);    // note + 12 within the 144 entries
}

// An attack table whose neighbouring samples all differ, so that every read
// shows which index it came from.
std::vector<std::int8_t> index_revealing_table() {
    std::vector<std::int8_t> table(tables::sizeof_wt);
    for (std::uint32_t i = 0; i < tables::sizeof_wt; ++i) {
        table[i] = static_cast<std::int8_t>(static_cast<int>(i % 201) - 100);
    }
    return table;
}

// The samples are compared to the bit with the C library's scalar exp and
// sin, so the fixture plays through the scalar path; the vector paths are
// compared with it in sustain_paths_test.
class OneOscillator : public ::testing::Test {
protected:
    void SetUp() override {
        bank.start(attack.data());
        bank.note_on(0, 69);
    }

    // Mixes n samples and returns the last one.
    double mix(int n) {
        double value = 0.0;
        for (int i = 0; i < n; ++i) {
            value = bank.mix();
        }
        return value;
    }

    static double sine(double phase) { return std::sin(synth::sustain_angle(phase)); }

    const PathScope scalar{synth::SCALAR_PATH};  // for each test, from before SetUp to after TearDown
    std::vector<std::int8_t> attack = index_revealing_table();
    synth::OscillatorBank bank;
};

TEST_F(OneOscillator, AttackReadsTheTableAtTheTruncatedPhase) {
    EXPECT_NEAR(bank.increments[0], 23.1579, 1e-4);
    EXPECT_EQ(bank.increments[0], bank.pitch_table.scale_table[81] / 38.0);
    EXPECT_EQ(mix(1), attack[23]);  // the phase moves before the first read
    EXPECT_EQ(mix(1), attack[46]);
    EXPECT_EQ(mix(252), attack[5882]);  // mix 254, the last read of the table
    EXPECT_EQ(bank.sustaining[0], 0);
}

TEST_F(OneOscillator, HandsOffToTheSineAndDecays) {
    mix(254);
    const double handoff = mix(1);  // mix 255
    EXPECT_EQ(bank.sustaining[0], 1);
    EXPECT_NEAR(bank.phase_accu[0], 7.2632, 1e-4);
    EXPECT_NEAR(handoff, 7.2, 0.01);
    EXPECT_EQ(handoff, sine(bank.phase_accu[0]) * 127.0);
    EXPECT_EQ(bank.envelope_positions[0], 0u);

    const double first = mix(1);  // envelope position 0: full amplitude again
    EXPECT_EQ(first, sine(bank.phase_accu[0]) * 127.0);
    const double second = mix(1);
    EXPECT_EQ(second, sine(bank.phase_accu[0]) * (std::exp(-10.0 / 140625.0) * 127.0));
    EXPECT_EQ(bank.envelope_positions[0], 2u);
}

TEST_F(OneOscillator, SustainSoundsFor46876SamplesThenFallsSilent) {
    mix(254);
    int sounding = 0;
    double last_amplitude = 0.0;
    while (bank.playing[0]) {
        const std::uint32_t position = bank.envelope_positions[0];
        const double phase_before = bank.phase_accu[0];
        const double value = bank.mix();
        if (bank.playing[0]) {
            ++sounding;
            last_amplitude = value / sine(bank.phase_accu[0]);
        } else {
            EXPECT_EQ(value, 0.0);
            EXPECT_EQ(position, 46875u);
            // The sample that finds the envelope spent still moves the phase.
            EXPECT_EQ(bank.phase_accu[0], phase_before + bank.increments[0]);
        }
    }
    EXPECT_EQ(sounding, 46876);
    EXPECT_NEAR(last_amplitude, 127.0 * std::exp(-10.0 * 46874.0 / 140625.0), 1e-6);
    EXPECT_NEAR(last_amplitude, 4.53, 0.01);

    const double phase = bank.phase_accu[0];
    EXPECT_EQ(mix(1000), 0.0);
    EXPECT_EQ(bank.phase_accu[0], phase);  // a silent oscillator does not move
}

TEST_F(OneOscillator, NoteOnRestartsASoundingOscillatorAtOnce) {
    mix(300);  // well into the sustain
    bank.note_on(0, 69);
    EXPECT_EQ(bank.sustaining[0], 0);
    EXPECT_EQ(mix(1), attack[23]);
    bank.note_on(0, 81);  // an octave up: twice the increment
    EXPECT_EQ(mix(1), attack[46]);
}

TEST(OscillatorBank, SumsEveryOscillatorAndOnlyThose) {
    synth::OscillatorBank bank;
    std::vector<std::int8_t> attack(tables::sizeof_wt, 100);
    bank.start(attack.data());
    EXPECT_EQ(bank.mix(), 0.0);  // reset leaves all sixteen silent
    for (std::uint8_t osc = 0; osc < synth::OSC_COUNT; ++osc) {
        bank.note_on(osc, 69);
    }
    EXPECT_EQ(bank.mix(), 1600.0);
    // All sixteen in phase at the sine's peak give the bank's largest sum.
    for (std::uint8_t osc = 0; osc < synth::OSC_COUNT; ++osc) {
        bank.sustaining[osc] = 1;
        bank.phase_accu[osc] = 201.0 - bank.increments[osc];
        bank.envelope_positions[osc] = 0;
    }
    EXPECT_NEAR(bank.mix(), 2032.0, 1e-9);
}

}  // namespace
