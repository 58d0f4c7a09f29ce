// A small Standard MIDI File writer: tracks are built event by event, with
// delta times, and may hold anything, malformed bytes included, so that it
// makes test files as well as songs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "driver/song_clock.h"
#include "synth/pitch_table.h"

namespace midi {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xFFFFu);
}

// A variable-length number, seven bits a byte, most significant first.
inline void put_number(Bytes& out, std::uint32_t v) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7Fu;
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80u));
    out.push_back(groups[0]);
}

// Writes `bytes` to the file at `path`; false if that failed.
inline bool save(const std::string& path, const Bytes& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    // An empty vector's data() may be null, which fwrite must not be given.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

class TrackBuilder {
public:
    TrackBuilder& note_on(std::uint32_t delta, int channel, int note, int velocity = 100) {
        return event(delta, {static_cast<std::uint8_t>(0x90 | channel), std::uint8_t(note), std::uint8_t(velocity)});
    }
    TrackBuilder& note_off(std::uint32_t delta, int channel, int note) {
        return event(delta, {static_cast<std::uint8_t>(0x80 | channel), std::uint8_t(note), 64});
    }
    // Data bytes only: the status of the event before applies.
    TrackBuilder& running(std::uint32_t delta, int first, int second) {
        return event(delta, {std::uint8_t(first), std::uint8_t(second)});
    }
    TrackBuilder& tempo(std::uint32_t delta, std::uint32_t microseconds_per_quarter) {
        return event(delta, {0xFF, 0x51, 0x03, std::uint8_t(microseconds_per_quarter >> 16),
                             std::uint8_t(microseconds_per_quarter >> 8), std::uint8_t(microseconds_per_quarter)});
    }
    TrackBuilder& meta_text(std::uint32_t delta, const std::string& text) {
        Bytes e{0xFF, 0x01};
        put_number(e, static_cast<std::uint32_t>(text.size()));
        e.insert(e.end(), text.begin(), text.end());
        return event(delta, e);
    }
    TrackBuilder& end(std::uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }
    // Any event bytes after a delta time.
    TrackBuilder& event(std::uint32_t delta, const Bytes& bytes) {
        put_number(body, delta);
        body.insert(body.end(), bytes.begin(), bytes.end());
        return *this;
    }

    Bytes body;
};

// A file: the header chunk, then one MTrk chunk per track.
struct FileBuilder {
    int format = 1;
    std::uint16_t division = 96;
    std::vector<TrackBuilder> tracks;
    int announced_tracks = -1;  // the header's track count; -1: the real one

    TrackBuilder& add() { return tracks.emplace_back(); }

    Bytes bytes() const {
        Bytes out{'M', 'T', 'h', 'd'};
        put_u32(out, 6);
        put_u16(out, static_cast<unsigned>(format));
        put_u16(out, static_cast<unsigned>(announced_tracks < 0 ? tracks.size() : announced_tracks));
        put_u16(out, division);
        for (const TrackBuilder& t : tracks) {
            out.insert(out.end(), {'M', 'T', 'r', 'k'});
            put_u32(out, static_cast<std::uint32_t>(t.body.size()));
            out.insert(out.end(), t.body.begin(), t.body.end());
        }
        return out;
    }
};

// A Standard MIDI File in a RIFF RMID wrapper, as .rmi files hold one:
// "RIFF", its length, "RMID", then chunks of a tag, a little-endian length
// and the bytes, padded to an even length. `before` is a chunk's body put
// ahead of the "data" chunk that holds the file, under the tag "LIST".
inline Bytes rmid(const Bytes& smf, const Bytes& before = {}) {
    const auto put_le = [](Bytes& out, std::size_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto chunk = [&](Bytes& out, const char* tag, const Bytes& body) {
        out.insert(out.end(), tag, tag + 4);
        put_le(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() % 2 == 1) out.push_back(0);
    };
    Bytes chunks{'R', 'M', 'I', 'D'};
    if (!before.empty()) chunk(chunks, "LIST", before);
    chunk(chunks, "data", smf);
    Bytes out{'R', 'I', 'F', 'F'};
    put_le(out, chunks.size());
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// Song tables as a file that converts back to them with the default
// options: one file tick per song tick (60 ticks a quarter, each of them
// TICK_MICROSECONDS long), notes an octave above
// their pitch, each let go 30 ticks later. The notes are dealt over
// `note_tracks` tracks in turn after a tempo track (format 1), or all go into
// the one track of a format-0 file.
inline FileBuilder song_file(const std::uint16_t* times, const std::uint16_t* pitches, std::size_t event_count,
                             int format = 1, int note_tracks = 1) {
    FileBuilder file;
    file.format = format;
    file.division = 60;
    const std::size_t tracks = format == 0 ? 1 : 1 + static_cast<std::size_t>(note_tracks);
    // (tick, kind, note) per track; kind 0 lets a note go, 1 starts it.
    std::vector<std::vector<std::tuple<std::uint32_t, int, int>>> events(tracks);
    for (std::size_t k = 0; k + 1 < event_count; ++k) {
        const std::size_t track = format == 0 ? 0 : 1 + k % static_cast<std::size_t>(note_tracks);
        events[track].emplace_back(times[k], 1, pitches[k] + synth::OCTAVE_UP);
        events[track].emplace_back(times[k] + 30u, 0, pitches[k] + synth::OCTAVE_UP);
    }
    for (std::size_t t = 0; t < tracks; ++t) {
        TrackBuilder& track = file.add();
        if (t == 0) track.tempo(0, file.division * driver::TICK_MICROSECONDS);
        auto& list = events[t];
        std::stable_sort(list.begin(), list.end());
        std::uint32_t now = 0;
        for (const auto& [tick, kind, note] : list) {
            // Notes are let go by a note-on of velocity 0, as many files do.
            track.note_on(tick - now, 0, note, kind == 1 ? 100 : 0);
            now = tick;
        }
        track.end();
    }
    return file;
}

}  // namespace midi
