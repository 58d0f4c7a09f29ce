// Writes the MIDI files the browser test plays, made here with the
// project's MIDI writer, into the folder named:
//   odd.mid     notes past the top of the range, percussion, a tempo change:
//               for odd options (--shift 7 --percussion --fold-octaves
//               --tail 999)
//   band.rmi    a piece of five tracks in a RIFF RMID wrapper: tempo map,
//               melody, bass, chords, drums, with program changes,
//               controllers, pitch bends, running status, and running status
//               after a meta event, which is accepted with a warning
//   broken.mid  a track that ends inside a note-on
//   band.rmi.gz band.rmi compressed, in two gzip members one after the
//               other, as render_midi takes it
//   broken.mid.gz  band.rmi compressed, its check of the decompressed
//               bytes wrong
//   huge.mid.gz one byte more than a MIDI file may hold, once decompressed
//   hour.mid    an hour of a note each half second: a long piece, whose
//               play must not take the page's memory with it
//   marathon.mid   14 hours in 4 KiB, a note each 100 s: no more memory
//               than the hour's, and too long for the page to make its files
//
//   write_web_cases DIR
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "midi/load.h"
#include "midi/writer.h"
#include "tests/fixture_files.h"
#include "tests/gzip.h"

namespace {

using midi::Bytes;
using midi::FileBuilder;
using midi::TrackBuilder;

Bytes odd_file() {
    FileBuilder file;
    file.format = 0;
    file.division = 480;
    TrackBuilder& t = file.add();
    t.tempo(0, 600000);
    for (int i = 0; i < 48; ++i) {
        const int note = 96 + (i * 7) % 32;  // up to 127: past the range once shifted by 7
        t.note_on(i == 0 ? 0 : 120, 0, note).note_on(0, 9, 36 + i % 12);
        if (i == 24) t.tempo(0, 350000);
        t.note_on(60, 0, note, 0);
    }
    t.end();
    return file.bytes();
}

Bytes band_file() {
    FileBuilder file;
    file.format = 1;
    file.division = 96;
    TrackBuilder& tempo = file.add();
    tempo.meta_text(0, "band").tempo(0, 500000).event(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8});
    tempo.tempo(96 * 16, 420000).end();

    const int melody[] = {69, 72, 76, 74, 72, 71, 69, 68, 69, 71, 72, 74, 76, 77, 76, 74};
    TrackBuilder& lead = file.add();
    lead.event(0, {0xC0, 73}).event(0, {0xB0, 7, 100});
    for (int bar = 0; bar < 24; ++bar) {
        for (int i = 0; i < 8; ++i) {
            const int note = melody[(bar * 8 + i) % 16] + (bar >= 16 ? 12 : 0);
            lead.note_on(0, 0, note).note_on(40, 0, note, 0);
            if (i == 3) lead.event(0, {0xE0, 0x00, 0x48});  // a bend
            lead.event(8, {0xE0, 0x00, 0x40});
        }
    }
    lead.end();

    TrackBuilder& bass = file.add();
    bass.event(0, {0xC1, 33});
    const int roots[] = {45, 41, 43, 40};
    for (int bar = 0; bar < 24; ++bar) {
        const int root = roots[bar % 4];
        bass.note_on(0, 1, root).running(90, root, 0).note_on(6, 1, root + 7).running(90, root + 7, 0);
        bass.meta_text(0, "x")
            .running(6, root + 12, 90)
            .running(90, root + 12, 0);  // running status after a meta event
        bass.note_on(6, 1, root + 7).running(90, root + 7, 0);
    }
    bass.end();

    TrackBuilder& chords = file.add();
    chords.event(0, {0xC2, 48}).event(0, {0xB2, 64, 127});
    const int thirds[] = {3, 4, 4, 3};
    for (int bar = 0; bar < 24; ++bar) {
        const int root = roots[bar % 4] + 12;
        for (int beat = 0; beat < 4; ++beat) {
            const int delta = beat == 0 ? 0 : 48;
            chords.note_on(delta, 2, root).running(0, root + thirds[bar % 4], 80).running(0, root + 7, 80);
            chords.running(48, root, 0).running(0, root + thirds[bar % 4], 0).running(0, root + 7, 0);
        }
        chords.event(48, {0xD2, 20});  // channel pressure
    }
    chords.end();

    TrackBuilder& drums = file.add();
    for (int step = 0; step < 24 * 8; ++step) {
        drums.note_on(step == 0 ? 0 : 36, 9, step % 4 == 0 ? 36 : 42).note_on(12, 9, 36, 0);
    }
    drums.end();
    return midi::rmid(file.bytes(), Bytes{'I', 'N', 'F', 'O'});
}

Bytes broken_file() {
    FileBuilder file;
    TrackBuilder& t = file.add();
    t.tempo(0, 500000).note_on(0, 0, 60).note_on(96, 0, 60, 0).event(0, {0x90, 64});  // no velocity, no end
    return file.bytes();
}

// A piece with no notes: a text, and its end a second later.
Bytes silent_file() {
    FileBuilder file;
    file.add().meta_text(0, "no notes").end(192);
    return file.bytes();
}

// `hours` of notes, one each `quarters_apart` quarter notes at the tempo
// given, each held a quarter: the C major scale up, and down a little.
Bytes long_file(double hours, std::uint16_t division, std::uint32_t microseconds_per_quarter, int quarters_apart) {
    FileBuilder file;
    file.format = 0;
    file.division = division;
    TrackBuilder& t = file.add();
    t.tempo(0, microseconds_per_quarter);
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72, 67, 64};
    const double quarter_seconds = microseconds_per_quarter / 1e6;
    const auto notes = static_cast<int>(hours * 3600.0 / (quarter_seconds * quarters_apart));
    for (int i = 0; i < notes; ++i) {
        const int note = scale[i % 10];
        t.note_on(i == 0 ? 0 : static_cast<std::uint32_t>(division * (quarters_apart - 1)), 0, note)
            .note_on(division, 0, note, 0);
    }
    t.end();
    return file.bytes();
}

// `bytes` as two gzip members, its halves compressed one after the other.
Bytes two_members(const Bytes& bytes) {
    const auto half = bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2);
    Bytes stream = gzip(Bytes(bytes.begin(), half), 9);
    const Bytes second = gzip(Bytes(half, bytes.end()), 9);
    stream.insert(stream.end(), second.begin(), second.end());
    return stream;
}

// A gzip stream of `bytes` whose trailer's CRC-32 is wrong.
Bytes wrong_check(const Bytes& bytes) {
    Bytes stream = gzip(bytes, 9);
    stream[stream.size() - 8] ^= 0x01;
    return stream;
}

}  // namespace

int main(int argc, char** argv) {
    const Bytes band = band_file();
    return write_fixture_files(argc, argv, "write_web_cases",
                               {
                                   {"odd.mid", odd_file()},
                                   {"band.rmi", band},
                                   {"broken.mid", broken_file()},
                                   {"silent.mid", silent_file()},
                                   {"band.rmi.gz", two_members(band)},
                                   {"broken.mid.gz", wrong_check(band)},
                                   {"huge.mid.gz", gzip(Bytes(midi::MAX_FILE_BYTES + 1, 0), 9)},
                                   {"hour.mid", long_file(1.0, 96, 250000, 2)},
                                   {"marathon.mid", long_file(14.0, 1, 16666666, 6)},
                               });
}
