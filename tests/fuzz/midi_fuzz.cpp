// libFuzzer target for the MIDI reader and the conversion into song tables:
// any input (decompressed first when it is a gzip stream) is either refused
// with midi::Error or read, with warnings that point inside it, into tables that keep every limit of the song tables
// under each set of options: no more than OSC_COUNT notes a tick, no note
// past the tick its tail leaves with --cut, and every note of the file
// either an event or counted as dropped. Sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "midi/convert.h"
#include "midi/load.h"
#include "midi/reader.h"

namespace {

// The most a gzip input may decompress to here: far below the programs'
// limit, so that one input stays quick under the sanitizers.
constexpr std::size_t GUNZIP_LIMIT = std::size_t{1} << 20;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void check_song(const midi::ParsedFile& file, const midi::Options& options, const midi::Conversion& song) {
    const std::size_t n = song.times.size();
    check(n >= 2 && n == song.pitches.size() && n - 1 == song.note_count && song.note_count <= midi::MAX_NOTES);
    check(song.pitches[n - 1] == 0 && song.times[n - 1] <= driver::MAX_TICK);
    check(song.times[n - 1] == song.times[n - 2] + options.tail);
    check(song.note_count + song.percussion_dropped + song.crowded_dropped + song.cut_notes == file.note_ons.size());
    check(options.cut || song.cut_notes == 0);
    std::size_t same_tick = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        check(song.pitches[k] <= synth::MAX_PITCH);
        check(song.times[k] <= song.last_note_tick);
        check(song.times[k] <= song.times[k + 1]);
        check(song.times[k] < song.times[k + 1] || song.pitches[k] <= song.pitches[k + 1]);
        same_tick = k > 0 && song.times[k] == song.times[k - 1] ? same_tick + 1 : 1;
        check(same_tick <= static_cast<std::size_t>(synth::OSC_COUNT));
    }
    check(!midi::summary(song).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> decompressed;
    if (midi::is_gzip(data, size)) {
        try {
            decompressed = midi::gunzip(data, size, GUNZIP_LIMIT);
        } catch (const midi::Error& e) {
            check(!e.has_offset && e.what()[0] != '\0');
            return 0;
        }
        check(decompressed.size() <= GUNZIP_LIMIT);
        data = decompressed.data();
        size = decompressed.size();
    }
    midi::ParsedFile file;
    try {
        file = midi::read(data, size);
    } catch (const midi::Error& e) {
        check(e.has_offset && e.offset <= size);
        return 0;
    }
    check(file.warnings.size() <= 7);  // each kind at most once
    for (const midi::Warning& w : file.warnings) {
        check(w.has_offset && w.offset <= size && !w.message.empty());
    }
    // The default conversion, one with every option turned, and --cut with
    // the default tail and with one the input picks.
    midi::Options wide;
    wide.shift = 7;
    wide.keep_percussion = true;
    wide.fold_octaves = true;
    wide.tail = 1;
    midi::Options cut;
    cut.cut = true;
    cut.fold_octaves = true;
    midi::Options cut_long = cut;
    cut_long.tail = 1 + static_cast<int>(size * 7919 % driver::MAX_TICK);
    cut_long.keep_percussion = true;
    for (const midi::Options& options : {midi::Options{}, wide, cut, cut_long}) {
        try {
            check_song(file, options, midi::convert(file, options));
        } catch (const midi::Error& e) {
            check(!e.has_offset);
        }
    }
    return 0;
}
