// The expressive bank played through its driver: where notes end, how loud
// they are, what the pedal holds, where bends and tuning put the pitch, and
// which voice a new note takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/wavetables.h"
#include "midi/writer.h"
#include "player/cues.h"
#include "player/player.h"
#include "synth/expressive_bank.h"
#include "tests/crossing_frequency.h"
#include "tests/play_file.h"

namespace {

using player::Cue;
using player::Gesture;

constexpr double TICKS_A_SECOND = static_cast<double>(synth::SAMPLE_RATE) / driver::TICKS_LIMIT;
constexpr double IN_TUNE = synth::IN_TUNE_WAVETABLE_FREQUENCY;

std::uint32_t at_seconds(double s) { return static_cast<std::uint32_t>(std::lround(s * TICKS_A_SECOND)); }

Cue on(double s, int key, int velocity = 127, int channel = 0) {
    return {at_seconds(s),
            Gesture::note_on,
            std::uint8_t(channel),
            std::uint8_t(key),
            std::uint8_t(velocity),
            std::uint16_t(key - 12),
            0.0f};
}
Cue off(double s, int key, int channel = 0) {
    return {at_seconds(s), Gesture::note_off, std::uint8_t(channel), std::uint8_t(key), 0, 0, 0.0f};
}
Cue pedal(double s, bool down) { return {at_seconds(s), Gesture::pedal, 0, 0, std::uint8_t(down ? 127 : 0), 0, 0.0f}; }
Cue bend(double s, float semitones) { return {at_seconds(s), Gesture::bend, 0, 0, 0, 0, semitones}; }
Cue end(double s) { return {at_seconds(s), Gesture::end, 0, 0, 0, 0, 0.0f}; }

struct Rendered {
    std::vector<double> mix;
    synth::ExpressiveCounts counts;

    std::size_t at(double s) const { return static_cast<std::size_t>(at_seconds(s)) * driver::TICKS_LIMIT; }
    // The largest magnitude from second `from` to `to`.
    double peak(double from, double to) const {
        double p = 0.0;
        for (std::size_t i = at(from); i < at(to); ++i) p = std::max(p, std::abs(mix[i]));
        return p;
    }
    // The last sample, counted from 0, that is not exactly 0.
    std::size_t last_sound() const {
        std::size_t last = 0;
        for (std::size_t i = 0; i < mix.size(); ++i) {
            if (mix[i] != 0.0) last = i;
        }
        return last;
    }
    // Frequency from upward zero crossings between two times, in Hz.
    double frequency(double from, double to) const {
        return crossing_frequency([this](std::size_t i) { return mix[i]; }, at(from), at(to));
    }
};

const synth::OscillatorBank& tables() {
    static synth::OscillatorBank bank = [] {
        synth::OscillatorBank b;
        b.start(tables::wt_attack);
        return b;
    }();
    return bank;
}

Rendered render(std::vector<Cue> cues, int voices = 16, double wavetable_frequency = 38.0) {
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.tick < b.tick; });
    synth::ExpressiveBank bank(tables().pitch_table, tables().instrument(), voices, wavetable_frequency);
    Rendered r;
    player::play_cues(cues, bank, [&](const double* block, int count) {
        r.mix.insert(r.mix.end(), block, block + count);
        return true;
    });
    r.counts = bank.counts();
    return r;
}

