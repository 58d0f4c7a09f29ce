// libFuzzer target for the MIDI reader and the conversion into song tables:
// any input (decompressed first when it is a gzip stream) is either refused
// with midi::Error or read, with warnings that point inside it, into tables
// that keep every limit of the song tables under each set of options: no
// more than OSC_COUNT notes a tick, no note past the tick its tail leaves
// with --cut, and every note of the file either an event or counted as
// dropped. The notes converted as a scan reads them are those converted
// from the lists read. Each mend undone by hand gives the same events: a
// data byte's top bit cleared, a chunk length past the end set to what is
// there, a second file made a chunk of another type. Sanitizers catch the
// rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "midi/convert.h"
#include "midi/load.h"
#include "midi/reader.h"
#include "player/player.h"

namespace {

// The most a gzip input may decompress to here: far below the programs'
// limit, so that one input stays quick under the sanitizers.
constexpr std::size_t GUNZIP_LIMIT = std::size_t{1} << 20;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

void check_song(const midi::ParsedFile& file, const midi::Options& options, const midi::Conversion& song) {
    const std::size_t n = song.times.size();
    const std::uint32_t last_tick = options.long_clock && !options.cut ? driver::MAX_LONG_TICK : driver::MAX_TICK;
    const std::size_t most = options.long_clock ? midi::MAX_LONG_NOTES : midi::MAX_NOTES;
    check(n >= 1 && n == song.pitches.size() && n - 1 == song.note_count && song.note_count <= most);
    check(song.sources.size() == (options.expression ? song.note_count : 0));
    check(song.pitches[n - 1] == 0 && song.times[n - 1] <= last_tick);
    check(n == 1 || options.expression || song.times[n - 1] == song.times[n - 2] + options.tail);
    check(song.note_count + song.percussion_dropped + song.crowded_dropped + song.cut_notes == file.note_ons.size());
    check(options.cut || song.cut_notes == 0);
    std::size_t same_tick = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        check(song.pitches[k] <= synth::MAX_PITCH);
        check(song.times[k] <= song.last_note_tick);
        check(song.times[k] <= song.times[k + 1]);
        check(song.times[k] < song.times[k + 1] || song.pitches[k] <= song.pitches[k + 1]);
        same_tick = k > 0 && song.times[k] == song.times[k - 1] ? same_tick + 1 : 1;
        check(same_tick <= static_cast<std::size_t>(options.voices));
        check(!options.expression || song.sources[k] < file.note_ons.size());
    }
    // Notes outside the table are folded unasked only on the 32-bit clock,
    // and then said, with their count.
    const bool told = !song.warnings.empty();
    check(told == (song.folded > 0 && !options.fold_octaves));
    check(!told || starts_with(song.warnings[0].message, midi::plural(song.folded, "note ", "notes ").c_str()));
    check(!midi::summary(song).empty());
}

// The same events, in the same order.
bool same_events(const midi::ParsedFile& a, const midi::ParsedFile& b) {
    const auto same_note = [](const midi::NoteOn& x, const midi::NoteOn& y) {
        return x.tick == y.tick && x.offset == y.offset && x.channel == y.channel && x.note == y.note &&
               x.velocity == y.velocity;
    };
    const auto same_expression = [](const midi::Expression& x, const midi::Expression& y) {
        return x.tick == y.tick && x.offset == y.offset && x.kind == y.kind && x.channel == y.channel &&
               x.first == y.first && x.second == y.second;
    };
    const auto same_tempo = [](const midi::Tempo& x, const midi::Tempo& y) {
        return x.tick == y.tick && x.microseconds_per_quarter == y.microseconds_per_quarter;
    };
    return std::equal(a.note_ons.begin(), a.note_ons.end(), b.note_ons.begin(), b.note_ons.end(), same_note) &&
           std::equal(a.expression.begin(), a.expression.end(), b.expression.begin(), b.expression.end(),
                      same_expression) &&
           std::equal(a.tempi.begin(), a.tempi.end(), b.tempi.begin(), b.tempi.end(), same_tempo);
}

// The warning whose message starts with `start`, or null.
const midi::Warning* warning(const midi::ParsedFile& file, const char* start) {
    for (const midi::Warning& w : file.warnings) {
        if (starts_with(w.message, start)) return &w;
    }
    return nullptr;
}

// The file `bytes` reads as; false when it is refused.
bool read(const std::vector<std::uint8_t>& bytes, midi::ParsedFile& file) {
    try {
        file = midi::read(bytes.data(), bytes.size());
        return true;
    } catch (const midi::Error&) {
        return false;
    }
}

