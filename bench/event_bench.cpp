// What one event costs the expressive bank, with the same notes sounding
// and 16 to 4096 voices allocated: each event looks only at the voices of
// its channel (a note-on that finds none free, at the voice started first),
// so the time per event stays flat as voices are added, where it once grew
// with every voice allocated.
//
//   ./build/bench/event_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "data/wavetables.h"
#include "synth/expressive_bank.h"
#include "synth/oscillator_bank.h"

namespace {

enum Event { BEND = 0, PEDAL = 1, NOTE_OFF = 2, NOTE_ON_STOLEN = 3 };

const synth::OscillatorBank& tables() {
    static synth::OscillatorBank bank;
    if (bank.attack == nullptr) {
        bank.start(tables::wt_attack);
    }
    return bank;
}

// Notes sounding on channel 0 beside those of the other channels, in the
// events that look at a channel.
constexpr int CHANNEL_NOTES = 8;

// One event an iteration. BEND, PEDAL and NOTE_OFF play on channel 0 with
// CHANNEL_NOTES notes sounding there and as many on channel 1: a bend that
// changes each time, the pedal down then up with nothing held, a note-off
// of a key that does not sound. NOTE_ON_STOLEN plays with every voice
// sounding and none released: each note takes the voice sounding longest.
void BM_Event(benchmark::State& state, Event event, int voices) {
    synth::ExpressiveBank bank(tables().pitch_table, tables().instrument(), voices, tables().wavetable_frequency);
    const int notes = event == NOTE_ON_STOLEN ? voices : 2 * CHANNEL_NOTES;
    for (int n = 0; n < notes; ++n) {
        const int channel = event == NOTE_ON_STOLEN ? n % synth::CHANNELS : n / CHANNEL_NOTES;
        bank.note_on(channel, 60 + n % CHANNEL_NOTES, 48 + n % CHANNEL_NOTES, 100);
    }
    std::uint64_t k = 0;
    for (auto _ : state) {
        switch (event) {
            case BEND: bank.bend(0, (k & 1) != 0 ? 0.5 : -0.5); break;
            case PEDAL: bank.pedal(0, (k & 1) != 0); break;
            case NOTE_OFF: bank.note_off(0, 90); break;
            case NOTE_ON_STOLEN:
                benchmark::DoNotOptimize(bank.note_on(static_cast<int>(k % synth::CHANNELS), 60, 48, 100));
                break;
        }
        ++k;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

// Each event at each number of voices: event/bend/voices:16 and so on.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* const names[] = {"bend", "pedal", "note_off", "note_on_stolen"};
    for (const Event event : {BEND, PEDAL, NOTE_OFF, NOTE_ON_STOLEN}) {
        for (const int voices : {16, 256, 4096}) {
            const std::string name = std::string("event/") + names[event] + "/voices:" + std::to_string(voices);
            benchmark::RegisterBenchmark(name.c_str(), BM_Event, event, voices);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