TEST(Expressive, ANoteEndsAtItsNoteOffAfterTheRelease) {
    // A short note and a long one: the short one is silent from its
    // release's end, while the long one still sounds.
    const Rendered shorter = render({on(0.1, 69), off(0.3, 69), end(1.0)});
    EXPECT_EQ(shorter.last_sound() + 1, shorter.at(0.3) + synth::RELEASE_SAMPLES);
    EXPECT_EQ(shorter.counts.releases, 1u);
    // Its release falls smoothly: no step between two samples larger than
    // the sine's own.
    const double sine_step = 2 * synth::PI * 900.0 / synth::SAMPLE_RATE * 127.0;
    for (std::size_t i = shorter.at(0.3); i < shorter.at(0.3) + synth::RELEASE_SAMPLES + 2; ++i) {
        ASSERT_LT(std::abs(shorter.mix[i + 1] - shorter.mix[i]), sine_step) << i;
    }
    const Rendered both = render({on(0.1, 69), off(0.3, 69), on(0.1, 57), off(0.9, 57), end(1.0)});
    EXPECT_GT(both.peak(0.5, 0.85), 20.0);
    EXPECT_EQ(both.peak(0.96, 1.0), 0.0);
    // A note held past its envelope's end is released there instead of cut.
    const Rendered held = render({on(0.0, 69), end(2.0)});
    const double increment = synth::note_increment(tables().pitch_table, 57, 38.0);
    std::size_t attack_samples = 0;  // the hand-off's included
    for (double phase = 0.0; phase < tables::sizeof_wt; phase += increment) ++attack_samples;
    EXPECT_EQ(held.last_sound() + 1, attack_samples + synth::ENVELOPE_SAMPLES + synth::RELEASE_SAMPLES);
}

TEST(Expressive, VelocitySetsTheAmplitudeByTheStatedCurve) {
    const Rendered loud = render({on(0.0, 69, 127), end(0.5)});
    const Rendered soft = render({on(0.0, 69, 64), end(0.5)});
    const double ratio = std::pow(10.0, synth::velocity_db(64) / 20.0);
    EXPECT_NEAR(ratio, std::pow(64.0 / 127.0, 2.0), 1e-12);
    EXPECT_NEAR(synth::velocity_db(64), -11.9, 0.05);
    for (std::size_t i = 0; i < loud.mix.size(); ++i) {
        ASSERT_NEAR(soft.mix[i], loud.mix[i] * ratio, 1e-9) << i;
    }
    // Velocity 127 is the oscillator bank's own loudness: its first samples
    // are the attack table's.
    EXPECT_EQ(loud.mix[1], tables::wt_attack[23]);
}

TEST(Expressive, ThePedalHoldsNoteOffsUntilLifted) {
    const Rendered held = render({pedal(0.0, true), on(0.1, 69), off(0.2, 69), pedal(0.6, false), end(1.0)});
    EXPECT_GT(held.peak(0.4, 0.55), 20.0);
    EXPECT_EQ(held.last_sound() + 1, held.at(0.6) + synth::RELEASE_SAMPLES);
    EXPECT_EQ(held.counts.pedal_held, 1u);
    EXPECT_EQ(held.counts.releases, 0u);
}

TEST(Expressive, BendsAndTuningSetTheMeasuredFrequency) {
    struct Case {
        double wavetable_frequency;
        float semitones;
        double hertz;  // of the sustain, note 69 sounding as written (pitch 57 an octave up)
    };
    const Case cases[] = {
        {38.0, 0.0f, 440.0 * IN_TUNE / 38.0},  // 39.1 cents sharp
        {IN_TUNE, 0.0f, 440.0},                // in tune
        {IN_TUNE, 2.0f, 440.0 * std::pow(2.0, 2.0 / 12.0)},
        {IN_TUNE, -1.5f, 440.0 * std::pow(2.0, -1.5 / 12.0)},
    };
    for (const Case& c : cases) {
        const Rendered r = render({on(0.0, 69), bend(0.2, c.semitones), end(0.9)}, 16, c.wavetable_frequency);
        EXPECT_NEAR(r.frequency(0.25, 0.85), c.hertz, 0.01) << c.semitones;
        EXPECT_EQ(r.counts.bends, c.semitones != 0.0f ? 1u : 0u);
        // The phase runs on: the bend moves no sample further than the sine's step.
        const std::size_t b = r.at(0.2);
        EXPECT_LT(std::abs(r.mix[b] - r.mix[b - 1]), 2 * synth::PI * c.hertz / synth::SAMPLE_RATE * 127.0);
    }
}

