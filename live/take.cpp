/*
 * Writes played messages as a one-track MIDI file, and finds a take's length by reading such a
 * file back through the converter and asking a Player for its samples.
 */
#include "live/take.h"

#include "driver/driver.h"
#include "midi/load.h"

namespace live {

midi::Bytes take_file(const std::vector<Played>& take) {
    midi::FileBuilder file;
    file.format = 0;
    file.division = TAKE_DIVISION;
    midi::TrackBuilder& track = file.add();
    track.tempo(0, std::uint32_t{TAKE_DIVISION} * driver::TICK_MICROSECONDS);
    std::uint32_t now = 0;
    for (const Played& p : take) {
        // The performer plays messages of two data bytes, and program
        // changes of one.
        if (p.message.status >> 4 == 0xC) {
            // Deltas, not ticks, are stored: ticks 0, 5, 5 give 0, 5, 0. The subtraction is
            // unsigned, so a take out of order would wrap to a huge delta.
            track.event(p.tick - now, {p.message.status, p.message.first});
        } else {
            track.event(p.tick - now, {p.message.status, p.message.first, p.message.second});
        }
        now = p.tick;
    }
    track.end();
    return file.bytes();
}

std::uint64_t take_samples(const midi::Bytes& file, const midi::Options& options, const player::Choices& choices,
                           synth::OscillatorBank& bank) {
    // Collected because read_song() asks for them, then dropped.
    std::vector<midi::Warning> warnings;
    midi::ScannedFile parsed;
    midi::Conversion song = midi::read_song(file.data(), file.size(), options, warnings, &parsed);
    const player::Player player(&parsed, song, choices, bank);
    return player.samples();
}

}  // namespace live
