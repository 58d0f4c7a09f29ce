// How long the built-in song takes to render, and how close that comes to its
// floor: the exp and sin calls that every sustain sample must make.
//
//   ./build/bench/render_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"

namespace {

const driver::Song built_in_song{tables::times, tables::pitches, tables::event_count};

// Renders the built-in song into a sink that only counts the bytes.
std::uint64_t render_discarding() {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    driver::Driver driver(built_in_song, bank);
    std::uint64_t count = 0;
    driver::play(driver, driver::byte_sink_adapter([&](std::uint8_t byte) {
        count += byte != 0;
        return true;
    }));
    return count;
}

// The arguments of every exp and sin call the render makes, in call order.
// Each sustain sample calls exp then sin; a hand-off calls sin alone and is
// recorded with exp argument NaN.
struct MathCalls {
    std::vector<double> exp_args;
    std::vector<double> sin_args;
    std::uint64_t sounding_oscillator_samples = 0;
    std::uint64_t sustain_samples = 0;
    bool faithful = true;  // the calls reproduce every sample the bank mixed
};

// Plays the built-in song block by block as the driver does and, before each
// block, predicts from the bank's state the calls the block will make: one
// oscillator after another, each through the whole block. The predicted
// mixes are checked against the real ones.
const MathCalls& recorded_calls() {
    static const MathCalls calls = [] {
        MathCalls c;
        static synth::OscillatorBank bank;
        bank.start(tables::wt_attack);
        driver::Driver driver(built_in_song, bank);
        double predicted[driver::BLOCK_SAMPLES];
        double mixed[driver::BLOCK_SAMPLES];
        for (;;) {
            if (driver.event_due()) {
                if (!driver.start_event()) {
                    break;
                }
                continue;
            }
            const int count = driver.next_block_length();
            std::fill(predicted, predicted + count, 0.0);
            for (int osc = 0; osc < synth::OSC_COUNT; ++osc) {
                bool sustaining = bank.sustaining[osc] != 0;
                double phase = bank.phase_accu[osc];
                std::uint32_t position = bank.envelope_positions[osc];
                for (int s = 0; s < count && bank.playing[osc]; ++s) {
                    phase += bank.increments[osc];
                    if (sustaining) {
                        if (position >= bank.sizeof_envelope_table) {
                            break;
                        }
                        c.exp_args.push_back((position * -10.0) / (bank.sizeof_envelope_table * 3.0));
                        c.sin_args.push_back(synth::sustain_angle(phase));
                        predicted[s] += std::sin(c.sin_args.back()) * (std::exp(c.exp_args.back()) * 127.0);
                        ++position;
                        ++c.sustain_samples;
                    } else if (phase >= tables::sizeof_wt) {
                        sustaining = true;
                        phase -= tables::sizeof_wt;
                        c.exp_args.push_back(std::nan(""));
                        c.sin_args.push_back(synth::sustain_angle(phase));
                        predicted[s] += std::sin(c.sin_args.back()) * 127.0;
                    } else {
                        predicted[s] += tables::wt_attack[static_cast<std::uint32_t>(phase)];
                    }
                    ++c.sounding_oscillator_samples;
                }
            }
            driver.next_samples(mixed, count);
            for (int s = 0; s < count; ++s) {
                c.faithful = c.faithful && mixed[s] == predicted[s];
            }
        }
        return c;
    }();
    return calls;
}

// Makes exactly the recorded exp and sin calls and nothing else.
double floor_calls(const MathCalls& calls) {
    double sum = 0.0;
    const std::size_t n = calls.sin_args.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double e = calls.exp_args[i];
        if (e == e) {
            sum += std::exp(e);
        }
        sum += std::sin(calls.sin_args[i]);
    }
    return sum;
}

void BM_RenderToSink(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_discarding());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * driver::song_samples(built_in_song));
}
BENCHMARK(BM_RenderToSink)->Unit(benchmark::kMillisecond);

void BM_RenderToDevNull(benchmark::State& state) {
    const std::string command = std::string(RENDER_BINARY) + " > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("render failed");
            break;
        }
    }
}
BENCHMARK(BM_RenderToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Floor(benchmark::State& state) {
    const MathCalls& calls = recorded_calls();
    if (!calls.faithful) {
        state.SkipWithError("the recorded calls do not reproduce the render");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor_calls(calls));
    }
    state.counters["sin_calls"] = static_cast<double>(calls.sin_args.size());
    state.counters["sustain_samples"] = static_cast<double>(calls.sustain_samples);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

// The render and its floor timed alternately, so both see the same machine;
// reports the median of each, their ratio and the cost of one sounding
// oscillator-sample.
void BM_RenderOverFloor(benchmark::State& state) {
    const MathCalls& calls = recorded_calls();
    if (!calls.faithful) {
        state.SkipWithError("the recorded calls do not reproduce the render");
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<double> render_s;
    std::vector<double> floor_s;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(render_discarding());
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(floor_calls(calls));
        const auto t2 = clock::now();
        render_s.push_back(std::chrono::duration<double>(t1 - t0).count());
        floor_s.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double render = median(render_s);
    const double floor = median(floor_s);
    state.counters["render_ms"] = render * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio"] = render / floor;
    state.counters["ns_per_osc_sample"] = render * 1e9 / static_cast<double>(calls.sounding_oscillator_samples);
}
BENCHMARK(BM_RenderOverFloor)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
