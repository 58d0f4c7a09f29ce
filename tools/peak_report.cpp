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

constexpr double kLowMark = -118.0;
constexpr double kHighMark = 108.0;

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::uint16_t> t(tables::times, tables::times + tables::event_count);
    std::vector<std::uint16_t> p(tables::pitches, tables::pitches + tables::event_count);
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
    const std::size_t start = first >= synth::OSC_COUNT ? first - synth::OSC_COUNT : 0;

    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const driver::Song song{t.data(), p.data(), static_cast<std::uint16_t>(t.size())};
    driver::Driver driver(song, bank);
    driver.time = t[start];
    driver.event_index = static_cast<std::uint16_t>(start);
    driver.next_osc = static_cast<std::uint8_t>(start % synth::OSC_COUNT);

    long sample = static_cast<long>(driver::TICKS_LIMIT) * t[start];
    int low = 0, high = 0;
    double lowest = 1e9, highest = -1e9;
    driver::play(driver, [&](double mix) {
        const double v = driver::scaled_mix(mix);
        const long tick = sample / static_cast<long>(driver::TICKS_LIMIT);
        ++sample;
        if (tick < first_tick) return true;
        if (tick >= end_tick) return false;
        low += v < -127.0;
        high += v >= 128.0;
        if (v < lowest) lowest = v;
        if (v > highest) highest = v;
        if (v < kLowMark || v > kHighMark) {
            std::printf("sample %ld tick %ld mix %.4f notes", sample - 1, tick, v);
            for (int osc = 0; osc < synth::OSC_COUNT; ++osc) {
                if (!bank.playing[osc]) continue;
                // The event this oscillator plays: the latest one started on it.
                long k = driver.event_index - 1;
                while (k >= 0 && k % synth::OSC_COUNT != osc) --k;
                std::printf(" %ld:%u@%u%s", k, p[k], t[k], bank.sustaining[osc] ? "s" : "");
            }
            std::printf("\n");
        }
        return true;
    });
    std::printf("summary low %d high %d lowest %.4f highest %.4f\n", low, high, lowest, highest);
    return 0;
}
