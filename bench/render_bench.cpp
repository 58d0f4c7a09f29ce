// How long the built-in song takes to render, and how close that comes to its
// floor: the exp and sin calls that every sustain sample must make. The
// sustain stage's path (synth/sustain_paths.h) is taken from RENDER_MATH as
// the programs take it: unset, each measure is taken through every path this
// machine offers and the comparisons through the widest; set, all of them
// through the path it names (a path the machine lacks is refused, exit
// status 2). A vector path's floor is its vector calls, eight, four or two
// samples a call (bench/math_floor.h), the scalar path's one call a sample.
// The floor holds those calls alone: not the phases, angles, amplitudes and
// sums around them, nor the attack or the bytes' output.
// Every render with bytes writes them through the programs' own byte sink
// (driver::write_mixes_fd) to /dev/null, so that its cost is the one the
// programs pay; the byte sink is also timed alone, through each of its
// kernels, and `render_midi --expressive` on a sparse piece beside `render`
// on the song.
//
//   ./build/bench/render_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   RENDER_MATH=sse4 ./build/bench/render_bench --benchmark_filter=render_over_floor
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/math_floor.h"
#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/sample_format.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "player/cues.h"
#include "player/player.h"
#include "synth/instruments.h"
#include "synth/sustain_paths.h"
#include "synth/voice.h"

