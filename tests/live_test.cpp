// The synthesizer played as messages arrive: a take's bytes are those
// render_midi --expressive makes of its file, whatever the messages, the
// options and the sizes the audio is asked for in; each message sounds at
// the first tick boundary a lookahead after it arrived; and what cannot be
// played is counted, not taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/wavetables.h"
#include "live/performer.h"
#include "live/resampler.h"
#include "live/take.h"
#include "midi/load.h"
#include "player/player.h"
#include "synth/tuning.h"

namespace {

using live::Message;
using live::Outcome;
using live::Played;

// A message and the sample of the output stream it arrives at.
struct Arrival {
    std::uint64_t at;
    Message message;
};

Arrival on(std::uint64_t at, int key, int velocity = 100, int channel = 0) {
    return {at, {std::uint8_t(0x90 | channel), std::uint8_t(key), std::uint8_t(velocity)}};
}
Arrival off(std::uint64_t at, int key, int channel = 0) {
    return {at, {std::uint8_t(0x80 | channel), std::uint8_t(key), 64}};
}
Arrival control(std::uint64_t at, int controller, int value, int channel = 0) {
    return {at, {std::uint8_t(0xB0 | channel), std::uint8_t(controller), std::uint8_t(value)}};
}
Arrival bend(std::uint64_t at, int value, int channel = 0) {
    return {at, {std::uint8_t(0xE0 | channel), std::uint8_t(value & 0x7F), std::uint8_t(value >> 7)}};
}

// What a live play made: the take, its bytes from its first message on,
// the whole stream and the sample of it the take starts at, what became of
// each message, and the counts.
struct LivePlay {
    std::vector<Played> take;
    std::string audio;
    std::string stream;
    std::uint64_t take_start = 0;
    std::vector<live::Outcome> outcomes;
    live::PerformerCounts counts;
};

// The choices of render_midi --expressive with `voices` voices (0: the
// default) and --in-tune as asked.
player::Choices expressive(int voices, bool in_tune, double gain_db) {
    player::Choices choices;
    choices.expressive = true;
    choices.voices = voices;
    choices.in_tune = in_tune;
    choices.gain_given = gain_db != 0.0;
    choices.gain_db = gain_db;
    return choices;
}

std::unique_ptr<synth::OscillatorBank> started_bank(bool in_tune) {
    auto bank = std::make_unique<synth::OscillatorBank>();
    bank->start(tables::wt_attack);
    bank->tune(in_tune ? synth::IN_TUNE_WAVETABLE_FREQUENCY : bank->sustainfreq);
    return bank;
}

// Plays `phrase` (in order of arrival) as an audio thread would: in
// periods whose sizes are taken in turn from `periods`, the messages of a
// period handed over with their offsets before its samples are asked for,
// for `samples` samples in all; stopped, as play_live stops, before the
// first period that starts at or after sample `stop`.
LivePlay play_live(const std::vector<Arrival>& phrase, const midi::Options& base, const player::Choices& choices,
                   const std::vector<std::size_t>& periods, std::uint64_t samples,
                   std::uint64_t stop = std::numeric_limits<std::uint64_t>::max()) {
    const auto bank = started_bank(choices.in_tune);
    live::Ring<Played> take(1024);
    live::Ring<std::uint8_t> audio(std::size_t{1} << 20);
    live::Performer performer(*bank, player::conversion_options_for(base, choices),
                              driver::gain_factor(choices.gain_db), &take, &audio);
    LivePlay result;
    std::vector<std::uint8_t> out;
    auto next = phrase.begin();
    for (std::size_t k = 0; performer.position() < samples; ++k) {
        const std::size_t n = periods[k % periods.size()];
        const std::uint64_t start = performer.position();
        if (start >= stop) {
            performer.stop();
            stop = std::numeric_limits<std::uint64_t>::max();
        }
        for (; next != phrase.end() && next->at < start + n; ++next) {
            result.outcomes.push_back(performer.arrive(next->message, static_cast<std::uint32_t>(next->at - start)));
        }
        out.resize(n);
        performer.render(out.data(), n);
        result.stream.append(out.begin(), out.end());
        for (Played p; take.pop(p);) result.take.push_back(p);
        for (std::uint8_t b; audio.pop(b);) result.audio.push_back(static_cast<char>(b));
    }
    result.counts = performer.counts();
    result.take_start = performer.take_start();
    return result;
}

// What render_midi --expressive plays of the take's file.
std::string render(const midi::Bytes& file, const midi::Options& base, const player::Choices& choices) {
    const midi::Options options = player::conversion_options_for(base, choices);
    std::vector<midi::Warning> warnings;
    midi::ScannedFile parsed;
    midi::Conversion song = midi::read_song(file.data(), file.size(), options, warnings, &parsed);
    auto bank = std::make_unique<synth::OscillatorBank>();
    bank->start(tables::wt_attack);
    player::Player player(&parsed, song, choices, *bank);
    driver::MixBytes bytes{driver::gain_factor(player.gain_db())};
    std::string out;
    player.play([&](const double* mixes, int count) {
        std::uint8_t made[driver::BLOCK_SAMPLES];
        bytes(mixes, count, made);
        out.append(reinterpret_cast<const char*>(made), static_cast<std::size_t>(count));
        return true;
    });
    return out;
}

// A phrase of a few seconds with all the player follows: notes held and
// let go, a chord, the pedal, RPN 0 setting the bend range, bends, another
// channel, a note-off of a note not sounding, and messages it ignores.
std::vector<Arrival> phrase() {
    return {
        control(40, 101, 0),  // RPN 0, the bend range, before any note: the take begins here
        control(41, 100, 0),
        control(42, 6, 7),  // seven semitones
        on(300, 60),
        on(300, 64),
        on(301, 67),
        {500, {0xC0, 5, 0}},  // a program change, ignored
        off(9000, 64),
        bend(9100, 12000),
        control(9300, 64, 127),  // pedal down
        off(12000, 60),
        off(12000, 67),
        on(15000, 72, 30, 3),
        bend(15500, 2000, 3),
        off(16000, 50),          // no such note
        control(20000, 64, 0),   // pedal up: 60 and 67 let go
        {20500, {0xD0, 40, 0}},  // channel pressure, ignored
        control(21000, 38, 50),  // 50 cents more range, the bend still on
        off(26000, 72, 3),
        on(27000, 48, 127),
        off(28000, 48),
    };
}

// The take plays the same bytes as render_midi plays its file, under each
// set of options and however the audio thread's periods fall.
TEST(LivePlay, TheTakesBytesAreThoseItsFileRenders) {
    const struct {
        const char* name;
        midi::Options options;
        player::Choices choices;
        std::vector<std::size_t> periods;
    } cases[] = {
        {"default, periods of a tick", {}, expressive(0, false, 0.0), {82}},
        {"odd periods", {}, expressive(0, false, 0.0), {1, 255, 256, 257, 1000, 37}},
        {"three voices, in tune, louder", {}, expressive(3, true, 6.0), {128}},
        {"a shift and a long tail",
         [] {
             midi::Options o;
             o.shift = -5;
             o.tail = 2000;
             return o;
         }(),
         expressive(0, false, -3.0),
         {512, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LivePlay live = play_live(phrase(), c.options, c.choices, c.periods, 8 * synth::SAMPLE_RATE);
        ASSERT_EQ(live.counts.lost + live.counts.lost_audio, 0u);
        EXPECT_EQ(live.counts.ignored, 2u);
        EXPECT_EQ(std::count(live.outcomes.begin(), live.outcomes.end(), Outcome::ignored), 2);
        const midi::Bytes file = live::take_file(live.take);
        const std::string rendered = render(file, c.options, c.choices);
        const auto bank = started_bank(c.choices.in_tune);
        ASSERT_EQ(rendered.size(),
                  live::take_samples(file, player::conversion_options_for(c.options, c.choices), c.choices, *bank));
        ASSERT_GE(live.audio.size(), rendered.size());
        EXPECT_TRUE(live.audio.compare(0, rendered.size(), rendered) == 0);
        // Not a silent take: the notes sound.
        EXPECT_NE(rendered.find_first_not_of('\x80'), std::string::npos);
    }
}

// Under --instruments the performer follows what the player follows: the
// program changes (not the drum kit's), each channel's volume and
// expression, and channel 10 on the drum kit; the take still renders to the
// bytes played.
TEST(LivePlay, PlaysTheInstrumentsAndTheDrumKitAsTheTakeRenders) {
    player::Choices choices = expressive(0, false, 0.0);
    choices.instruments = true;
    const std::vector<Arrival> phrase = {
        {40, {0xC0, 19, 0}},  // an organ on channel 1
        control(41, 7, 90),    on(300, 60),         on(300, 67),          {310, {0xC1, 33, 0}},  // a bass on channel 2
        on(320, 40, 100, 1),   on(400, 36, 110, 9),                        // a kick, a closed and an open hi-hat
        on(2000, 42, 90, 9),   on(4000, 46, 90, 9), {4100, {0xC9, 5, 0}},  // the kit's program: ignored
        control(6000, 11, 40), off(9000, 60),       off(9000, 67),        off(12000, 40, 1),    off(12000, 36, 9),
    };
    const LivePlay live = play_live(phrase, {}, choices, {256}, 8 * synth::SAMPLE_RATE);
    ASSERT_EQ(live.counts.lost + live.counts.lost_audio, 0u);
    EXPECT_EQ(live.counts.ignored, 1u);
    EXPECT_EQ(live.counts.percussion, 0u);
    EXPECT_EQ(live.take.size(), phrase.size() - 1);
    const midi::Bytes file = live::take_file(live.take);
    const std::string rendered = render(file, {}, choices);
    ASSERT_GE(live.audio.size(), rendered.size());
    EXPECT_TRUE(live.audio.compare(0, rendered.size(), rendered) == 0);
    // Not the bytes of the built-in instrument: the instruments sound.
    EXPECT_NE(rendered, render(file, {}, expressive(0, false, 0.0)));
}

// Stopped with keys and pedals still down, the performer lets go of them
// there, as the player lets go of the keyboard: the take ends with their
// note-offs and pedal lifts at the stop's tick, and its render releases
// there what the play released, the notes of a family that holds (an
// organ, strings) among them, which nothing else would end. Where the
// render ends the play has fallen silent too, rather than holding on.
TEST(LivePlay, AStopLetsGoOfTheKeysAndPedalsStillDown) {
    const auto program = [](int channel, int number) {
        return Arrival{40, {std::uint8_t(0xC0 | channel), std::uint8_t(number), 0}};
    };
    const struct {
        const char* name;
        bool instruments;
        std::vector<Arrival> phrase;
        std::uint64_t keys, pedals;
    } cases[] = {
        {"an organ's key", true, {program(0, 19), on(300, 60)}, 1, 0},
        {"an organ's note held by the pedal",
         true,
         {program(0, 19), on(300, 60), control(1000, 64, 127), off(3000, 60)},
         0,
         1},
        {"strings: a key struck twice, and on another channel a key under the pedal and a note it holds",
         true,
         {program(0, 48), program(1, 49), on(300, 60), control(1000, 64, 127, 1), on(1200, 67, 90, 1),
          on(1300, 72, 80, 1), off(1500, 67, 1), on(2000, 60, 70)},
         3,
         1},
        {"a piano's key, which decays", true, {program(0, 0), on(300, 60)}, 1, 0},
        {"the built-in instrument: a key and the pedal",
         false,
         {on(300, 60), control(400, 64, 127), on(500, 64), off(600, 64)},
         1,
         1},
    };
    const std::uint64_t stop = 80 * 256;  // at the start of a period
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        player::Choices choices = expressive(0, false, 0.0);
        choices.instruments = c.instruments;
        const LivePlay live = play_live(c.phrase, {}, choices, {256}, 4 * synth::SAMPLE_RATE, stop);
        ASSERT_EQ(live.counts.lost + live.counts.lost_audio, 0u);
        const std::string rendered = render(live::take_file(live.take), {}, choices);
        ASSERT_GE(live.audio.size(), rendered.size());
        EXPECT_TRUE(live.audio.compare(0, rendered.size(), rendered) == 0);
        EXPECT_EQ(live.audio.find_first_not_of('\x80', rendered.size()), std::string::npos);
        const std::uint64_t stop_tick = (stop + live::LOOKAHEAD + driver::TICKS_LIMIT - 1) / driver::TICKS_LIMIT -
                                        live.take_start / driver::TICKS_LIMIT;
        // Held to the stop: the notes still sound there, and their releases
        // after it.
        EXPECT_GT(rendered.find_last_not_of('\x80'), stop_tick * driver::TICKS_LIMIT);
        // The stop's messages close the take, at the tick a message arriving
        // at the stop is played at, a lookahead on.
        EXPECT_EQ(live.counts.keys_let_go, c.keys);
        EXPECT_EQ(live.counts.pedals_lifted, c.pedals);
        ASSERT_EQ(live.take.size(), c.phrase.size() + c.keys + c.pedals);
        for (std::size_t k = c.phrase.size(); k < live.take.size(); ++k) {
            const Message& m = live.take[k].message;
            EXPECT_EQ(live.take[k].tick, stop_tick) << k;
            EXPECT_TRUE(m.status >> 4 == 0x8 || (m.status >> 4 == 0xB && m.first == 64 && m.second == 0)) << k;
        }
    }
}

// Notes at random samples, some struck together, held from a tick to past
// the decay, so that releases fall anywhere in the bank's blocks, and the
// pedal now and then; a drum at the end.
std::vector<Arrival> random_phrase(unsigned seed, int notes) {
    std::mt19937 random(seed);
    std::vector<Arrival> phrase;
    std::uint64_t at = 300;
    for (int n = 0; n < notes; ++n) {
        at += std::uniform_int_distribution<std::uint64_t>(0, 90 * driver::TICKS_LIMIT)(random);
        const int key = std::uniform_int_distribution<int>(36, 96)(random);
        phrase.push_back(on(at, key, std::uniform_int_distribution<int>(1, 127)(random)));
        phrase.push_back(
            off(at + std::uniform_int_distribution<std::uint64_t>(1, 800 * driver::TICKS_LIMIT)(random), key));
        if (n % 7 == 3) {
            phrase.push_back(control(at, 64, n % 2 == 0 ? 127 : 0));
        }
    }
    phrase.push_back(on(at, 38, 100, 9));
    std::stable_sort(phrase.begin(), phrase.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return phrase;
}

// The samples a web page's audio asks for at a time.
constexpr std::size_t WEB_AUDIO_QUANTUM = 128;

// As the web page plays live: the stream asked for by the audio worklet, a
// render quantum (128 samples) at a time, which falls across the ticks, and
// the take read from the stream itself, from take_start() on, which is the
// first message's tick boundary. Its bytes are its file's, under options
// that shift, fold, keep the percussion or change the voices and the gain.
TEST(LivePlay, ARandomPhraseARenderQuantumAtATimeFromTheTakesStart) {
    midi::Options folding;
    folding.shift = 40;
    folding.fold_octaves = true;
    midi::Options percussion;
    percussion.keep_percussion = true;
    const struct {
        const char* name;
        midi::Options options;
        player::Choices choices;
    } cases[] = {
        {"as built", {}, expressive(0, false, 0.0)},
        {"three voices, in tune, louder", {}, expressive(3, true, 9.0)},
        {"shifted and folded, softer", folding, expressive(0, false, -4.5)},
        {"with percussion", percussion, expressive(0, false, 0.0)},
    };
    const std::vector<Arrival> phrase = random_phrase(7, 60);
    const std::uint64_t first = (phrase[0].at + live::LOOKAHEAD + driver::TICKS_LIMIT - 1) / driver::TICKS_LIMIT;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LivePlay live = play_live(phrase, c.options, c.choices, {WEB_AUDIO_QUANTUM},
                                        phrase.back().at + 1000 * driver::TICKS_LIMIT);
        ASSERT_EQ(live.counts.lost + live.counts.lost_audio, 0u);
        EXPECT_EQ(live.take_start, first * driver::TICKS_LIMIT);
        const std::string rendered = render(live::take_file(live.take), c.options, c.choices);
        EXPECT_GT(live.take_start + rendered.size(), phrase.back().at);  // the take reaches the drum
        ASSERT_GE(live.stream.size(), live.take_start + rendered.size());
        EXPECT_TRUE(live.stream.compare(live.take_start, rendered.size(), rendered) == 0);
        EXPECT_TRUE(live.stream.find_first_not_of('\x80') >= live.take_start);  // silence before it
    }
}

// Each message is played at the first tick boundary a lookahead after it
// arrived; past the voices a tick holds, note-ons wait a tick, and the
// take still renders to the bytes played.
TEST(LivePlay, MessagesWaitALookaheadAndNotesPastTheVoicesATick) {
    std::vector<Arrival> chord;
    for (int k = 0; k < 5; ++k) chord.push_back(on(1000, 60 + k));
    chord.push_back(off(1001, 61));
    chord.push_back(on(5000, 70));
    const player::Choices choices = expressive(2, false, 0.0);
    // Long enough for the notes left sounding to decay: the render plays on
    // until they have.
    const LivePlay live = play_live(chord, {}, choices, {100}, 8 * synth::SAMPLE_RATE);
    ASSERT_EQ(live.take.size(), chord.size());
    // 1000 + 256 falls in tick 16 (1312 is its start): two notes there,
    // two at 17, one and the note-off at 18, in the order they came.
    const std::uint32_t first = (1000 + live::LOOKAHEAD + driver::TICKS_LIMIT - 1) / driver::TICKS_LIMIT;
    const std::vector<std::uint32_t> expected = {0, 0, 1, 1, 2, 2, (5000 + live::LOOKAHEAD + 81) / 82 - first};
    std::vector<std::uint32_t> ticks;
    for (const Played& p : live.take) ticks.push_back(p.tick);
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(live.take[5].message.first, 61);
    EXPECT_EQ(live.counts.deferred, 3u);
    const std::string rendered = render(live::take_file(live.take), {}, choices);
    ASSERT_GE(live.audio.size(), rendered.size());
    EXPECT_TRUE(live.audio.compare(0, rendered.size(), rendered) == 0);
}

// What cannot be played is counted and left out of the take, which stays a
// file render_midi plays: percussion without --percussion, controllers the
// reader does not keep. A note outside the table is folded, with or
// without --fold-octaves, as the conversion of a piece played at run time
// folds it.
TEST(LivePlay, WhatCannotBePlayedIsCountedAndNotTaken) {
    midi::Options folding;
    folding.fold_octaves = true;
    midi::Options percussion;
    percussion.keep_percussion = true;
    const struct {
        const char* name;
        midi::Options options;
        std::uint64_t played, percussion, outside, folded;
        std::vector<live::Outcome> outcomes;
    } cases[] = {
        {"as built",
         {},
         4,
         2,
         0,
         1,
         {Outcome::played, Outcome::played, Outcome::played, Outcome::percussion, Outcome::percussion,
          Outcome::played}},
        {"--fold-octaves",
         folding,
         4,
         2,
         0,
         1,
         {Outcome::played, Outcome::played, Outcome::played, Outcome::percussion, Outcome::percussion,
          Outcome::played}},
        {"--percussion",
         percussion,
         6,
         0,
         0,
         1,
         {Outcome::played, Outcome::played, Outcome::played, Outcome::played, Outcome::played, Outcome::played}},
    };
    const std::vector<Arrival> notes = {on(0, 60),          on(10, 2),      off(20, 2),
                                        on(30, 40, 100, 9), off(40, 40, 9), off(50, 60)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LivePlay live = play_live(notes, c.options, expressive(0, false, 0.0), {256}, synth::SAMPLE_RATE);
        EXPECT_EQ(live.counts.played, c.played);
        EXPECT_EQ(live.counts.percussion, c.percussion);
        EXPECT_EQ(live.counts.outside, c.outside);
        EXPECT_EQ(live.counts.folded, c.folded);
        EXPECT_EQ(live.take.size(), c.played);
        EXPECT_EQ(live.outcomes, c.outcomes);
        const std::string rendered = render(live::take_file(live.take), c.options, expressive(0, false, 0.0));
        EXPECT_TRUE(live.audio.compare(0, rendered.size(), rendered) == 0);
    }
}

// The performer follows the very controllers the reader keeps, so that a
// take holds no controller its file would lose or gain.
TEST(LivePlay, FollowsTheControllersTheReaderKeeps) {
    std::set<int> followed;
    for (int controller = 0; controller < 128; ++controller) {
        const LivePlay live = play_live({on(0, 60), control(10, controller, 0)}, {}, expressive(0, false, 0.0), {256},
                                        1000);
        midi::FileBuilder file;
        file.add().note_on(0, 0, 60).event(1, {0xB0, std::uint8_t(controller), 0}).end();
        const midi::Bytes bytes = file.bytes();
        const midi::ParsedFile parsed = midi::read(bytes.data(), bytes.size());
        EXPECT_EQ(live.counts.played - 1, parsed.expression.size()) << "controller " << controller;
        if (!parsed.expression.empty()) followed.insert(controller);
    }
    // Among them those the synth plays by: volume, expression and the
    // sustain pedal.
    for (const int controller : {7, 11, 64}) EXPECT_EQ(followed.count(controller), 1u) << controller;
}

// To JACK's rate: at 31250 Hz every level is a sample's own, one frame
// late; at another rate each lies between the two samples around its
// time, and the samples a period takes are those samples_for() says.
TEST(LivePlay, ResamplesToTheServersRate) {
    std::vector<std::uint8_t> ramp(400);
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<std::uint8_t>(k % 200 + 28);
    for (const std::uint32_t rate : {31250u, 44100u, 48000u, 22050u}) {
        SCOPED_TRACE(rate);
        live::Resampler resampler(rate);
        std::vector<float> out;
        std::size_t taken = 0;
        for (const std::uint64_t period : {1u, 64u, 100u, 37u}) {
            const std::uint64_t samples = resampler.samples_for(period);
            std::vector<float> levels(period);
            resampler.run(ramp.data() + taken, levels.data(), period);
            taken += samples;
            out.insert(out.end(), levels.begin(), levels.end());
        }
        // Frame f falls (f + 1) x 31250 / rate - 2 samples in: the sample
        // after it is taken first, so it is one to two samples late.
        for (std::size_t f = 0; f < out.size(); ++f) {
            const double at = static_cast<double>(f + 1) * synth::SAMPLE_RATE / rate - 2.0;
            if (at < 0.0) {
                continue;  // before the first sample
            }
            const auto k = static_cast<std::size_t>(at);
            const double low = std::min(live::level(ramp[k]), live::level(ramp[k + 1]));
            const double high = std::max(live::level(ramp[k]), live::level(ramp[k + 1]));
            EXPECT_GE(out[f], low - 1e-6) << f;
            EXPECT_LE(out[f], high + 1e-6) << f;
            if (rate == synth::SAMPLE_RATE) {
                EXPECT_EQ(out[f], live::level(ramp[f - 1]));  // exactly the sample's level
            }
        }
        EXPECT_EQ(taken, (out.size() * synth::SAMPLE_RATE) / rate);
    }
}

}  // namespace