TEST(Expressive, ANewNoteTakesAFreeVoiceThenAReleasedOneThenTheOldest) {
    // Two voices. C takes A's released voice; D finds none free or released
    // and takes the oldest sounding, B, whose note-off then finds nothing.
    const Rendered r = render(
        {on(0.0, 60), on(0.1, 64), off(0.2, 60), on(0.201, 67), on(0.3, 71), off(0.4, 64), end(0.6)}, 2);
    EXPECT_EQ(r.counts.stolen_releasing, 1u);
    EXPECT_EQ(r.counts.stolen_sounding, 1u);
    EXPECT_EQ(r.counts.releases, 1u);
    EXPECT_EQ(r.counts.peak_voices, 2u);
    // With enough voices, free ones come first and nothing is stolen.
    const Rendered roomy = render(
        {on(0.0, 60), on(0.1, 64), off(0.2, 60), on(0.201, 67), on(0.3, 71), off(0.4, 64), end(0.6)}, 4);
    EXPECT_EQ(roomy.counts.stolen_releasing + roomy.counts.stolen_sounding, 0u);
    EXPECT_EQ(roomy.counts.peak_voices, 3u);
    // Two notes held past their envelopes' ends, both in one block: the
    // higher, of the shorter attack, is released first, at its own sample,
    // and a new note takes its voice, 1, before voice 0.
    synth::ExpressiveBank bank(tables().pitch_table, tables().instrument(), 2, 38.0);
    bank.note_on(0, 69, 57, 127);
    bank.note_on(0, 93, 81, 127);
    const auto released_at = [](int pitch) {
        const double increment = synth::note_increment(tables().pitch_table, pitch, 38.0);
        std::uint64_t attack_samples = 0;  // the hand-off's included
        for (double phase = 0.0; phase < tables::sizeof_wt; phase += increment) ++attack_samples;
        return attack_samples + synth::ENVELOPE_SAMPLES;
    };
    std::vector<double> out(released_at(57) + 1);
    bank.mix_block(out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(bank.view(0).released, released_at(57));
    EXPECT_EQ(bank.view(1).released, released_at(81));
    EXPECT_EQ(bank.note_on(0, 60, 48, 127), 1);
}

// The voice a note-on must take, found as the rule says it, by looking at
// every voice: the lowest-numbered silent one; else the one released at the
// earliest sample, the lowest-numbered of those released then; else the one
// started first. `tied` counts the choices that a lower number decided.
int voice_by_rule(const synth::ExpressiveBank& bank, int& tied) {
    int released = -1;
    int oldest = -1;
    bool tie = false;
    for (int v = 0; v < bank.voices(); ++v) {
        const synth::VoiceView view = bank.view(v);
        if (!view.sounding) return v;
        if (view.releasing) {
            if (released < 0 || view.released < bank.view(released).released) {
                released = v;
                tie = false;
            } else if (view.released == bank.view(released).released) {
                tie = true;
            }
        }
        if (oldest < 0 || view.started < bank.view(oldest).started) oldest = v;
    }
    tied += released >= 0 && tie;
    return released >= 0 ? released : oldest;
}

// The voice a note-off of `key` on `channel` must end: the first started of
// its sounding notes neither released nor held; -1 when there is none.
int note_off_by_rule(const synth::ExpressiveBank& bank, int channel, int key) {
    int found = -1;
    for (int v = 0; v < bank.voices(); ++v) {
        const synth::VoiceView view = bank.view(v);
        if (view.sounding && !view.releasing && !view.held && view.channel == channel && view.key == key &&
            (found < 0 || view.started < bank.view(found).started)) {
            found = v;
        }
    }
    return found;
}

std::vector<synth::VoiceView> views(const synth::ExpressiveBank& bank) {
    std::vector<synth::VoiceView> all;
    for (int v = 0; v < bank.voices(); ++v) all.push_back(bank.view(v));
    return all;
}

// Random events on a few channels and keys, with notes whose attacks last
// from 42 samples to 0.44 s, mixed in blocks that now and then run past a
// held note's envelope: before each note-on and note-off the voice the rule
// names is found by looking at every voice, and the bank must take that
// one; a lifted pedal must release exactly the notes it held, a bend none.
TEST(Expressive, EveryEventFindsTheVoiceTheRuleNames) {
    int tied = 0;
    int stolen_at_envelope_end = 0;
    synth::ExpressiveCounts all;
    for (const int voices : {1, 2, 5, 16, 67}) {
        SCOPED_TRACE(voices);
        synth::ExpressiveBank bank(tables().pitch_table, tables().instrument(), voices, 38.0);
        std::mt19937 random(static_cast<std::uint32_t>(voices));
        std::uint64_t clock = 0;
        std::vector<std::uint64_t> event_clocks;  // where note-offs and pedals released notes
        double block[driver::BLOCK_SAMPLES];
        for (int step = 0; step < 3000; ++step) {
            const int channel = static_cast<int>(random() % 3);
            const int key = 60 + static_cast<int>(random() % 5);
            const std::vector<synth::VoiceView> before = views(bank);
            switch (random() % 9) {
                case 0:
                case 1:
                case 2: {
                    const int expected = voice_by_rule(bank, tied);
                    const synth::VoiceView taken = before[static_cast<std::size_t>(expected)];
                    stolen_at_envelope_end += taken.sounding && taken.releasing &&
                                              std::find(event_clocks.begin(), event_clocks.end(), taken.released) ==
                                                  event_clocks.end();
                    const int pitches[] = {0, 60, 100};
                    ASSERT_EQ(bank.note_on(channel, key, pitches[random() % 3], 100), expected) << step;
                    break;
                }
                case 3:
                case 4: {
                    const int expected = note_off_by_rule(bank, channel, key);
                    bank.note_off(channel, key);
                    event_clocks.push_back(clock);
                    const std::vector<synth::VoiceView> after = views(bank);
                    for (int v = 0; v < voices; ++v) {
                        const auto at = static_cast<std::size_t>(v);
                        const bool ended = after[at].releasing || after[at].held;
                        ASSERT_EQ(ended != (before[at].releasing || before[at].held), v == expected) << step;
                    }
                    break;
                }
                case 5: {
                    const bool down = random() % 2 == 0;
                    bank.pedal(channel, down);
                    event_clocks.push_back(clock);
                    const std::vector<synth::VoiceView> after = views(bank);
                    for (std::size_t v = 0; v < after.size(); ++v) {
                        const bool held_here = before[v].held && before[v].channel == channel && !down;
                        ASSERT_EQ(after[v].releasing, before[v].releasing || held_here) << step;
                        ASSERT_EQ(after[v].held, before[v].held && !held_here) << step;
                    }
                    break;
                }
                case 6: {
                    bank.bend(channel, static_cast<double>(random() % 5) - 2.0);
                    const std::vector<synth::VoiceView> after = views(bank);
                    for (std::size_t v = 0; v < after.size(); ++v) {
                        ASSERT_EQ(after[v].releasing, before[v].releasing) << step;
                    }
                    break;
                }
                default: {
                    // Mostly short blocks; one in ten runs on for about as
                    // long as a note's decay, so that some notes are in the
                    // release their envelope's end began.
                    const int samples = 1 +
                                        static_cast<int>(random() % 10 == 0 ? 44000 + random() % 8000 : random() % 600);
                    for (int done = 0; done < samples; done += driver::BLOCK_SAMPLES) {
                        const int count = std::min(samples - done, driver::BLOCK_SAMPLES);
                        bank.mix_block(block, count);
                        clock += static_cast<std::uint64_t>(count);
                    }
                }
            }
        }
        all.stolen_releasing += bank.counts().stolen_releasing;
        all.stolen_sounding += bank.counts().stolen_sounding;
        all.pedal_held += bank.counts().pedal_held;
    }
    // Every kind of choice came up.
    EXPECT_GT(all.stolen_releasing, 100u);
    EXPECT_GT(all.stolen_sounding, 100u);
    EXPECT_GT(all.pedal_held, 100u);
    EXPECT_GT(tied, 10);
    EXPECT_GT(stolen_at_envelope_end, 10);
}

bool same_cues(const std::vector<Cue>& a, const std::vector<Cue>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Cue& x, const Cue& y) {
        return std::tie(x.tick, x.gesture, x.channel, x.key, x.velocity, x.pitch, x.semitones) ==
               std::tie(y.tick, y.gesture, y.channel, y.key, y.velocity, y.pitch, y.semitones);
    });
}