namespace {

// The path the comparisons go through, and how it was chosen: RENDER_MATH's
// or, when it is unset, the widest.
synth::MathPath chosen_path = synth::widest_path();
std::string chosen_by;

const driver::Song built_in_song{tables::times, tables::pitches, tables::event_count};

// The sparse piece: notes every SPARSE_NOTE_EVERY_MS, each held
// SPARSE_NOTE_HELD_MS, ten minutes of them.
constexpr std::uint32_t SPARSE_NOTE_EVERY_MS = 125;
constexpr std::uint32_t SPARSE_NOTE_HELD_MS = 200;
constexpr std::uint32_t SPARSE_NOTES = 600 * 1000 / SPARSE_NOTE_EVERY_MS;

// The sinks a render is timed into: the programs' own byte sink, which
// makes every mix a byte (driver::MixBytes) and writes the bytes, gathered,
// to /dev/null (driver::write_mixes_fd), and one that takes the mixes and
// does nothing with them, which leaves the bank's own work: the
// oscillators' cost, and not the output's, which is the same for every
// sample however many voices sound in it.
enum class Sink { bytes, none };

// Plays `play`, which hands `samples` samples, into the programs' byte sink
// at `gain_db`; returns the bytes written.
template <class Play>
std::uint64_t write_to_dev_null(std::uint64_t samples, double gain_db, Play&& play) {
    static const int dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const volatile std::sig_atomic_t no_stop = 0;
    return driver::write_mixes_fd(dev_null, driver::OutputFormat::raw, static_cast<std::uint32_t>(samples),
                                  driver::gain_factor(gain_db), play, &no_stop)
        .samples_written;
}

// Calls `play`, which hands `samples` samples, with the sink `sink` stands
// for; returns the bytes written, or 0 for Sink::none.
template <class Play>
std::uint64_t play_into(Sink sink, std::uint64_t samples, Play&& play) {
    if (sink == Sink::none) {
        play([](const double*, int) { return true; });
        return 0;
    }
    return write_to_dev_null(samples, 0.0, play);
}

// Renders the built-in song on `bank`, started, into `sink`.
std::uint64_t render_into(synth::OscillatorBank& bank, Sink sink) {
    bank.reset();
    driver::Driver driver(built_in_song, bank);
    return play_into(sink, driver::song_samples(built_in_song),
                     [&driver](auto&& into) { return driver::play(driver, into); });
}

// Renders the built-in song, its tables made anew, into the programs' byte
// sink, as `render` does.
std::uint64_t render_discarding() {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    return render_into(bank, Sink::bytes);
}

// The arguments of every exp and sin call the render makes, in call order,
// cut as the bank hands them to the sustain stage. Each sustain sample calls
// exp then sin; a run is the sustain samples of one oscillator in one block,
// which a vector path computes in groups of its lanes. The exp arguments of
// a run are consecutive entries of the envelope's exponents, so a run keeps
// where they start rather than copies, as the bank does; its sin arguments
// are recorded one by one. A hand-off calls sin alone, always the scalar one,
// and is kept as a run of length 0.
struct Run {
    int length;              // sustain samples, or 0 for a hand-off
    std::uint32_t position;  // the envelope position of the first
};

struct MathCalls {
    const double* exponents = nullptr;  // the envelope's, as the bank holds them
    std::vector<double> sin_args;
    std::vector<Run> runs;
    std::uint64_t sounding_oscillator_samples = 0;
    std::uint64_t sustain_samples = 0;
    bool faithful = true;  // the calls reproduce every sample the bank mixed
};

// Plays the built-in song block by block as the driver does and, before each
// block, predicts from the bank's state the calls the block will make: one
// oscillator after another, each through the whole block. The predicted
// mixes are checked against the real ones, made through the scalar path.
const MathCalls& recorded_calls() {
    static const MathCalls calls = [] {
        const synth::MathPath path = synth::current_path();
        synth::use_path(synth::SCALAR_PATH);
        MathCalls c;
        static synth::OscillatorBank bank;
        bank.start(tables::wt_attack);
        c.exponents = bank.envelope_exponents;
        driver::Driver driver(built_in_song, bank);
        double predicted[driver::BLOCK_SAMPLES];
        double mixed[driver::BLOCK_SAMPLES];
        driver::run_song(
            driver, [] {},
            [&](int count) {
                std::fill(predicted, predicted + count, 0.0);
                for (int osc = 0; osc < synth::OSC_COUNT; ++osc) {
                    bool sustaining = bank.sustaining[osc] != 0;
                    double phase = bank.phase_accu[osc];
                    std::uint32_t position = bank.envelope_positions[osc];
                    Run run{0, position};
                    for (int s = 0; s < count && bank.playing[osc]; ++s) {
                        phase += bank.increments[osc];
                        if (sustaining) {
                            if (position >= bank.sizeof_envelope_table) {
                                break;
                            }
                            const double exponent = synth::envelope_exponent(position, bank.sizeof_envelope_table);
                            c.faithful = c.faithful && exponent == bank.envelope_exponents[position];
                            c.sin_args.push_back(synth::sustain_angle(phase));
                            predicted[s] += std::sin(c.sin_args.back()) * (std::exp(exponent) * synth::PEAK_AMPLITUDE);
                            ++position;
                            ++c.sustain_samples;
                            ++run.length;
                        } else if (phase >= tables::sizeof_wt) {
                            sustaining = true;
                            phase -= tables::sizeof_wt;
                            c.runs.push_back({0, 0});
                            c.sin_args.push_back(synth::sustain_angle(phase));
                            predicted[s] += std::sin(c.sin_args.back()) * synth::PEAK_AMPLITUDE;
                        } else {
                            predicted[s] += tables::wt_attack[static_cast<std::uint32_t>(phase)];
                        }
                        ++c.sounding_oscillator_samples;
                    }
                    if (run.length > 0) {
                        c.runs.push_back(run);
                    }
                }
                driver.next_samples(mixed, count);
                for (int s = 0; s < count; ++s) {
                    c.faithful = c.faithful && mixed[s] == predicted[s];
                }
                return true;
            });
        synth::use_path(path);
        return c;
    }();
    return calls;
}

// Makes exactly the recorded exp and sin calls, through `replay`, a path's
// replay, and nothing else: each run as the sustain stage calls them, in
// groups of the path's lanes, and each hand-off's sin.
double floor_calls(const MathCalls& calls, bench::FloorReplay replay) {
    double sum = 0.0;
    std::size_t at = 0;
    for (const Run& run : calls.runs) {
        if (run.length == 0) {
            sum += std::sin(calls.sin_args[at]);
            ++at;
        } else {
            sum += replay(calls.exponents + run.position, &calls.sin_args[at], run.length);
            at += static_cast<std::size_t>(run.length);
        }
    }
    return sum;
}

// The median of the times taken.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Makes `path` current for the life of the scope, then goes back to the
// chosen one.
struct PathScope {
    explicit PathScope(synth::MathPath path) { synth::use_path(path); }
    ~PathScope() { synth::use_path(chosen_path); }
};

synth::MathPath path_of(const benchmark::State& state) { return synth::MathPath{static_cast<int>(state.range(0))}; }

// Whether `path`'s replay sums the results of the recorded calls as the
// scalar path's does, but for the last bits of each result and the order of
// the sums, which move the song's sum, some 2.3e7, by about 1e-8: a replay
// that dropped the last, partial group of its runs or counted a padded
// lane's exp(0) = 1 is off by far more than 1e-3. Worked out once for each
// path.
bool replays_the_calls(const MathCalls& calls, synth::MathPath path) {
    static std::map<int, bool> checked;
    const auto found = checked.find(path.row);
    if (found != checked.end()) {
        return found->second;
    }
    static const double scalar_sum = floor_calls(calls, bench::floor_replay(synth::SCALAR_PATH));
    const double sum = floor_calls(calls, bench::floor_replay(path));
    return checked[path.row] = std::fabs(sum - scalar_sum) < 1e-3;
}

// The floor of `path`'s calls, or null, the measure skipped with the reason,
// when the bench cannot replay them.
bench::FloorReplay floor_or_skip(benchmark::State& state, const MathCalls& calls, synth::MathPath path) {
    const std::string name = synth::path_name(path);
    if (!calls.faithful) {
        state.SkipWithError("the recorded calls do not reproduce the render");
        return nullptr;
    }
    if (bench::floor_replay(path) == nullptr) {
        state.SkipWithError(("no floor replay for path " + name + ": add one to bench/math_floor.cpp").c_str());
        return nullptr;
    }
    if (!replays_the_calls(calls, path)) {
        state.SkipWithError(("the floor replay of path " + name + " does not sum the scalar calls' results").c_str());
        return nullptr;
    }
    return bench::floor_replay(path);
}

void BM_RenderToSink(benchmark::State& state) {
    const PathScope scope(path_of(state));
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_discarding());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * driver::song_samples(built_in_song));
}

