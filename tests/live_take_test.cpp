// The synthesizer played live (web/live_take.h): a take, played event by
// event a tick at a time, and its file played as render_midi --expressive
// plays a file, are the same mixes to the bit, so the same bytes under any
// gain, whatever the timing of the events; and the events the take's
// conversion would drop are dropped live too.
#include "web/live_take.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "data/wavetables.h"
#include "midi/load.h"
#include "player/player.h"

namespace {

using driver::TICKS_LIMIT;

// An event at a tick of live play: kind 0 a note-on of `key` at velocity
// `value`, 1 its note-off, 2 the pedal at `value`.
struct Live {
    std::uint32_t tick;
    int kind;
    int channel;
    int key;
    int value;
};

struct Played {
    std::vector<double> mixes;  // from the take's first event on
    std::vector<web::Played> outcomes;
    midi::Bytes file;
};

// Plays `events` (in order of tick) live, and `after` ticks past the last.
Played play_live(const std::vector<Live>& events, const midi::Options& options, const player::Choices& choices,
                 std::uint32_t after) {
    synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    web::LiveTake take(bank, options, choices);
    Played played;
    double tick[TICKS_LIMIT];
    std::uint32_t now = 0;
    for (std::size_t k = 0; k <= events.size(); ++k) {
        const std::uint32_t until = k < events.size() ? events[k].tick : now + after;
        for (; now < until; ++now) {
            take.next_tick(tick);
            if (take.started()) {
                played.mixes.insert(played.mixes.end(), tick, tick + TICKS_LIMIT);
            }
        }
        if (k < events.size()) {
            const Live& e = events[k];
            played.outcomes.push_back(e.kind == 0   ? take.note_on(e.channel, e.key, e.value)
                                      : e.kind == 1 ? take.note_off(e.channel, e.key)
                                                    : take.pedal(e.channel, e.value));
        }
    }
    played.file = take.file();
    return played;
}

// The mixes of the take's file as render_midi --expressive plays it under
// the same options.
std::vector<double> render(const midi::Bytes& file, const midi::Options& options, const player::Choices& choices) {
    std::vector<midi::Warning> warnings;
    midi::ParsedFile parsed;
    const midi::Conversion song = midi::read_song(file.data(), file.size(), options, warnings, &parsed);
    EXPECT_TRUE(warnings.empty());
    synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    player::Player player(&parsed, song, choices, bank);
    std::vector<double> out;
    player.play([&](const double* mixes, int count) {
        out.insert(out.end(), mixes, mixes + count);
        return true;
    });
    return out;
}

// Notes at irregular ticks, some at one tick, held from a tick to past the
// decay (so that releases fall anywhere in the bank's blocks), and the
// pedal now and then.
std::vector<Live> irregular_phrase(unsigned seed, int notes) {
    std::mt19937 random(seed);
    std::vector<Live> events;
    std::vector<std::pair<std::uint32_t, Live>> offs;
    std::uint32_t tick = 3;
    for (int n = 0; n < notes; ++n) {
        tick += std::uniform_int_distribution<std::uint32_t>(0, 90)(random);
        const int key = std::uniform_int_distribution<int>(36, 96)(random);
        events.push_back({tick, 0, 0, key, std::uniform_int_distribution<int>(1, 127)(random)});
        offs.push_back({tick + std::uniform_int_distribution<std::uint32_t>(1, 800)(random), {0, 1, 0, key, 0}});
        if (n % 7 == 3) {
            events.push_back({tick, 2, 0, 64, n % 2 == 0 ? 127 : 0});
        }
    }
    for (auto& [at, off] : offs) {
        off.tick = at;
        events.push_back(off);
    }
    std::stable_sort(events.begin(), events.end(), [](const Live& a, const Live& b) { return a.tick < b.tick; });
    return events;
}

struct Case {
    const char* name;
    int shift;
    bool fold_octaves;
    bool percussion;
    int voices;  // 0: the default
    bool in_tune;
};

const Case CASES[] = {
    {"as built", -12, false, false, 0, false},
    {"three voices, in tune", -12, false, false, 3, true},
    {"shifted and folded", 40, true, false, 0, false},
    {"with percussion", -12, false, true, 0, false},
};

TEST(LiveTakeTest, TheTakeRendersToTheBytesPlayed) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        midi::Options options;
        options.shift = c.shift;
        options.fold_octaves = c.fold_octaves;
        options.keep_percussion = c.percussion;
        player::Choices choices;
        choices.expressive = true;
        choices.voices = c.voices;
        choices.in_tune = c.in_tune;
        options = player::conversion_options_for(options, choices);
        std::vector<Live> events = irregular_phrase(7, 60);
        events.push_back({events.back().tick, 0, 9, 38, 100});  // a drum
        const Played played = play_live(events, options, choices, 1000);
        const std::vector<double> rendered = render(played.file, options, choices);
        ASSERT_LE(rendered.size(), played.mixes.size());
        EXPECT_GT(rendered.size(), 60u * TICKS_LIMIT);
        EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), played.mixes.begin()));
    }
}

// What the conversion would drop from the take's file is dropped live, so
// that the file plays what was heard: a note outside the pitch table after
// the shift, the percussion channel without --percussion, and notes beyond
// the voices at one tick.
TEST(LiveTakeTest, DropsWhatTheConversionWouldDrop) {
    midi::Options options;
    options.shift = 40;  // key 100 is pitch 140, past the table
    player::Choices choices;
    choices.expressive = true;
    choices.voices = 2;
    options = player::conversion_options_for(options, choices);
    const std::vector<Live> events = {
        {5, 0, 0, 100, 90},                                        // out of range
        {5, 0, 9, 40, 90},                                         // percussion
        {6, 0, 0, 60, 90},  {6, 0, 0, 64, 90}, {6, 0, 0, 67, 90},  // the third beyond two voices
        {7, 0, 0, 67, 90},                                         // a tick later: a voice is stolen, not dropped
        {300, 1, 0, 60, 0},
    };
    const Played played = play_live(events, options, choices, 400);
    using web::Played;
    EXPECT_EQ(played.outcomes, (std::vector<Played>{Played::range, Played::channel, Played::taken, Played::taken,
                                                    Played::crowded, Played::taken, Played::taken}));
    const std::vector<double> rendered = render(played.file, options, choices);
    ASSERT_LE(rendered.size(), played.mixes.size());
    EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), played.mixes.begin()));
}

}  // namespace
