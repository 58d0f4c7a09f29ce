// What one render quantum of live play costs: play_live's performer
// (live/performer.h) making 128 samples, the quantum the page's audio
// worklet asks for each time (4.1 ms of sound at 31250 a second), with
// every voice sounding. Each is made as the audio asks for it, with nothing
// made ahead, so a quantum that takes longer than its own length is heard
// as a glitch. The `budget_%` counter is the share of the quantum's 4.1 ms
// that making it took, in percent, on the wall clock.
//
//   ./build/bench/live_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Under the default options the built-in instrument's notes decay and
// fall silent in about 2 s, so the chord is struck again every
// RESTRIKE_QUANTA (16 note-ons taking the 16 voices, their cost among the
// quanta's); under --instruments the strings hold while their keys are
// down, struck once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/wavetables.h"
#include "live/performer.h"
#include "player/player.h"
#include "synth/tuning.h"

namespace {

// The Web Audio render quantum.
constexpr std::size_t QUANTUM = 128;
constexpr double QUANTUM_SECONDS = static_cast<double>(QUANTUM) / synth::SAMPLE_RATE;
// General MIDI's string ensemble, of a holding family.
constexpr std::uint8_t STRINGS = 48;
// Channel 10, the drum kit's under --instruments and not played without
// it or --percussion: left out of the chord.
constexpr int DRUM_CHANNEL = 9;
// Keys of the chord: from LOW_KEY on, KEY_SPAN of them, over and over.
constexpr int LOW_KEY = 36;
constexpr int KEY_SPAN = 48;
// How often the decaying chord is struck again: about 0.8 s.
constexpr std::uint64_t RESTRIKE_QUANTA = 200;
// Note-ons given between two quanta while the chord is struck, well inside
// the performer's queue of cues.
constexpr int NOTES_A_QUANTUM = 256;
// Quanta made after the chord is struck and before the timing: every note
// sounds by then (a note past the voices a tick holds waits a tick).
constexpr int SETTLE_QUANTA = 256;

const synth::OscillatorBank& tables() {
    static synth::OscillatorBank bank;
    if (bank.attack == nullptr) {
        bank.start(tables::wt_attack);
        player::tune(bank, player::Choices{});
    }
    return bank;
}

// The note-ons of a chord of `voices` notes, spread over the channels the
// chord plays on.
std::vector<live::Message> chord(int voices) {
    std::vector<live::Message> notes;
    for (int n = 0, channel = 0; n < voices; ++n, channel = (channel + 1) % synth::CHANNELS) {
        if (channel == DRUM_CHANNEL) {
            ++channel;
        }
        notes.push_back({static_cast<std::uint8_t>(0x90 | channel),
                         static_cast<std::uint8_t>(LOW_KEY + n / synth::CHANNELS % KEY_SPAN), 100});
    }
    return notes;
}

void BM_LiveQuantum(benchmark::State& state, bool instruments, int voices) {
    player::Choices choices;
    choices.expressive = true;
    choices.instruments = instruments;
    choices.voices = voices;
    const midi::Options options = player::conversion_options_for(midi::Options{}, choices);
    live::Performer performer(tables(), options, driver::gain_factor(choices.gain_db), nullptr, nullptr);
    std::vector<std::uint8_t> out(QUANTUM);
    if (instruments) {
        for (int channel = 0; channel < synth::CHANNELS; ++channel) {
            performer.arrive({static_cast<std::uint8_t>(0xC0 | channel), STRINGS, 0}, 0);
        }
    }
    const std::vector<live::Message> notes = chord(voices);
    const auto strike = [&] {
        for (std::size_t n = 0; n < notes.size(); ++n) {
            if (n > 0 && n % NOTES_A_QUANTUM == 0) {
                performer.render(out.data(), out.size());
            }
            performer.arrive(notes[n], 0);
        }
    };
    strike();
    for (int k = 0; k < SETTLE_QUANTA; ++k) {
        performer.render(out.data(), out.size());
    }
    const std::uint64_t struck = performer.counts().notes;
    if (struck != notes.size() || performer.counts().lost != 0 ||
        performer.bank_counts().peak_voices != static_cast<std::uint64_t>(voices)) {
        state.SkipWithError(("the chord did not sound whole: " + std::to_string(struck) + " of " +
                             std::to_string(notes.size()) + " notes played, " +
                             std::to_string(performer.bank_counts().peak_voices) + " voices sounding")
                                .c_str());
        return;
    }
    std::uint64_t quanta = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!instruments && ++quanta % RESTRIKE_QUANTA == 0) {
            strike();
        }
        performer.render(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    state.counters["budget_%"] = 100.0 * took.count() / (static_cast<double>(state.iterations()) * QUANTUM_SECONDS);
    state.counters["voices"] = static_cast<double>(performer.bank_counts().peak_voices);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(QUANTUM));
}

}  // namespace

// live_quantum/default/voices:16 (the built-in instrument, render_midi
// --expressive's 16 voices), then --instruments with 16, 64 and the most
// voices a live play takes.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("live_quantum/default/voices:16", BM_LiveQuantum, false, synth::OSC_COUNT)
        ->UseRealTime();
    for (const int voices : {synth::OSC_COUNT, 64, 256, synth::MAX_VOICES}) {
        const std::string name = "live_quantum/instruments/voices:" + std::to_string(voices);
        benchmark::RegisterBenchmark(name.c_str(), BM_LiveQuantum, true, voices)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