void BM_RenderToDevNull(benchmark::State& state) {
    const std::string command = std::string(synth::MATH_PATH_VARIABLE) + "=" + synth::path_name(path_of(state)) + " " +
                                RENDER_BINARY + " > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("render failed");
            break;
        }
    }
}

void BM_Floor(benchmark::State& state) {
    const MathCalls& calls = recorded_calls();
    const bench::FloorReplay replay = floor_or_skip(state, calls, path_of(state));
    if (replay == nullptr) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor_calls(calls, replay));
    }
    state.counters["sin_calls"] = static_cast<double>(calls.sin_args.size());
    state.counters["sustain_samples"] = static_cast<double>(calls.sustain_samples);
}

// The render and its floor timed alternately, through the chosen path and
// through the scalar one, so that all four see the same machine. Reports
// the median of each; `ratio`, the chosen path's render over its floor (its
// vector calls); `speedup`, the scalar path's render over the chosen path's;
// and the cost of one sounding oscillator-sample on each path.
void BM_RenderOverFloor(benchmark::State& state) {
    const MathCalls& calls = recorded_calls();
    const synth::MathPath paths[] = {chosen_path, synth::SCALAR_PATH};
    const bench::FloorReplay replays[] = {floor_or_skip(state, calls, paths[0]), floor_or_skip(state, calls, paths[1])};
    if (replays[0] == nullptr || replays[1] == nullptr) {
        return;
    }
    using clock = std::chrono::steady_clock;
    std::vector<double> render_s[2];
    std::vector<double> floor_s[2];
    for (auto _ : state) {
        for (int p = 0; p < 2; ++p) {
            const PathScope scope(paths[p]);
            const auto t0 = clock::now();
            benchmark::DoNotOptimize(render_discarding());
            const auto t1 = clock::now();
            benchmark::DoNotOptimize(floor_calls(calls, replays[p]));
            const auto t2 = clock::now();
            render_s[p].push_back(std::chrono::duration<double>(t1 - t0).count());
            floor_s[p].push_back(std::chrono::duration<double>(t2 - t1).count());
        }
    }
    const double samples = static_cast<double>(calls.sounding_oscillator_samples);
    const double render = median(render_s[0]);
    const double floor = median(floor_s[0]);
    const double scalar_render = median(render_s[1]);
    const double scalar_floor = median(floor_s[1]);
    state.SetLabel("path: " + chosen_by);
    state.counters["render_ms"] = render * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["ratio"] = render / floor;
    state.counters["ns_per_osc_sample"] = render * 1e9 / samples;
    state.counters["scalar_render_ms"] = scalar_render * 1e3;
    state.counters["scalar_floor_ms"] = scalar_floor * 1e3;
    state.counters["scalar_ratio"] = scalar_render / scalar_floor;
    state.counters["scalar_ns_per_osc_sample"] = scalar_render * 1e9 / samples;
    state.counters["speedup"] = scalar_render / render;
}

