// The instruments of --instruments and the drum kit, heard by numbers: each
// family's spectrum and envelope, the hand-over from attack to cycle, the
// pitch, the drums' noise and weight, the same samples every time and on
// every path, and what the summary says was played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/instruments.h"
#include "synth/expressive_bank.h"
#include "synth/instruments.h"
#include "synth/sustain_paths.h"
#include "tests/crossing_frequency.h"
#include "tests/play_file.h"
#include "tests/spectrum.h"

namespace {

constexpr int SPECTRUM_POINTS = 2048;

// One note of `program` on channel 0, from 0 for `held` seconds, at
// velocity 100; `tail` seconds later a soft note on channel 1 keeps the
// piece going, so that the first note's end can be heard.
midi::FileBuilder one_note(int program, int note, double held, double tail = 0.0) {
    midi::FileBuilder file = millisecond_file();
    midi::TrackBuilder& t = file.tracks[0];
    t.event(0, {0xC0, static_cast<std::uint8_t>(program)}).note_on(0, 0, note, 100);
    const auto ms = static_cast<std::uint32_t>(held * 1000);
    t.note_off(ms, 0, note);
    if (tail > 0.0) {
        t.note_on(static_cast<std::uint32_t>(tail * 1000), 1, 40, 1).note_off(10, 1, 40);
    }
    t.end();
    return file;
}

TEST(Instruments, FamiliesHeldOnOneNoteHaveSpectraOfTheirOwn) {
    // Piano, church organ, violin, flute and fingered bass, each held 1.5 s
    // on middle C: the centroids of their sustains span at least 1.5 times.
    double lowest = 1e9;
    double highest = 0.0;
    for (const int program : {0, 19, 40, 73, 33}) {
        const Played p = play_file(one_note(program, 60, 1.5), instruments_choices());
        const double c = centroid_hz(averaged_spectrum(p.mix, Played::at(0.3), Played::at(1.4), SPECTRUM_POINTS),
                                     SPECTRUM_POINTS);
        lowest = std::min(lowest, c);
        highest = std::max(highest, c);
    }
    EXPECT_GE(highest / lowest, 1.5) << lowest << " to " << highest << " Hz";
}

TEST(Instruments, AnOrganHoldsWhileItsKeyIsDownWhereAPianoDecays) {
    const Played organ = play_file(one_note(19, 60, 3.0, 0.7), instruments_choices());
    const double early = organ.rms(0.1, 0.4);
    EXPECT_GE(organ.rms(2.4, 2.6), 0.5 * early);
    // Silent 0.3 s after its note-off, until the soft note at 3.7 s.
    const auto silent = std::all_of(organ.mix.begin() + static_cast<std::ptrdiff_t>(Played::at(3.3)),
                                    organ.mix.begin() + static_cast<std::ptrdiff_t>(Played::at(3.69)),
                                    [](double x) { return x == 0.0; });
    EXPECT_TRUE(silent);
    const Played piano = play_file(one_note(0, 60, 3.0), instruments_choices());
    EXPECT_LT(piano.rms(2.4, 2.6), 0.25 * piano.rms(0.1, 0.4));
    // A decaying family falls silent by itself while its key is held.
    const Played marimba = play_file(one_note(12, 72, 6.0), instruments_choices());
    EXPECT_LT(marimba.sound_end(), Played::at(5.0));
}

TEST(Instruments, TheSustainSoundsAtTheNotesPitch) {
    // The flute's near-sine, A above middle C: in tune at 440 Hz, and as
    // built 39.1 cents sharp, as the built-in sine is.
    player::Choices in_tune = instruments_choices();
    in_tune.in_tune = true;
    const Played tuned = play_file(one_note(73, 69, 1.0), in_tune);
    EXPECT_NEAR(crossing_frequency([&](std::size_t i) { return tuned.mix[i]; }, Played::at(0.3), Played::at(0.9)),
                440.0, 0.02);
    const Played built = play_file(one_note(73, 69, 1.0), instruments_choices());
    EXPECT_NEAR(crossing_frequency([&](std::size_t i) { return built.mix[i]; }, Played::at(0.3), Played::at(0.9)),
                440.0 * synth::IN_TUNE_WAVETABLE_FREQUENCY / 38.0, 0.02);
}

// Every family's attack hands over to its cycle without a break: the cycle
// after the hand-off is the attack's last one again, at the same phase and
// about the same level.
TEST(Instruments, EachAttackHandsOverToItsCycleWithoutABreak) {
    synth::OscillatorBank tables;
    tables.start(tables::wt_attack);
    const synth::InstrumentSet set(tables.pitch_table);
    const int pitch = 36;  // middle C, in the lowest band
    const double increment = synth::note_increment(tables.pitch_table, pitch, 38.0);
    ASSERT_EQ(synth::band_of(increment), 0);
    int attack_samples = 0;  // the hand-off's included
    for (double phase = 0.0; phase < synth::FAMILY_ATTACK_LENGTH; phase += increment) ++attack_samples;
    const int period = static_cast<int>(std::lround(synth::SUSTAIN_PERIOD / increment));
    for (int family = 0; family < synth::FAMILIES; ++family) {
        SCOPED_TRACE(synth::FAMILY_MODELS[family].name);
        synth::ExpressiveBank bank(tables.pitch_table, tables.instrument(), 1, 38.0, &set);
        bank.program(0, family * synth::FAMILY_PROGRAMS);
        bank.note_on(0, pitch + 12, pitch, 127);
        std::vector<double> out(static_cast<std::size_t>(attack_samples + period));
        for (std::size_t done = 0; done < out.size(); done += driver::BLOCK_SAMPLES) {
            bank.mix_block(out.data() + done,
                           static_cast<int>(std::min<std::size_t>(driver::BLOCK_SAMPLES, out.size() - done)));
        }
        // The attack's last cycle, x[h - P, h), beside the sustain's first,
        // x[h, h + P), the hand-off's sample h first.
        const int handoff = attack_samples - 1;
        double before = 0.0;
        double after = 0.0;
        double both = 0.0;
        for (int j = 0; j < period; ++j) {
            const double a = out[static_cast<std::size_t>(handoff - period + j)];
            const double b = out[static_cast<std::size_t>(handoff + j)];
            before += a * a;
            after += b * b;
            both += a * b;
        }
        EXPECT_GT(both / std::sqrt(before * after), 0.95);
        EXPECT_NEAR(std::sqrt(after / before), 1.0, 0.15);
    }
}

// A hit alone, of `key` at full velocity, as the player plays it.
Played hit(int key) {
    midi::FileBuilder file = millisecond_file();
    file.tracks[0].note_on(0, 9, key, 127).note_off(10, 9, key).end(2000);
    return play_file(file, instruments_choices());
}

TEST(DrumKit, AClosedHatIsNoiseAndAKickIsLow) {
    constexpr int n = 256;
    const Played hat = hit(42);
    const std::vector<double> hat_power = averaged_spectrum(hat.mix, 0, Played::at(0.05), n);
    EXPECT_GT(flatness(hat_power, n, 1000.0, 15000.0), 0.4);
    double peak = 0.0;
    double sum = 0.0;
    for (std::size_t k = 1; k < hat_power.size(); ++k) {
        peak = std::max(peak, hat_power[k]);
        sum += hat_power[k];
    }
    EXPECT_LT(peak, 6.0 * sum / static_cast<double>(hat_power.size() - 1)) << "a dominant peak";
    // The measure tells a tone apart: the flute is nothing like it.
    const Played flute = play_file(one_note(73, 81, 0.5), instruments_choices());
    EXPECT_LT(flatness(averaged_spectrum(flute.mix, Played::at(0.1), Played::at(0.4), n), n, 1000.0, 15000.0), 0.05);

    const Played kick = hit(36);
    EXPECT_GT(share_below(averaged_spectrum(kick.mix, 0, Played::at(0.4), 4096), 4096, 150.0), 0.5);
}

// The sample at which a cue `seconds` into a millisecond file acts: the
// song tick nearest its time.
std::size_t tick_sample(double seconds) {
    return static_cast<std::size_t>(std::lround(seconds * synth::SAMPLE_RATE / driver::TICKS_LIMIT)) *
           driver::TICKS_LIMIT;
}

TEST(DrumKit, EveryHitOfAKeyIsTheSameSamples) {
    for (const int key : {35, 38, 42, 49, 51, 56, 60, 81}) {
        midi::FileBuilder file = millisecond_file();
        file.tracks[0].note_on(0, 9, key, 127).note_on(2000, 9, key, 127).end(2000);
        const Played p = play_file(file, instruments_choices());
        const std::size_t second = tick_sample(2.0);
        ASSERT_GT(p.mix.size(), second + 1000);
        for (std::size_t i = 0; i < second && second + i < p.mix.size(); ++i) {
            ASSERT_EQ(p.mix[second + i], p.mix[i]) << key << " at " << i;
        }
    }
}

TEST(DrumKit, AClosedHatChokesAnOpenOne) {
    midi::FileBuilder file = millisecond_file();
    file.tracks[0].note_on(0, 9, 46, 127).note_on(100, 9, 42, 127).end(2000);
    const Played choked = play_file(file, instruments_choices());
    const Played closed_alone = hit(42);
    // From the closed hat on, the open one is gone within the choke.
    const std::size_t closed = tick_sample(0.1);
    const std::size_t from = closed + Played::at(synth::CHOKE_MS / 1000.0) + 1;
    ASSERT_GT(choked.mix.size(), from + 1000);
    for (std::size_t i = from; i < choked.mix.size(); ++i) {
        ASSERT_EQ(choked.mix[i], i - closed < closed_alone.mix.size() ? closed_alone.mix[i - closed] : 0.0) << i;
    }
    ASSERT_GE(choked.lines.size(), 2u);
    EXPECT_NE(choked.lines[1].find("1 open hi-hat choked"), std::string::npos) << choked.lines[1];
}

// A piece of every kind of voice, with bends and volume changes.
midi::FileBuilder every_kind() {
    midi::FileBuilder file = millisecond_file();
    midi::TrackBuilder& t = file.tracks[0];
    for (int k = 0; k < 40; ++k) {
        const auto channel = static_cast<std::uint8_t>(k % 3);
        t.event(0, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(k * 13 % 128)});
        t.note_on(0, channel, 40 + k % 30, 90).note_on(0, 9, 35 + k % 47, 100);
        t.event(60, {static_cast<std::uint8_t>(0xE0 | channel), 0, static_cast<std::uint8_t>(40 + k)});
        t.event(0, {0xB0, 7, static_cast<std::uint8_t>(127 - k)});
        t.note_off(140, channel, 40 + k % 30);
    }
    t.end();
    return file;
}