// A made file through the reader, the conversion and the cues: one file
// tick a song tick, so that the file's ticks are the cues'. The cues of
// its lists and those of its scan, gone through again in its bytes, are
// the same.
std::vector<Cue> cues_of(const midi::FileBuilder& file) {
    const midi::Bytes bytes = file.bytes();
    const midi::ParsedFile parsed = midi::read(bytes.data(), bytes.size());
    midi::Options options;
    options.long_clock = true;
    options.expression = player::EXPRESSIVE_NOTES;
    const std::vector<Cue> cues = player::make_cues(parsed, midi::convert(parsed, options));
    const midi::ScannedFile scanned = midi::scan(bytes.data(), bytes.size());
    EXPECT_TRUE(same_cues(player::make_cues(scanned, midi::convert(scanned, options)), cues))
        << "the scan's cues differ from the lists'";
    return cues;
}

midi::FileBuilder one_track() {
    midi::FileBuilder file;
    file.division = 60;
    file.add().tempo(0, 60 * driver::TICK_MICROSECONDS);
    return file;
}

TEST(ExpressiveFile, NoteOffsVelocitiesAndThePedalBecomeCues) {
    midi::FileBuilder file = one_track();
    file.tracks[0]
        .note_on(0, 0, 69, 100)
        .event(0, {0xB0, 64, 127})  // pedal down
        .note_on(10, 0, 69, 0)      // a note-on of velocity 0 ends the note
        .event(0, {0xB0, 7, 90})    // a volume change
        .event(0, {0xC0, 40})       // a program change: followed only with instruments
        .event(5, {0xB0, 64, 0})
        .note_on(0, 9, 38, 120)  // percussion, dropped with its note-off
        .note_off(5, 9, 38)
        .end();
    const std::vector<Cue> cues = cues_of(file);
    ASSERT_EQ(cues.size(), 7u);
    EXPECT_EQ(cues[0].gesture, Gesture::note_on);
    EXPECT_EQ(cues[0].velocity, 100);
    EXPECT_EQ(cues[0].pitch, 57);  // shifted down 12
    EXPECT_EQ(cues[1].gesture, Gesture::pedal);
    EXPECT_EQ(cues[2].gesture, Gesture::note_off);
    EXPECT_EQ(cues[2].tick, 10u);
    EXPECT_EQ(cues[2].key, 69);
    EXPECT_EQ(cues[3].gesture, Gesture::volume);
    EXPECT_EQ(cues[3].velocity, 90);
    EXPECT_EQ(cues[4].gesture, Gesture::pedal);
    EXPECT_EQ(cues[4].velocity, 0);
    // The file's last event, the percussion's note-off, and the end marker
    // after the tail.
    EXPECT_EQ(cues[5].gesture, Gesture::file_end);
    EXPECT_EQ(cues[5].tick, 20u);
    EXPECT_EQ(cues[6].gesture, Gesture::end);
    EXPECT_EQ(cues[6].tick, 240u);
}

