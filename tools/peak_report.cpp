// peak_report: a composer's aid for the loudness of the built-in song. It
// renders a song through the project's driver and lists the samples whose
// scaled mix is extreme, with the notes sounding in them; tools/song_plan.h
// records the choices made from it.
//
//   peak_report                  the compiled song, whole
//   peak_report FILE [T0 T1]     the song in FILE ("tick note" lines, as
//                                `compose --events` writes them), only the
//                                samples of ticks T0 <= tick < T1
//
// The summary also counts the notes that cut off one still sounding on
// their oscillator (the end marker aside): over the whole song, one fewer
// than the event starts the song test finds on a sounding oscillator.
//
// A window is rendered exactly: it starts sixteen events before its first
// event, by which time every oscillator has been restarted, so nothing
// earlier can sound in it. The notes listed for a sample are those of the
// oscillators sounding at the end of its block (the driver mixes up to
// BLOCK_SAMPLES at a time between events): a note that ended within the
// block, at most 4.5 of the mix then, is left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"

namespace {

// Scaled mixes below LOW_MARK or above HIGH_MARK are listed.
constexpr double LOW_MARK = -118.0;
constexpr double HIGH_MARK = 108.0;

// A song's two event tables, held here so that a file can replace them.
struct Events {
    std::vector<std::uint16_t> times;
    std::vector<std::uint16_t> pitches;
};

Events compiled_song() {
    return {{tables::times, tables::times + tables::event_count},
            {tables::pitches, tables::pitches + tables::event_count}};
}

// The "tick note" lines of the file at `path`, up to the first that is not
// one; false if it cannot be opened.
bool read_events(const char* path, Events& events) {
    std::FILE* in = std::fopen(path, "r");
    if (!in) {
        return false;
    }
    events = {};
    unsigned tick = 0, note = 0;
    while (std::fscanf(in, "%u %u", &tick, &note) == 2) {
        events.times.push_back(static_cast<std::uint16_t>(tick));
        events.pitches.push_back(static_cast<std::uint16_t>(note));
    }
    std::fclose(in);
    return true;
}

// The extremes of the samples seen: how many the byte format clamps at the
// bottom and at the top of its range, and the lowest and highest scaled mix.
struct Extremes {
    int low = 0;
    int high = 0;
    int stolen = 0;  // notes started on an oscillator still sounding
    double lowest = 1e9;
    double highest = -1e9;

    void add(double mix) {
        const driver::SampleByte b = driver::sample_byte(mix);
        low += b.clipped && b.byte == 1;
        high += b.clipped && b.byte == 255;
        const double v = driver::scaled_mix(mix);
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
    }
};

// Prints the sample and the notes sounding in it, as event:note@tick, with
// an "s" for a note in its sustain.
void print_peak(long sample, long tick, double v, const synth::OscillatorBank& bank, const driver::Driver& driver,
                const Events& events) {
    std::printf("sample %ld tick %ld mix %.4f notes", sample, tick, v);
    for (int osc = 0; osc < synth::OSC_COUNT; ++osc) {
        if (!bank.playing[osc]) continue;
        // The event this oscillator plays: the latest one started on it.
        long k = driver.event_index - 1;
        while (k >= 0 && k % synth::OSC_COUNT != osc) --k;
        std::printf(" %ld:%u@%u%s", k, events.pitches[k], events.times[k], bank.sustaining[osc] ? "s" : "");
    }
    std::printf("\n");
}

// Renders the samples of ticks first_tick <= tick < end_tick, starting
// sixteen events before the first of them, prints each one past the marks
// and returns the extremes of all of them.
Extremes report_window(const Events& events, long first_tick, long end_tick) {
    const std::vector<std::uint16_t>& t = events.times;
    std::size_t first = 0;
    while (first < t.size() && t[first] < first_tick) ++first;
    const std::size_t start = first >= synth::OSC_COUNT ? first - synth::OSC_COUNT : 0;

    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const driver::Song song{t.data(), events.pitches.data(), static_cast<std::uint16_t>(t.size())};
    driver::Driver driver(song, bank);
    driver.time = t[start];
    driver.event_index = static_cast<std::uint16_t>(start);
    driver.next_osc = static_cast<std::uint8_t>(start % synth::OSC_COUNT);

    long sample = static_cast<long>(driver::TICKS_LIMIT) * t[start];
    Extremes extremes;
    driver::play(driver, [&](const double* block, int count) {
        for (int i = 0; i < count; ++i) {
            const double mix = block[i];
            const double v = driver::scaled_mix(mix);
            const long tick = sample / static_cast<long>(driver::TICKS_LIMIT);
            ++sample;
            if (tick < first_tick) continue;
            if (tick >= end_tick) return false;
            extremes.add(mix);
            if (v < LOW_MARK || v > HIGH_MARK) {
                print_peak(sample - 1, tick, v, bank, driver, events);
            }
        }
        return true;
    });
    extremes.stolen = driver.stolen;
    return extremes;
}

}  // namespace

int main(int argc, char** argv) {
    Events events = compiled_song();
    if (argc > 1 && !read_events(argv[1], events)) {
        std::perror(argv[1]);
        return 1;
    }
    long first_tick = 0;
    long end_tick = 1L << 30;
    if (argc > 3) {
        first_tick = std::atol(argv[2]);
        end_tick = std::atol(argv[3]);
    }
    const Extremes e = report_window(events, first_tick, end_tick);
    std::printf("summary low %d high %d lowest %.4f highest %.4f cut off %d\n", e.low, e.high, e.lowest, e.highest,
                e.stolen);
    return 0;
}