// Under --instruments, the same bytes through every path of the sustain
// stage.
TEST(Instruments, EveryPathPlaysTheSameSamples) {
    const midi::FileBuilder file = every_kind();
    const synth::MathPath widest = synth::current_path();
    std::vector<double> first;
    for (const synth::MathPath path : synth::math_paths()) {
        if (!synth::use_path(path)) continue;
        const Played p = play_file(file, instruments_choices());
        if (first.empty()) {
            first = p.mix;
        } else {
            EXPECT_EQ(p.mix, first) << synth::path_name(path);
        }
    }
    synth::use_path(widest);
    EXPECT_GT(first.size(), Played::at(8.0));
}

// The voices moved on without their samples fall silent where they do
// when their samples are made, with the built-in instrument and with the
// families and the kit: the end the player finds without making the sound
// is the sound's.
TEST(Instruments, MovingOnWithoutTheSamplesFindsTheSameEnd) {
    synth::OscillatorBank tables;
    tables.start(tables::wt_attack);
    const synth::InstrumentSet set(tables.pitch_table);
    const midi::Bytes bytes = every_kind().bytes();
    const midi::ParsedFile parsed = midi::read(bytes.data(), bytes.size());
    for (const bool instruments : {false, true}) {
        const player::Choices choices = instruments ? instruments_choices() : expressive_choices();
        const midi::Conversion song = midi::convert(parsed, player::conversion_options_for(midi::Options{}, choices));
        const std::vector<player::Cue> cues = player::make_cues(parsed, song);
        const auto end = [&](bool sound) {
            synth::ExpressiveBank bank(tables.pitch_table, tables.instrument(), 16, 38.0, instruments ? &set : nullptr);
            std::uint64_t last = 0;  // one past the last sample not 0
            std::uint64_t at = 0;
            const auto sink = [&](const double* block, int count) {
                for (int k = 0; k < count; ++k) {
                    if (block[k] != 0.0) last = at + static_cast<std::uint64_t>(k) + 1;
                }
                at += static_cast<std::uint64_t>(count);
                return true;
            };
            const std::uint64_t found = player::play_to_silence(cues, bank, 1u << 30, sound ? &sink : nullptr);
            return std::make_pair(found, last);
        };
        const auto [made, last] = end(true);
        EXPECT_EQ(end(false).first, made) << instruments;
        EXPECT_EQ(made, last) << instruments;
        EXPECT_GT(made, Played::at(5.0)) << instruments;
    }
}