// Of one tick, the cues keep the file's order, track after track, though
// the song holds the notes of a tick in order of pitch, and a crowded tick
// keeps only some of them.
TEST(ExpressiveFile, TheCuesOfATickFollowTheFileAcrossTracks) {
    midi::FileBuilder file = one_track();
    file.format = 1;
    file.tracks[0].note_on(0, 0, 72).note_off(10, 0, 72).end();
    file.add().note_on(0, 1, 60).event(0, {0xE1, 0, 0x60}).note_off(10, 1, 60).end();
    for (int k = 0; k < 16; ++k) file.add().note_on(0, 2, 40 + k).end();  // 18 notes at tick 0: 2 dropped
    file.add().note_off(10, 0, 72).end();
    const std::vector<Cue> cues = cues_of(file);
    std::vector<std::pair<Gesture, int>> order;  // of the first 2 tracks, and the last
    for (const Cue& c : cues) {
        if (c.channel != 2 || c.gesture != Gesture::note_on) order.emplace_back(c.gesture, c.tick);
    }
    const std::vector<std::pair<Gesture, int>> expected = {
        {Gesture::note_on, 0},   {Gesture::note_on, 0},   {Gesture::bend, 0},      {Gesture::note_off, 10},
        {Gesture::note_off, 10}, {Gesture::note_off, 10}, {Gesture::file_end, 10}, {Gesture::end, 240}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(cues[0].key, 72);
    EXPECT_EQ(cues[1].key, 60);
    EXPECT_EQ(cues[1].pitch, 48);
    // Of the 18 pitches struck, 16 are kept by rank, 60 and 72 among them,
    // and 14 of channel 3's 16.
    EXPECT_EQ(std::count_if(cues.begin(), cues.end(), [](const Cue& c) { return c.channel == 2; }), 14);
}

TEST(ExpressiveFile, BendsFollowTheRangeThatRegisteredParameterZeroSets) {
    struct Case {
        std::vector<midi::Bytes> controllers;  // before the bend
        std::uint16_t bend;
        double semitones;
    };
    const Case cases[] = {
        {{}, 16383, 2.0 * 8191 / 8192},  // two semitones unless set
        {{}, 0, -2.0},
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 12}}, 16383, 12.0 * 8191 / 8192},
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 6, 1}, {0xB0, 38, 50}}, 0, -1.5},
        // Data entry for another registered or a non-registered parameter
        // leaves the range alone.
        {{{0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 12}}, 0, -2.0},
        {{{0xB0, 101, 0}, {0xB0, 100, 0}, {0xB0, 99, 0}, {0xB0, 6, 12}}, 0, -2.0},
    };
    for (const Case& c : cases) {
        midi::FileBuilder file = one_track();
        midi::TrackBuilder& t = file.tracks[0];
        for (const midi::Bytes& cc : c.controllers) t.event(0, cc);
        t.note_on(0, 0, 69).event(30, {0xE0, std::uint8_t(c.bend & 0x7F), std::uint8_t(c.bend >> 7)});
        t.end(300);
        const std::vector<Cue> cues = cues_of(file);
        ASSERT_EQ(cues.size(), 4u);  // the note, the bend, the file's end and the end marker
        EXPECT_EQ(cues[1].gesture, Gesture::bend);
        EXPECT_NEAR(cues[1].semitones, c.semitones, 1e-6) << c.bend;
        // And the pitch it sounds at, in tune.
        const Rendered r = render(cues, 16, IN_TUNE);
        EXPECT_NEAR(r.frequency(0.1, 0.6), 440.0 * std::pow(2.0, c.semitones / 12.0), 0.01) << c.bend;
    }
}

