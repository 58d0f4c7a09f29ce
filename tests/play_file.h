// A MIDI file made in memory, played as render_midi plays it: read,
// converted under the player's choices and played by its player, into
// mixes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data/wavetables.h"
#include "midi/convert.h"
#include "midi/reader.h"
#include "midi/writer.h"
#include "player/player.h"
#include "synth/oscillator_bank.h"

struct Played {
    std::vector<double> mix;         // every sample, unscaled
    std::vector<std::string> lines;  // what the player says after the play
    midi::Conversion song;

    static std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * synth::SAMPLE_RATE); }
    // The root mean square of the mix from second `from` to `to`.
    double rms(double from, double to) const {
        double sum = 0.0;
        const std::size_t end = std::min(mix.size(), at(to));
        for (std::size_t i = at(from); i < end; ++i) sum += mix[i] * mix[i];
        return end > at(from) ? std::sqrt(sum / static_cast<double>(end - at(from))) : 0.0;
    }
    // One past the last sample that is not exactly 0; 0 when all are.
    std::size_t sound_end() const {
        std::size_t end = mix.size();
        while (end > 0 && mix[end - 1] == 0.0) --end;
        return end;
    }
};

// Plays `file` under `choices`, as render_midi does.
inline Played play_file(const midi::FileBuilder& file, const player::Choices& choices) {
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    const midi::Bytes bytes = file.bytes();
    midi::ParsedFile parsed = midi::read(bytes.data(), bytes.size());
    Played played;
    played.song = midi::convert(parsed, player::conversion_options_for(midi::Options{}, choices));
    player::Player player(&parsed, played.song, choices, bank);
    player.play([&](const double* block, int count) {
        played.mix.insert(played.mix.end(), block, block + count);
        return true;
    });
    driver::MixBytes bytes_made;
    std::vector<std::uint8_t> unused(played.mix.size());
    bytes_made(played.mix.data(), static_cast<int>(played.mix.size()), unused.data());
    played.lines = player.played_lines(bytes_made);
    return played;
}

inline player::Choices expressive_choices() {
    player::Choices choices;
    choices.expressive = true;
    return choices;
}

inline player::Choices instruments_choices() {
    player::Choices choices;
    choices.expressive = true;
    choices.instruments = true;
    return choices;
}

// A file of one track at a tick a millisecond: 1000 ticks a quarter note at
// 60 a minute.
inline midi::FileBuilder millisecond_file() {
    midi::FileBuilder file;
    file.format = 0;
    file.division = 1000;
    file.add().tempo(0, 1000000);
    return file;
}
