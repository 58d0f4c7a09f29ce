// How long reading and converting a MIDI file takes in the shape that was
// once its worst case: many tracks of one note each, their ticks running
// backwards, beside the same notes with their ticks running forwards and the
// same notes in one track. The largest is a 64 MiB file, the most a file may
// hold.
//
//   ./build/bench/midi_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>

#include "midi/convert.h"
#include "midi/reader.h"
#include "midi/writer.h"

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
    std::size_t kept = 0;
    for (auto _ : state) {
        const midi::ParsedFile read = midi::read(file.data(), file.size());
        try {
            kept = midi::convert(read, {}).note_count;
        } catch (const midi::Error&) {
            kept = 0;  // more notes than the song tables hold, once sixteen a tick are kept
        }
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
    state.counters["notes"] = notes;
}
BENCHMARK(BM_ReadAndConvert)
    ->ArgNames({"notes", "shape"})
    ->ArgsProduct({{80000, 320000, TRACKS_IN_64_MIB}, {BACKWARDS, FORWARDS, ONE_TRACK}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