// Volume (controller 7) and expression (11) scale their channel from the
// sample of their tick by 40 log10(value / 127) dB each: 64 is 11.9 dB
// down, both at 64 23.8 dB, and 0 silent, on the built-in instrument and a
// family's alike; a channel without them plays at full.
TEST(ExpressiveFile, VolumeAndExpressionScaleTheirChannel) {
    struct Case {
        std::vector<midi::Bytes> controllers;  // at 0.5 s
        double db;                             // from then on, from full
    };
    const Case cases[] = {
        {{{0xB0, 7, 127}}, 0.0},
        {{{0xB0, 7, 64}}, -11.904950},  // 40 log10(64 / 127)
        {{{0xB0, 11, 64}}, -11.904950},
        {{{0xB0, 7, 64}, {0xB0, 11, 64}}, -23.809900},
        {{{0xB0, 11, 100}, {0xB0, 7, 0}}, -1000.0},
        {{{0xB1, 7, 0}}, 0.0},  // another channel's
    };
    for (const player::Choices& choices : {expressive_choices(), instruments_choices()}) {
        midi::FileBuilder plain = millisecond_file();
        plain.tracks[0].event(0, {0xC0, 19}).note_on(0, 0, 60).note_off(1000, 0, 60).end();
        const Played full = play_file(plain, choices);
        for (const Case& c : cases) {
            midi::FileBuilder file = millisecond_file();
            midi::TrackBuilder& t = file.tracks[0];
            t.event(0, {0xC0, 19}).note_on(0, 0, 60);
            for (std::size_t k = 0; k < c.controllers.size(); ++k) t.event(k == 0 ? 500 : 0, c.controllers[k]);
            t.note_off(500, 0, 60).end();
            const Played p = play_file(file, choices);
            ASSERT_EQ(p.mix.size(), full.mix.size());
            const std::size_t change = static_cast<std::size_t>(at_seconds(0.5)) * driver::TICKS_LIMIT;
            for (std::size_t i = 0; i < change; ++i) ASSERT_EQ(p.mix[i], full.mix[i]) << i;
            if (c.db == -1000.0) {
                EXPECT_TRUE(std::all_of(p.mix.begin() + static_cast<std::ptrdiff_t>(change), p.mix.end(),
                                        [](double x) { return x == 0.0; }));
                continue;
            }
            const double ratio = p.rms(0.55, 0.95) / full.rms(0.55, 0.95);
            EXPECT_NEAR(20.0 * std::log10(ratio), c.db, 1e-5) << choices.instruments;
        }
    }
    // Silenced and brought back, a note goes on where it would have been.
    midi::FileBuilder file = millisecond_file();
    file.tracks[0].note_on(0, 0, 60).event(300, {0xB0, 7, 0}).event(200, {0xB0, 7, 127}).note_off(500, 0, 60).end();
    midi::FileBuilder plain = millisecond_file();
    plain.tracks[0].note_on(0, 0, 60).note_off(1000, 0, 60).end();
    const Played back = play_file(file, expressive_choices());
    const Played full = play_file(plain, expressive_choices());
    const std::size_t from = static_cast<std::size_t>(at_seconds(0.5)) * driver::TICKS_LIMIT;
    for (std::size_t i = from; i < full.mix.size(); ++i) ASSERT_EQ(back.mix[i], full.mix[i]) << i;
    ASSERT_FALSE(back.lines.empty());
    EXPECT_NE(back.lines[0].find("; 2 volume or expression changes followed"), std::string::npos) << back.lines[0];
}