// Undoes each mend the reader made by hand, and reads the same events.
void check_mends(const std::uint8_t* data, std::size_t size, const midi::ParsedFile& file) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    midi::ParsedFile again;
    // A data byte with its top bit set: the first of them cleared.
    for (const midi::Warning& w : file.warnings) {
        if (w.message.find(" of channel messages with the top bit set") == std::string::npos) continue;
        std::vector<std::uint8_t> cleared = bytes;
        check(cleared[w.offset] >= 0x80);
        cleared[w.offset] &= 0x7F;
        check(read(cleared, again) && same_events(file, again));
        const std::size_t count = std::stoul(w.message);
        const midi::Warning* left = nullptr;
        for (const midi::Warning& v : again.warnings) {
            if (v.message.find(" of channel messages with the top bit set") != std::string::npos) left = &v;
        }
        check(count == 1 ? left == nullptr : left != nullptr && std::stoul(left->message) == count - 1);
    }
    // The rest of the mends change the file's length, which a RIFF wrapper
    // states.
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
        return;
    }
    // One chunk length past the end: set to the bytes there, the file cut
    // before the event the end cut short, if there is one.
    if (const midi::Warning* w = warning(file, "a track's chunk length, ")) {
        std::vector<std::uint8_t> fitted = bytes;
        const std::string::size_type cut_at = w->message.find("cuts short, at byte ");
        if (cut_at != std::string::npos) {
            fitted.resize(std::stoul(w->message.substr(cut_at + std::strlen("cuts short, at byte "))));
        }
        const std::size_t length = fitted.size() - (w->offset + 4);
        for (int i = 0; i < 4; ++i) fitted[w->offset + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        check(read(fitted, again) && same_events(file, again));
        // That length fits now (another chunk's may run past the new end).
        for (const midi::Warning& v : again.warnings) {
            check(v.offset != w->offset || v.message.find(" past the end of the file") == std::string::npos);
        }
    }
    // A second file: its bytes one chunk of another type, which is
    // skipped, or zeros where no chunk header fits.
    if (const midi::Warning* w = warning(file, "a second MThd header")) {
        std::vector<std::uint8_t> first = bytes;
        std::fill(first.begin() + static_cast<std::ptrdiff_t>(w->offset), first.end(), 0);
        if (size - w->offset >= 8) {
            const std::size_t length = size - w->offset - 8;
            std::memcpy(&first[w->offset], "XFIL", 4);
            for (int i = 0; i < 4; ++i) first[w->offset + 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        }
        check(read(first, again) && same_events(file, again));
        check(warning(again, "a second MThd header") == nullptr);
    }
}

// The conversion under `options` of the lists read, and of the notes as
// the scan of the same bytes reads them: the same, or refused alike.
void check_conversion(const std::uint8_t* data, std::size_t size, const midi::ParsedFile& file,
                      const midi::Options& options) {
    std::string refused;
    midi::Conversion song;
    try {
        song = midi::convert(file, options);
        check_song(file, options, song);
    } catch (const midi::Error& e) {
        check(!e.has_offset);
        refused = e.what();
        // Played at run time, no note is refused for its range.
        check(!options.long_clock || !starts_with(refused, "note "));
    }
    try {
        const midi::Conversion streamed = midi::convert(midi::scan(data, size), options);
        check(refused.empty() && streamed.times == song.times && streamed.pitches == song.pitches &&
              streamed.sources == song.sources && streamed.placed_expression == song.placed_expression &&
              midi::summary(streamed) == midi::summary(song) && streamed.warnings.size() == song.warnings.size());
    } catch (const midi::Error& e) {
        check(e.what() == refused);
    }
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
    check(file.warnings.size() <= 10);  // each kind at most once
    for (const midi::Warning& w : file.warnings) {
        check(w.has_offset && w.offset <= size && !w.message.empty());
    }
    check_mends(data, size, file);
    // The default conversion, one with every option turned, --cut with the
    // default tail and with one the input picks, and render_midi's, plain
    // and as written with a number of voices the input picks.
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
    midi::Options played;
    played.long_clock = true;
    played.silence_without_notes = true;
    midi::Options expressive = played;
    expressive.expression = player::EXPRESSIVE_NOTES;
    expressive.voices = 1 + static_cast<int>(size % 32);
    for (const midi::Options& options : {midi::Options{}, wide, cut, cut_long, played, expressive}) {
        check_conversion(data, size, file, options);
    }
    return 0;
}