// The built-in song as the expressive bank plays it: every note at full
// velocity and, with `releases`, let go 30 ticks after it starts (as the
// song written as MIDI does), else ringing out as in the exact path.
const std::vector<player::Cue>& song_cues(bool releases) {
    static const auto make = [](bool with_offs) {
        const midi::Bytes bytes = midi::song_file(tables::times, tables::pitches, tables::event_count).bytes();
        const midi::ParsedFile file = midi::read(bytes.data(), bytes.size());
        midi::Options options;
        options.long_clock = true;
        if (with_offs) {
            options.expression = player::EXPRESSIVE_NOTES;
        }
        options.tail = tables::times[tables::event_count - 1] - tables::times[tables::event_count - 2];
        return player::make_cues(file, midi::convert(file, options));
    };
    static const std::vector<player::Cue> ringing = make(false);
    static const std::vector<player::Cue> released = make(true);
    return releases ? released : ringing;
}

// The same notes under --instruments: before each note a program change,
// so that the notes go round the sixteen families, and every eighth note a
// hit of the drum kit (keys 35 to 81 in turn).
std::vector<player::Cue> instrument_cues(const std::vector<player::Cue>& cues) {
    std::vector<player::Cue> out;
    std::uint32_t k = 0;
    for (player::Cue cue : cues) {
        if (cue.gesture == player::Gesture::note_on) {
            if (k % 8 == 7) {
                cue.channel = synth::DRUM_CHANNEL;
                cue.key = static_cast<std::uint8_t>(synth::FIRST_GM_DRUM_KEY + k % 47);
            } else {
                out.push_back({cue.tick, player::Gesture::program, 0, 0,
                               static_cast<std::uint8_t>(k * synth::FAMILY_PROGRAMS % synth::PROGRAMS), 0, 0.0f});
            }
            ++k;
        }
        out.push_back(cue);
    }
    return out;
}

// The tick of the cues' end marker.
std::uint32_t end_tick(const std::vector<player::Cue>& cues) {
    return std::find_if(cues.begin(), cues.end(),
                        [](const player::Cue& c) { return c.gesture == player::Gesture::end; })
        ->tick;
}

// Plays the cues on a fresh expressive bank, with `instruments` if given,
// into `sink`; returns the voices' sounding samples.
std::uint64_t play_cues_into(const synth::OscillatorBank& tables_bank, const std::vector<player::Cue>& cues, Sink sink,
                             const synth::InstrumentSet* instruments = nullptr) {
    synth::ExpressiveBank bank(tables_bank.pitch_table, tables_bank.instrument(), synth::OSC_COUNT,
                               tables_bank.wavetable_frequency, instruments);
    const std::uint64_t samples = std::uint64_t{end_tick(cues)} * driver::TICKS_LIMIT;
    benchmark::DoNotOptimize(
        play_into(sink, samples, [&cues, &bank](auto&& into) { return player::play_cues(cues, bank, into); }));
    return bank.counts().voice_samples;
}

