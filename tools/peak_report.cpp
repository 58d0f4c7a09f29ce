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
// A window is rendered exactly: it starts sixteen events before its first
// event, by which time every oscillator has been restarted, so nothing
// earlier can sound in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/tables.h"
#include "driver.h"

namespace {

constexpr double kLowMark = -118.0;
constexpr double kHighMark = 108.0;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint16_t> t(times, times + event_count);
    std::vector<std::uint16_t> p(pitches, pitches + event_count);
    long first_tick = 0;
    long end_tick = 1L << 30;
    if (argc > 1) {
        std::FILE* in = std::fopen(argv[1], "r");
        if (!in) {
            std::perror(argv[1]);
            return 1;
        }
        t.clear();
        p.clear();
        unsigned tick = 0, note = 0;
        while (std::fscanf(in, "%u %u", &tick, &note) == 2) {
            t.push_back(static_cast<std::uint16_t>(tick));
            p.push_back(static_cast<std::uint16_t>(note));
        }
        std::fclose(in);
    }
    if (argc > 3) {
        first_tick = std::atol(argv[2]);
        end_tick = std::atol(argv[3]);
    }

    std::size_t first = 0;
    while (first < t.size() && t[first] < first_tick) ++first;
    const std::size_t start = first >= OSC_COUNT ? first - OSC_COUNT : 0;

    static PitchTable pitch_table;
    static OscillatorBank bank;
    start_synth(pitch_table, wt_attack, bank);
    const Song song{t.data(), p.data(), static_cast<std::uint16_t>(t.size())};
    Driver driver(song, bank);
    driver.time = t[start];
    driver.event_index = static_cast<std::uint16_t>(start);
    driver.next_osc = static_cast<std::uint8_t>(start % OSC_COUNT);

    long sample = 82L * t[start];
    int busy = 0, low = 0, high = 0;
    double lowest = 1e9, highest = -1e9;
    for (;;) {
        if (driver.event_due()) {
            if (driver.event_index >= first) busy += bank.playing[driver.next_osc] != 0;
            if (!driver.start_event()) break;
            continue;
        }
        const double v = driver.next_sample();
        const long tick = sample / 82;
        ++sample;
        if (tick < first_tick) continue;
        if (tick >= end_tick) break;
        low += v < -127.0;
        high += v >= 128.0;
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
        if (v < kLowMark || v > kHighMark) {
            std::printf("sample %ld tick %ld mix %.4f notes", sample - 1, tick, v);
            for (int osc = 0; osc < OSC_COUNT; ++osc) {
                if (!bank.playing[osc]) continue;
                // The event this oscillator plays: the latest one started on it.
                long k = driver.event_index - 1;
                while (k >= 0 && k % OSC_COUNT != osc) --k;
                std::printf(" %ld:%u@%u%s", k, p[k], t[k], bank.sustaining[osc] ? "s" : "");
            }
            std::printf("\n");
        }
    }
    std::printf("summary busy %d low %d high %d lowest %.4f highest %.4f\n", busy, low, high, lowest, highest);
    return 0;
}
