// libFuzzer target for the MIDI reader and the conversion into song tables:
// any input is either refused with midi::Error or gives tables that keep
// every limit of the song tables. Sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

#include "midi/import.h"

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void check_song(const midi::Song& song) {
    const std::size_t n = song.times.size();
    check(n >= 2 && n == song.pitches.size() && n - 1 == song.notes && song.notes <= midi::MAX_NOTES);
    check(song.pitches[n - 1] == 0 && song.times[n - 1] <= MAX_TICK);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        check(song.pitches[k] <= MAX_PITCH);
        check(song.times[k] <= song.times[k + 1]);
        check(song.times[k] < song.times[k + 1] || song.pitches[k] <= song.pitches[k + 1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    midi::File file;
    try {
        file = midi::read(data, size);
    } catch (const midi::Error& e) {
        check(e.has_offset && e.offset <= size);
        return 0;
    }
    // The default conversion, and one with every option turned.
    midi::Options wide;
    wide.shift = 7;
    wide.keep_percussion = true;
    wide.fold_octaves = true;
    wide.tail = 1;
    for (const midi::Options& options : {midi::Options{}, wide}) {
        try {
            check_song(midi::convert(file, options));
        } catch (const midi::Error& e) {
            check(!e.has_offset);
        }
    }
    return 0;
}