// The exact render and the expressive one of the same notes, ringing and
// released, timed alternately, each into both sinks, through the chosen path: the cost of one
// sounding oscillator-sample in each, and the ratios of the expressive costs
// to the exact one. The banks' tables are made before the clock starts.
// The ratios without a suffix are the banks' own work; those ending in
// `_with_bytes` include the byte format, a cost of each output sample,
// which weighs more on each voice-sample the fewer voices sound: about 15 at
// a time in the song as the exact path plays it and with its notes ringing,
// under 2 with them released.
void BM_ExpressiveOverExact(benchmark::State& state) {
    const MathCalls& calls = recorded_calls();
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const std::vector<player::Cue>& ringing_cues = song_cues(false);
    const std::vector<player::Cue>& released_cues = song_cues(true);
    using clock = std::chrono::steady_clock;
    const auto seconds = [](clock::time_point from, clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    // [sink][exact, ringing, released]
    std::vector<double> times[2][3];
    std::uint64_t samples[3] = {calls.sounding_oscillator_samples, 0, 0};
    for (auto _ : state) {
        for (const Sink sink : {Sink::none, Sink::bytes}) {
            std::vector<double>* t = times[static_cast<int>(sink)];
            const auto t0 = clock::now();
            benchmark::DoNotOptimize(render_into(bank, sink));
            const auto t1 = clock::now();
            samples[1] = play_cues_into(bank, ringing_cues, sink);
            const auto t2 = clock::now();
            samples[2] = play_cues_into(bank, released_cues, sink);
            const auto t3 = clock::now();
            t[0].push_back(seconds(t0, t1));
            t[1].push_back(seconds(t1, t2));
            t[2].push_back(seconds(t2, t3));
        }
    }
    const char* const suffixes[2] = {"_with_bytes", ""};
    for (const Sink sink : {Sink::bytes, Sink::none}) {
        const std::string suffix = suffixes[static_cast<int>(sink)];
        double ns[3];
        for (int k = 0; k < 3; ++k) {
            ns[k] = median(times[static_cast<int>(sink)][k]) * 1e9 / static_cast<double>(samples[k]);
        }
        state.counters["exact_ns_per_osc_sample" + suffix] = ns[0];
        state.counters["expressive_ns_per_osc_sample" + suffix] = ns[1];
        state.counters["released_ns_per_osc_sample" + suffix] = ns[2];
        state.counters["expressive_over_exact" + suffix] = ns[1] / ns[0];
        state.counters["released_over_exact" + suffix] = ns[2] / ns[0];
    }
    state.SetLabel("path: " + chosen_by);
    state.counters["exact_osc_samples"] = static_cast<double>(samples[0]);
    state.counters["expressive_osc_samples"] = static_cast<double>(samples[1]);
    state.counters["released_osc_samples"] = static_cast<double>(samples[2]);
}
BENCHMARK(BM_ExpressiveOverExact)->Unit(benchmark::kMillisecond)->Iterations(7);

// The expressive bank playing the song's notes on its built-in instrument
// and on those of --instruments (instrument_cues()), ringing and released,
// timed alternately into the sink that takes the mixes and does nothing
// with them: the cost of one sounding voice-sample of each, and the ratios
// of the instruments' to the built-in one's. The instruments are made
// before the clock starts.
void BM_InstrumentsOverExpressive(benchmark::State& state) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const synth::InstrumentSet instruments(bank.pitch_table);
    const std::vector<player::Cue>* cues[4] = {&song_cues(false), &song_cues(true), nullptr, nullptr};
    const std::vector<player::Cue> ringing = instrument_cues(song_cues(false));
    const std::vector<player::Cue> released = instrument_cues(song_cues(true));
    cues[2] = &ringing;
    cues[3] = &released;
    using clock = std::chrono::steady_clock;
    std::vector<double> times[4];
    std::uint64_t samples[4] = {};
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            const auto t0 = clock::now();
            samples[k] = play_cues_into(bank, *cues[k], Sink::none, k >= 2 ? &instruments : nullptr);
            times[k].push_back(std::chrono::duration<double>(clock::now() - t0).count());
        }
    }
    double ns[4];
    for (int k = 0; k < 4; ++k) {
        ns[k] = median(times[k]) * 1e9 / static_cast<double>(samples[k]);
    }
    state.counters["expressive_ns_per_voice_sample"] = ns[0];
    state.counters["expressive_released_ns_per_voice_sample"] = ns[1];
    state.counters["instruments_ns_per_voice_sample"] = ns[2];
    state.counters["instruments_released_ns_per_voice_sample"] = ns[3];
    state.counters["instruments_over_expressive"] = ns[2] / ns[0];
    state.counters["released_instruments_over_expressive"] = ns[3] / ns[1];
    state.counters["instruments_voice_samples"] = static_cast<double>(samples[2]);
    state.counters["instruments_released_voice_samples"] = static_cast<double>(samples[3]);
}
BENCHMARK(BM_InstrumentsOverExpressive)->Unit(benchmark::kMillisecond)->Iterations(7);