TEST(Instruments, TheSummaryNamesWhatWasPlayedAndWhatItWasMappedTo) {
    midi::FileBuilder file = millisecond_file();
    midi::TrackBuilder& t = file.tracks[0];
    t.event(0, {0xC1, 1}).event(0, {0xC2, 40}).event(0, {0xC9, 25});  // the kit's has no sound of its own
    t.note_on(0, 0, 60).note_on(0, 1, 64).note_on(0, 2, 67);
    for (const int key : {36, 38, 46, 42, 100}) t.note_on(100, 9, key);
    t.end(1000);
    const Played p = play_file(file, instruments_choices());
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[1],
              "render_midi: --instruments: 3 notes on 2 instruments: piano 2 (programs 0 1), strings 1 (program 40); "
              "5 drum hits on 5 voices: kick 1 (key 36), snare 1 (key 38), tom 1 (key 100), closed hat 1 (key 42), "
              "open hat 1 (key 46); 1 hit outside the kit (key 100) played as the nearest key's; 1 open hi-hat "
              "choked");
    // And what the conversion counts: the program changes are followed,
    // but the drum kit's.
    EXPECT_EQ(p.song.ignored.program_changes, 1u);
}

TEST(Instruments, EveryKeyPlaysAVoiceOfTheKit) {
    synth::PitchTable pitches;
    pitches.build();
    const synth::InstrumentSet set(pitches);
    for (int key = 0; key < 128; ++key) {
        const synth::DrumHit& h = set.hit(key);
        EXPECT_GT(h.length, 0u) << key;
        EXPECT_TRUE(h.tone_level > 0.0 || h.noise_level > 0.0) << key;
    }
    EXPECT_EQ(synth::kit_key(0), synth::FIRST_DRUM_KEY);
    EXPECT_EQ(synth::kit_key(127), synth::LAST_DRUM_KEY);
    EXPECT_EQ(synth::drum_key(36).voice, synth::DrumVoice::kick);
    EXPECT_EQ(synth::drum_key(42).voice, synth::DrumVoice::closed_hat);
    EXPECT_EQ(synth::drum_key(49).voice, synth::DrumVoice::crash);
    // Every voice is some key's.
    for (int voice = 0; voice < synth::DRUM_VOICES; ++voice) {
        bool found = false;
        for (int key = synth::FIRST_GM_DRUM_KEY; key <= synth::LAST_GM_DRUM_KEY; ++key) {
            found = found || static_cast<int>(synth::drum_key(key).voice) == voice;
        }
        EXPECT_TRUE(found) << synth::DRUM_MODELS[voice].name;
    }
}

// A note of a holding family never released holds to the file's last event
// and is released there.
TEST(Instruments, AHoldingNoteWithoutANoteOffEndsAtTheFilesEnd) {
    midi::FileBuilder file = millisecond_file();
    file.tracks[0].event(0, {0xC0, 19}).note_on(0, 0, 60).end(2500);
    const Played p = play_file(file, instruments_choices());
    const double release = synth::FAMILY_MODELS[2].release_ms / 1000.0;
    EXPECT_GT(p.rms(2.3, 2.5), 10.0);
    EXPECT_LE(p.sound_end(), Played::at(2.5 + release + 0.01));
    EXPECT_GE(p.sound_end(), Played::at(2.5 + release - 0.01));
}

}  // namespace