// Under --expressive the piece ends where its last sound ends when that is
// past the end marker the conversion places (the last note-on and the tail,
// or the release of a note-off soon after it); otherwise at that marker, as
// before.
TEST(ExpressiveFile, APieceEndsWhenItsLastSoundHasEnded) {
    const auto samples_to_tick = [](std::size_t samples) {
        return (samples + driver::TICKS_LIMIT - 1) / driver::TICKS_LIMIT * driver::TICKS_LIMIT;
    };
    // A note held 3 s rings out its decay and its release, about 1.95 s,
    // where the stream ends; it used to end 0.63 s in.
    {
        midi::FileBuilder file = millisecond_file();
        file.tracks[0].note_on(0, 0, 69).note_off(3000, 0, 69).end();
        const Played p = play_file(file, expressive_choices());
        const double increment = synth::note_increment(tables().pitch_table, 57, 38.0);
        std::size_t attack_samples = 0;  // the hand-off's included
        for (double phase = 0.0; phase < tables::sizeof_wt; phase += increment) ++attack_samples;
        const std::size_t whole = attack_samples + synth::ENVELOPE_SAMPLES + synth::RELEASE_SAMPLES;
        EXPECT_EQ(p.sound_end(), whole);
        EXPECT_EQ(p.mix.size(), samples_to_tick(whole));
        EXPECT_NEAR(p.song.seconds, static_cast<double>(p.mix.size()) / synth::SAMPLE_RATE, 1e-9);
    }
    // A low note bent two octaves down in its attack rings past 2 s, to its
    // note-off at 2.2 s and its release.
    {
        midi::FileBuilder file = millisecond_file();
        midi::TrackBuilder& t = file.tracks[0];
        t.event(0, {0xB0, 101, 0}).event(0, {0xB0, 100, 0}).event(0, {0xB0, 6, 24});
        t.note_on(0, 0, 24).event(1, {0xE0, 0, 0}).note_off(2199, 0, 24).end();
        const Played p = play_file(file, expressive_choices());
        const std::size_t off = static_cast<std::size_t>(at_seconds(2.2)) * driver::TICKS_LIMIT;
        EXPECT_EQ(p.sound_end(), off + synth::RELEASE_SAMPLES);
        EXPECT_GT(p.rms(2.1, 2.2), 1.0);
    }
    // A short note, and a note-off of its key long after it: the end
    // marker the conversion placed, the note-on and the tail, as before.
    {
        midi::FileBuilder file = millisecond_file();
        file.tracks[0].note_on(0, 0, 69).note_off(100, 0, 69).note_off(5000, 0, 69).end();
        const Played p = play_file(file, expressive_choices());
        EXPECT_EQ(p.mix.size(), std::size_t{240} * driver::TICKS_LIMIT);
        EXPECT_EQ(p.sound_end(),
                  static_cast<std::size_t>(at_seconds(0.1)) * driver::TICKS_LIMIT + synth::RELEASE_SAMPLES);
    }
}