// A sparse piece, as the programs' cost per sample weighs most on it: ten
// minutes of eight notes a second, each held 0.2 s, a different one each
// time, on one channel, made in memory.
midi::Bytes sparse_piece() {
    midi::FileBuilder file;
    file.format = 0;
    file.division = 1000;  // at 60 beats a minute, a tick a millisecond
    midi::TrackBuilder& track = file.add().tempo(0, 1000000);
    // (tick, 0 for a note-off or 1 for a note-on, note), in the order of time.
    std::vector<std::tuple<std::uint32_t, int, int>> events;
    for (std::uint32_t k = 0; k < SPARSE_NOTES; ++k) {
        const int note = 48 + static_cast<int>(k * 7 % 24);
        events.emplace_back(k * SPARSE_NOTE_EVERY_MS, 1, note);
        events.emplace_back(k * SPARSE_NOTE_EVERY_MS + SPARSE_NOTE_HELD_MS, 0, note);
    }
    std::sort(events.begin(), events.end());
    std::uint32_t now = 0;
    for (const auto& [tick, on, note] : events) {
        if (on == 1) {
            track.note_on(tick - now, 0, note);
        } else {
            track.note_off(tick - now, 0, note);
        }
        now = tick;
    }
    track.end();
    return file.bytes();
}

// render_midi --expressive on the sparse piece: its bytes read, converted
// and played as the program plays them, into the programs' byte sink, on
// `bank`'s tables made anew. Returns the bytes written.
std::uint64_t render_midi_expressive(const midi::Bytes& piece, synth::OscillatorBank& bank) {
    bank.start(tables::wt_attack);
    player::Choices choices;
    choices.expressive = true;
    midi::ParsedFile file = midi::read(piece.data(), piece.size());
    midi::Conversion song = midi::convert(file, player::conversion_options_for(midi::Options{}, choices));
    player::Player player(&file, song, choices, bank);
    const double gain_db = player.gain_db();
    return write_to_dev_null(player.samples(), gain_db, [&player](auto&& sink) { return player.play(sink); });
}

