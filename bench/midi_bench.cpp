// How long reading and converting a MIDI file takes, and how much memory,
// as render_midi reads one: its notes converted as they are read from a
// scan, and under --expressive its expression followed among them and the
// player's cues made from a second pass over the bytes. The files are
// many tracks of one note each, their ticks running backwards (the shape
// that was once the worst case), the same with their ticks running
// forwards, and the same notes in one track. The largest holds 3.64 million
// notes: as one-note tracks, a 64 MiB file, the most a file may hold.
//
//   ./build/bench/midi_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Beside the time, each reports it a note (`per_note`), and the most memory
// reading and converting held at once beyond the file's own bytes, in all
// (`peak_MiB`), a note (`peak_bytes_per_note`) and a byte of the file
// (`peak_per_file_byte`): this binary counts every allocation. Under
// --expressive the cues are counted, as render_midi holds them to play.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "midi/convert.h"
#include "midi/load.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "player/cues.h"
#include "player/player.h"

namespace {

// The bytes operator new has handed out and not had back, and the most at
// once since the last reset.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    live_bytes += malloc_usable_size(p);
    peak_bytes = std::max(peak_bytes, live_bytes);
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr) {
        live_bytes -= malloc_usable_size(p);
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

enum Shape { BACKWARDS = 0, FORWARDS = 1, ONE_TRACK = 2 };

// 3,640,000 one-note tracks of 18 or 19 bytes fill 63.9 MiB.
constexpr std::int64_t TRACKS_IN_64_MIB = 3640000;

// `notes` note-ons, one a tick at 32767 ticks a quarter note: in as many
// tracks, the k-th at tick notes - k (BACKWARDS) or k + 1 (FORWARDS), or
// all in one track.
midi::Bytes many_notes(std::uint32_t notes, Shape shape) {
    midi::Bytes out{'M', 'T', 'h', 'd'};
    midi::put_u32(out, 6);
    midi::put_u16(out, 1);
    midi::put_u16(out, shape == ONE_TRACK ? 1 : 0xFFFF);  // more than announced: a warning
    midi::put_u16(out, 0x7FFF);
    const auto chunk = [&out](const midi::Bytes& body) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        midi::put_u32(out, static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    };
    midi::TrackBuilder one;
    for (std::uint32_t k = 0; k < notes; ++k) {
        if (shape == ONE_TRACK) {
            one.note_on(1, 0, 60);
        } else {
            chunk(midi::TrackBuilder().note_on(shape == BACKWARDS ? notes - k : k + 1, 0, 60).end().body);
        }
    }
    if (shape == ONE_TRACK) chunk(one.end().body);
    return out;
}

const midi::Bytes& cached(std::uint32_t notes, Shape shape) {
    static std::map<std::pair<std::uint32_t, int>, midi::Bytes> files;
    auto& file = files[{notes, shape}];
    if (file.empty()) file = many_notes(notes, shape);
    return file;
}

void BM_ReadAndConvert(benchmark::State& state) {
    const auto notes = static_cast<std::uint32_t>(state.range(0));
    const midi::Bytes& file = cached(notes, static_cast<Shape>(state.range(1)));
    // As render_midi converts: on the 32-bit clock, and with the file's
    // expression under --expressive.
    midi::Options options;
    options.long_clock = true;
    options.silence_without_notes = true;
    if (state.range(2) != 0) options.expression = player::EXPRESSIVE_NOTES;
    std::size_t kept = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        peak_bytes = live_bytes;
        const std::size_t before = live_bytes;
        std::vector<midi::Warning> warnings;
        midi::ScannedFile scanned;
        const midi::Conversion song = midi::read_song(file.data(), file.size(), options, warnings, &scanned);
        kept = song.note_count;
        if (options.expression) {
            const std::vector<player::Cue> cues = player::make_cues(scanned, song);
            benchmark::DoNotOptimize(cues.data());
        }
        benchmark::DoNotOptimize(kept);
        peak = std::max(peak, peak_bytes - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
    state.counters["notes"] = notes;
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["per_note"] = benchmark::Counter(
        notes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["peak_bytes_per_note"] = static_cast<double>(peak) / notes;
    state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(file.size());
}
BENCHMARK(BM_ReadAndConvert)
    ->ArgNames({"notes", "shape", "expressive"})
    ->ArgsProduct({{80000, 320000, TRACKS_IN_64_MIB}, {BACKWARDS, FORWARDS, ONE_TRACK}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