// A play taken up again at a place a play kept (what the web page's seek
// does) makes, from there, the very samples of the play from the start, and
// says the same at its end: on the oscillator bank, and on the expressive
// bank with its instruments, the places outliving the bank they were kept
// from.
TEST(ExpressiveFile, APlayTakenUpAtAKeptPlaceMakesThePlaysOwnSamples) {
    midi::FileBuilder file = millisecond_file();
    midi::TrackBuilder& t = file.add();
    t.note_on(0, 0, 60).note_on(0, 0, 64, 70).event(0, {0xB0, 64, 127}).note_on(0, 9, 38).note_on(90, 9, 42);
    t.event(40, {0xE0, 0, 90}).note_off(100, 0, 64).note_on(0, 1, 71, 40).event(50, {0xB0, 7, 60});
    t.event(200, {0xB0, 64, 0}).note_off(100, 0, 60).note_on(0, 9, 46).note_off(150, 1, 71).end();
    player::Choices plain;
    for (const player::Choices& choices : {plain, expressive_choices(), instruments_choices()}) {
        static synth::OscillatorBank bank;
        bank.start(tables::wt_attack);
        const midi::Bytes bytes = file.bytes();
        const midi::ParsedFile parsed = midi::read(bytes.data(), bytes.size());
        midi::Conversion song = midi::convert(parsed, player::conversion_options_for(midi::Options{}, choices));
        player::Player player(&parsed, song, choices, bank);
        struct Places {
            std::vector<std::unique_ptr<player::Player::Place>> kept;
            bool wants(std::uint64_t samples) const { return samples >= (kept.size() + 1) * 1000; }
            void keep(std::unique_ptr<player::Player::Place> place) { kept.push_back(std::move(place)); }
        } places;
        std::vector<double> whole;
        const auto into = [](std::vector<double>& mix) {
            return [&mix](const double* block, int count) {
                mix.insert(mix.end(), block, block + count);
                return true;
            };
        };
        ASSERT_TRUE(player.play(into(whole), nullptr, places));
        const driver::MixBytes none;
        const std::vector<std::string> said = player.played_lines(none);
        ASSERT_GE(places.kept.size(), 10u);
        for (const auto& place : places.kept) {
            std::vector<double> rest;
            ASSERT_TRUE(player.play(into(rest), place.get(), driver::NoPlaces{}));
            const auto at = static_cast<std::ptrdiff_t>(place->samples());
            ASSERT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + at, whole.end()))
                << "from sample " << at << ", expressive " << choices.expressive;
            EXPECT_EQ(player.played_lines(none), said);
        }
    }
}

}  // namespace
