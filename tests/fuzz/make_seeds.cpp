// Writes the fuzzer's seed files into a folder: small MIDI files that between
// them take every path of the reader and the converter that a valid file can
// take, the quirks accepted with a warning and the mends included, a
// gzip-compressed one, and the many-track shape whose cost once grew with
// the square of the tracks.
//
//   make_seeds FOLDER
#include <cstdio>
#include <string>

#include "data/song.h"
#include "midi/writer.h"
#include "tests/fixture_files.h"
#include "tests/gzip.h"

namespace {

// Format 0: a scale with note-offs, running status and a tempo change.
midi::Bytes format0_scale() {
    midi::FileBuilder scale;
    scale.format = 0;
    midi::TrackBuilder& t = scale.add();
    t.tempo(0, 400000).meta_text(0, "scale");
    const int notes[] = {57, 59, 60, 62, 64, 65, 67, 69};
    for (int i = 0; i < 8; ++i) {
        t.note_on(i == 0 ? 0 : 48, 0, notes[i]).running(48, notes[i], 0);
        if (i == 4) t.tempo(0, 300000);
    }
    t.end();
    return scale.bytes();
}

// Format 1: a tempo track, chords on two channels, drums, controllers, a
// program change, system exclusive and an unknown chunk's neighbour.
midi::Bytes format1_band() {
    midi::FileBuilder band;
    band.division = 480;
    band.add().tempo(0, 500000).tempo(1920, 600000).end();
    band.add()
        .event(0, {0xC0, 1})
        .event(0, {0xB0, 7, 100})
        .note_on(0, 0, 45)
        .note_on(0, 0, 57)
        .note_on(0, 0, 57)
        .note_off(960, 0, 45)
        .note_off(0, 0, 57)
        .note_off(0, 0, 57)
        .event(0, {0xE0, 0, 64})
        .note_on(0, 1, 76, 90)
        .running(480, 76, 0)
        .end();
    band.add().note_on(0, 9, 36).note_on(240, 9, 38).event(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7}).note_on(240, 9, 42).end();
    return band.bytes();
}

// SMPTE time: 25 frames a second, 40 ticks a frame.
midi::Bytes smpte() {
    midi::FileBuilder smpte;
    smpte.format = 0;
    smpte.division = 0xE728;
    smpte.add().note_on(0, 2, 60).note_on(500, 2, 64).event(0, {0xD2, 30}).note_on(500, 2, 67).end(100);
    return smpte.bytes();
}

// What real files carry and the reader accepts with a warning: padding
// after the last chunk, a track fewer than announced, running status across
// meta and sysex events.
midi::Bytes quirks() {
    midi::FileBuilder quirks;
    quirks.announced_tracks = 3;
    quirks.add().tempo(0, 450000).end();
    quirks.add()
        .note_on(0, 0, 60)
        .meta_text(0, "x")
        .running(10, 64, 90)
        .event(0, {0xF0, 0x01, 0xF7})
        .running(10, 67, 90)
        .event(0, {0xA0, 67, 20})
        .end();
    midi::Bytes padded = quirks.bytes();
    padded.insert(padded.end(), {0, 0, 0, 0});
    return padded;
}

// A tick of twenty notes with unisons, more than can sound, then a note
// past the song clock's reach, which only --cut accepts.
midi::Bytes crowded_long() {
    midi::FileBuilder crowded;
    crowded.format = 0;
    crowded.division = 1;
    midi::TrackBuilder& c = crowded.add();
    c.tempo(0, 1000000);
    for (int n = 0; n < 20; ++n) c.note_on(0, n % 3, 40 + n % 17 * 3);
    c.note_on(200, 0, 72).end();
    return crowded.bytes();
}

// A piece at a real size: the built-in song, 14 KB in a tempo track and
// three note tracks.
midi::Bytes built_in_song() {
    return midi::song_file(tables::times, tables::pitches, tables::event_count, 1, 3).bytes();
}

// 15,000 tracks of one note each whose ticks run backwards, 255 KB: the
// shape whose events a merge track by track took in square time, 2.6 s
// under the fuzzer's sanitizers, past its one-second timeout (140 ms since,
// with every check the fuzzer makes).
midi::Bytes many_tracks_backwards() {
    constexpr int TRACKS = 15000;
    midi::FileBuilder many;
    many.division = 960;
    for (int k = 0; k < TRACKS; ++k) many.add().note_on(static_cast<std::uint32_t>(TRACKS - k), 0, 40 + k % 48).end();
    return many.bytes();
}

// What other players forgive and the reader mends: data bytes with the top
// bit set (velocities of 0xCC and 0xFF, as one editor writes them) and notes
// outside the table after the shift, which render_midi moves by octaves.
midi::Bytes forgiven() {
    midi::FileBuilder file;
    file.format = 0;
    midi::TrackBuilder& t = file.add();
    t.note_on(0, 0, 60, 0xCC).note_on(0, 0, 64, 0xFF).note_off(96, 0, 60).note_off(0, 0, 64);
    t.note_on(0, 1, 2).note_on(0, 1, 127).running(96, 2, 0).running(0, 127, 0).end();
    return file.bytes();
}

// A download that stopped early: the band cut inside its last track's last
// note.
midi::Bytes cut_short() {
    midi::Bytes band = format1_band();
    band.resize(band.size() - 6);
    return band;
}

// Two files one after the other, as one game's song holds.
midi::Bytes appended() {
    midi::Bytes twice = format0_scale();
    const midi::Bytes again = smpte();
    twice.insert(twice.end(), again.begin(), again.end());
    return twice;
}

}  // namespace

int main(int argc, char** argv) {
    return write_fixture_files(argc, argv, "make_seeds",
                               {
                                   {"format0_scale.mid", format0_scale()},
                                   {"format1_band.mid", format1_band()},
                                   {"smpte.mid", smpte()},
                                   {"quirks.mid", quirks()},
                                   {"quirks.rmi", midi::rmid(quirks(), {'I', 'N', 'F'})},
                                   {"crowded_long.mid", crowded_long()},
                                   {"built_in_song.mid", built_in_song()},
                                   // Stored, not compressed: the same bytes from every zlib.
                                   {"built_in_song.mid.gz", gzip(built_in_song(), 0)},
                                   {"many_tracks_backwards.mid", many_tracks_backwards()},
                                   {"forgiven.mid", forgiven()},
                                   {"cut_short.mid", cut_short()},
                                   {"appended.mid", appended()},
                               });
}
