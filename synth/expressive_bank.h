// The synthesizer played as written: the same attack table and decaying sine
// as the oscillator bank, but each note ends where its note-off says, with a
// short release; its velocity sets its loudness; the sustain pedal holds it;
// pitch bends move it; and a new note takes a silent voice before a sounding
// one. Any number of voices up to MAX_VOICES.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/oscillator_bank.h"

namespace synth {

// The most voices a bank may have.
inline constexpr int MAX_VOICES = 4096;
// MIDI channels, each with its own pedal and bend.
inline constexpr int CHANNELS = 16;

// A note of velocity v (1 to 127) sounds VELOCITY_CURVE_DB x log10(v / 127)
// dB from full scale: amplitude (v / 127)^2, so velocity 64 is 11.9 dB and
// velocity 32 24.0 dB below velocity 127, which sounds as loud as the
// oscillator bank's notes.
inline constexpr double VELOCITY_CURVE_DB = 40.0;
double velocity_db(int velocity);

// A released note falls by RELEASE_DB in RELEASE_MS, exponentially, and is
// silent from there: at full scale its last sample is 127 x 10^(-60/20),
// 0.127, a sixty-third of the byte's step, so its end makes no click.
inline constexpr double RELEASE_MS = 50.0;
inline constexpr double RELEASE_DB = 60.0;
// The release's length in samples, 1563, and its exponent's step a sample.
inline constexpr std::uint32_t RELEASE_SAMPLES = static_cast<std::uint32_t>(SAMPLE_RATE * RELEASE_MS / 1000.0 +
                                                                            0.999999);
double release_step();

// No note sounds longer than this: the lowest note's attack lasts 0.44 s,
// its decay 1.5 s and its release 0.05 s.
inline constexpr double LONGEST_NOTE_SECONDS = 2.0;

// The natural-log amplitude factor of `db` decibels.
double db_exponent(double db);

// What the bank did with the notes it was given.
struct ExpressiveCounts {
    std::uint64_t notes = 0;
    std::uint64_t stolen_sounding = 0;   // notes that took a voice still sounding and not released
    std::uint64_t stolen_releasing = 0;  // notes that cut short a voice in its release
    std::uint64_t releases = 0;          // note-offs that started a release at once
    std::uint64_t pedal_held = 0;        // note-offs held by the pedal, released when it was lifted
    std::uint64_t bends = 0;             // pitch-bend changes followed
    std::uint64_t peak_voices = 0;       // the most voices sounding at once
    std::uint64_t voice_samples = 0;     // samples made by sounding voices, summed over the voices
};

class ExpressiveBank {
public:
    // Plays with `voices` voices (1 to MAX_VOICES) the tables of `tables`,
    // which must be started and outlive this bank: its pitch table, attack
    // and envelope. A note's increment is its pitch-table frequency an
    // octave up divided by `wavetable_frequency`. Allocates every voice
    // here; nothing after this allocates.
    ExpressiveBank(const OscillatorBank& tables, int voices, double wavetable_frequency);

    int voices() const { return static_cast<int>(increment_.size()); }
    const ExpressiveCounts& counts() const { return counts_; }

    // Starts note `pitch` (at most MAX_PITCH) for key `key` of `channel`,
    // at velocity 1 to 127, on a silent voice; else on the one released
    // longest ago; else on the one sounding longest.
    void note_on(int channel, int key, int pitch, int velocity);
    // Releases the longest-sounding unreleased note of that key and channel,
    // or, while the channel's pedal is down, marks it to be released when
    // it is lifted. A key with no such note is left alone.
    void note_off(int channel, int key);
    // The sustain pedal of `channel` down or up; lifting it releases the
    // notes it held.
    void pedal(int channel, bool down);
    // Bends every note of `channel`, sounding or to come, by `semitones`
    // from its written pitch; the phases run on unbroken.
    void bend(int channel, double semitones);

    // Sets out[0..count) to the next `count` samples of every voice added
    // in order of voice, unscaled, as the oscillator bank's mix is.
    void mix_block(double* out, int count);

private:
    enum Stage : std::uint8_t { silent, attack, sustain };

    void release(int voice);
    double bend_factor(int channel) const;

    const OscillatorBank& tables_;
    double wavetable_frequency_;
    double release_step_;
    std::vector<double> release_ramp_;  // release_step_ x k for the k-th sample of a run
    // One entry a voice.
    std::vector<double> increment_;       // the bent increment the voice plays at
    std::vector<double> base_increment_;  // the unbent one, of the written pitch
    std::vector<double> phase_;
    std::vector<std::uint32_t> position_;  // decaying samples so far, as the bank counts them
    std::vector<std::uint32_t> age_;       // samples since the release began
    std::vector<double> level_;            // velocity amplitude, 0 to 1
    std::vector<double> log_level_;        // its natural logarithm
    std::vector<std::uint64_t> started_;   // note-on order
    std::vector<std::uint64_t> released_;  // sample of the release
    std::vector<Stage> stage_;
    std::vector<std::uint8_t> releasing_;
    std::vector<std::uint8_t> held_;  // note-off came while the pedal was down
    std::vector<std::uint8_t> channel_;
    std::vector<std::uint8_t> key_;
    // One entry a channel.
    bool pedal_down_[CHANNELS] = {};
    double bend_[CHANNELS] = {};  // semitones
    std::uint64_t note_ons_ = 0;
    int sounding_ = 0;
    std::uint64_t clock_ = 0;  // samples mixed so far
    ExpressiveCounts counts_;
};

}  // namespace synth