// The programs as the sparse piece meets them, side by side: `render` for
// the built-in song (130 s) and `render_midi --expressive` for the sparse
// piece (600 s), each in this process from its tables to its bytes written
// to /dev/null, and each program itself, process start and file included;
// alternately, so that all four see the same machine. `over_render` is the
// sparse piece's time over the song's, in this process and as programs.
void BM_SparseExpressiveOverRender(benchmark::State& state) {
    static synth::OscillatorBank bank;
    const midi::Bytes piece = sparse_piece();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("render_bench_sparse_" + std::to_string(getpid()) + ".mid"))
                                 .string();
    if (!midi::save(path, piece)) {
        state.SkipWithError("cannot write the sparse piece to a temporary file");
        return;
    }
    const std::string quiet = " > /dev/null 2>&1";
    const std::string render_command = std::string(RENDER_BINARY) + quiet;
    const std::string render_midi_command = std::string(RENDER_MIDI_BINARY) + " --expressive '" + path + "'" + quiet;
    using clock = std::chrono::steady_clock;
    const auto seconds = [](clock::time_point from, clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::vector<double> times[4];  // render, render_midi, in this process; then as programs
    std::uint64_t bytes[2] = {0, 0};
    for (auto _ : state) {
        const auto t0 = clock::now();
        bytes[0] = render_discarding();
        const auto t1 = clock::now();
        bytes[1] = render_midi_expressive(piece, bank);
        const auto t2 = clock::now();
        const bool ran = std::system(render_command.c_str()) == 0;
        const auto t3 = clock::now();
        const bool ran_midi = std::system(render_midi_command.c_str()) == 0;
        const auto t4 = clock::now();
        if (!ran || !ran_midi) {
            state.SkipWithError("a program failed");
            break;
        }
        times[0].push_back(seconds(t0, t1));
        times[1].push_back(seconds(t1, t2));
        times[2].push_back(seconds(t2, t3));
        times[3].push_back(seconds(t3, t4));
    }
    std::remove(path.c_str());
    if (times[0].empty()) {
        return;
    }
    const double render = median(times[0]);
    const double render_midi = median(times[1]);
    const double render_program = median(times[2]);
    const double render_midi_program = median(times[3]);
    state.counters["render_ms"] = render * 1e3;
    state.counters["render_midi_ms"] = render_midi * 1e3;
    state.counters["over_render"] = render_midi / render;
    state.counters["render_program_ms"] = render_program * 1e3;
    state.counters["render_midi_program_ms"] = render_midi_program * 1e3;
    state.counters["programs_over_render"] = render_midi_program / render_program;
    state.counters["render_ns_per_byte"] = render * 1e9 / static_cast<double>(bytes[0]);
    state.counters["render_midi_ns_per_byte"] = render_midi * 1e9 / static_cast<double>(bytes[1]);
}
BENCHMARK(BM_SparseExpressiveOverRender)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// The programs' byte sink alone: a block of mixes made bytes and written to
// /dev/null, through every kernel this CPU runs (driver::ByteKernel), the
// widest being the one the programs take. The mixes are a sparse piece's
// sort, a note or two at a time, as the expressive bank plays them, in
// blocks of BLOCK_SAMPLES.
void BM_ByteSink(benchmark::State& state) {
    const auto kernel = static_cast<driver::ByteKernel>(state.range(0));
    std::vector<double> mixes(driver::BLOCK_SAMPLES * 64);
    for (std::size_t i = 0; i < mixes.size(); ++i) {
        mixes[i] = 127.0 * std::sin(0.01 * static_cast<double>(i)) + 60.0 * std::sin(0.037 * static_cast<double>(i));
    }
    const std::uint64_t samples = 600u * synth::SAMPLE_RATE;
    static const int dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const volatile std::sig_atomic_t no_stop = 0;
    for (auto _ : state) {
        driver::BlockWriter out(dev_null, &no_stop);
        driver::MixBytes counts;
        for (std::uint64_t done = 0; done < samples; done += driver::BLOCK_SAMPLES) {
            const double* block = mixes.data() + done % mixes.size();
            std::uint8_t* made = out.room(driver::BLOCK_SAMPLES);
            driver::make_bytes(kernel, counts, block, driver::BLOCK_SAMPLES, made);
            out.took(driver::BLOCK_SAMPLES);
        }
        out.flush();
        benchmark::DoNotOptimize(counts.clipped);
    }
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

// The path from RENDER_MATH; each measure through it, or through every path
// this machine offers when the variable is unset; then the side by side
// comparisons.
int main(int argc, char** argv) {
    const char* const setting = std::getenv(synth::MATH_PATH_VARIABLE);
    const synth::PathRequest math = synth::path_from_setting(setting);
    if (!math.ok) {
        std::fprintf(stderr, "render_bench: %s\n", math.error.c_str());
        return 2;
    }
    const bool forced = setting != nullptr && *setting != '\0';
    chosen_path = math.path;
    synth::use_path(chosen_path);
    chosen_by = std::string(synth::path_name(chosen_path)) +
                (forced ? std::string(" (") + synth::MATH_PATH_VARIABLE + "=" + setting + ")"
                        : std::string(", the widest (") + synth::MATH_PATH_VARIABLE + " unset)");
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("math path", chosen_by);
    for (const synth::MathPath path : synth::math_paths()) {
        if (!synth::path_available(path) || (forced && path != chosen_path)) {
            continue;
        }
        const std::string name = synth::path_name(path);
        const auto arg = static_cast<std::int64_t>(path.row);
        benchmark::RegisterBenchmark(("render_to_sink/" + name).c_str(), BM_RenderToSink)
            ->Arg(arg)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("render_to_dev_null/" + name).c_str(), BM_RenderToDevNull)
            ->Arg(arg)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("floor/" + name).c_str(), BM_Floor)->Arg(arg)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("render_over_floor", BM_RenderOverFloor)->Unit(benchmark::kMillisecond)->Iterations(7);
    for (const driver::ByteKernel kernel : driver::BYTE_KERNELS) {
        if (driver::byte_kernel_available(kernel)) {
            benchmark::RegisterBenchmark((std::string("byte_sink/") + driver::byte_kernel_name(kernel)).c_str(),
                                         BM_ByteSink)
                ->Arg(static_cast<std::int64_t>(kernel))
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
