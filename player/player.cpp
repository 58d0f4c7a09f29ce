/*
 * Turns the playing options into a converted piece ready to be played, and into the lines that
 * report on it. Option handlers store into Choices and Destination, and the two check functions
 * need those structs complete, since they compare fields set by different options. Making a Player
 * tunes the caller's bank and, under --expressive, also builds the cues and plays them once to
 * find the end, which changes the caller's Conversion. Each play() in the header then leaves its
 * counters in the Player, so the report lines have to be asked for after a play.
 */
#include "player/player.h"

#include <algorithm>
#include <cstdio>

#include "driver/sample_format.h"
#include "synth/tuning.h"

namespace player {

using midi::decimal_value;
using midi::integer_value;
using midi::OptionSpec;
using midi::plural;
using midi::UsageError;

// The handlers keep a reference to `c`, so it must outlive the returned vector and stay where it
// is until the command line has been read.
std::vector<OptionSpec> player_options(Choices& c) {
    // The handler captures this by value, because the local is gone by the time --gain is parsed.
    // The accepted range is symmetric, from -most to most.
    const double most = driver::MAX_GAIN_DB;
    return {
        {"--wav", "", "write a WAVE file: a 44-byte header, then the same bytes",
         [&c](const std::string&) { c.format = driver::OutputFormat::wav; }},
        {"--gain", "DB", "scale the mix by DB decibels before the byte format (0 changes no byte)",
         [&c, most](const std::string& v) {
             // Kept apart from the value because 0 is both the default and a gain that may be
             // given: `--gain 0 --normalize` still has to be refused.
             c.gain_given = true;
             c.gain_db = decimal_value("--gain", v, -most, most, "decibels");
         }},
        {"--normalize", "", "take the largest gain, in hundredths of a dB, at which no sample clips",
         [&c](const std::string&) { c.normalize = true; }},
        {"--expressive", "",
         "play as written: note-offs, velocities, volume, the pedal, pitch bends; a free voice first",
         [&c](const std::string&) { c.expressive = true; }},
        {"--instruments", "",
         "play each program's General MIDI family and channel 10 on a drum kit (implies --expressive)",
         [&c](const std::string&) {
             // Both flags are set here, so code that tests only `expressive` also covers
             // --instruments, and `--instruments --voices 8` passes check_choices().
             c.instruments = true;
             c.expressive = true;
         }},
        {"--voices", "N",
         "the voices of --expressive, 1 to " + std::to_string(synth::MAX_VOICES) + " (default " +
             std::to_string(synth::OSC_COUNT) + ")",
         [&c](const std::string& v) { c.voices = integer_value("--voices", v, 1, synth::MAX_VOICES); }},
        {"--in-tune", "", "sound every note at its written pitch (A = 440 Hz), not 39.1 cents sharp",
         [&c](const std::string&) { c.in_tune = true; }},
    };
}

// Run this after the whole command line is read: a handler sees only its own option, and the
// options may come in either order.
void check_choices(const Choices& c, const midi::Options& options) {
    if (c.gain_given && c.normalize) {
        throw UsageError("--gain and --normalize both set the gain: give one of them");
    }
    // 0 can stand for "not given" because the option's own range starts at 1.
    if (c.voices != 0 && !c.expressive) {
        throw UsageError("--voices sets the voices of --expressive: add --expressive, or leave --voices out");
    }
    if (c.instruments && options.keep_percussion) {
        throw UsageError(
            "--percussion plays channel 10 as pitched notes and --instruments on the drum kit: give one of them");
    }
}

namespace {

#if RENDER_HAVE_ALSA
const char* const PLAY_HELP = "play on the sound card (ALSA's default device) in place of standard output";
#else
const char* const PLAY_HELP = "play on the sound card: not built here (configure with libasound2-dev installed)";
#endif

}  // namespace

midi::Operand render_midi_operand() {
    midi::Operand operand;
    operand.shown = midi::FILES;
    operand.several = true;
    operand.instead = "--song";
    return operand;
}

// The handlers refer to both `choices` and `d`, so both must outlive the list. The order of the
// inserts is the order of the options in the result.
std::vector<OptionSpec> render_midi_options(Choices& choices, Destination& d) {
    std::vector<OptionSpec> own = player_options(choices);
    const std::vector<OptionSpec> where = {
        {"--play", "", PLAY_HELP, [&d](const std::string&) { d.play = true; }},
        {"--device", "NAME", "the ALSA device --play plays on (aplay -L lists them)",
         [&d](const std::string& v) { d.device = v; }},
        {"--song", "", "play the built-in song, as render does, in place of the files",
         [&d](const std::string&) { d.song = true; }},
    };
    own.insert(own.end(), where.begin(), where.end());
    const std::vector<OptionSpec> writing = midi::output_options(d.write);
    own.insert(own.end(), writing.begin(), writing.end());
    return own;
}

void check_destination(const Destination& d, const Choices& choices) {
#if !RENDER_HAVE_ALSA
    // Comes before the other tests, so a build without ALSA reports that --play is missing rather
    // than a conflict between --play and another option.
    if (d.play) {
        throw UsageError("--play is not built into this render_midi: install libasound2-dev, configure and "
                         "build again, or pipe the bytes into a player");
    }
#endif
    if (d.play && choices.format == driver::OutputFormat::wav) {
        throw UsageError("--wav writes a file, --play plays the bytes: give one of them");
    }
    if (d.play && !d.write.output.empty()) {
        throw UsageError("--output writes a file, --play plays the bytes: give one of them");
    }
    // An empty name counts as no --device at all, as an empty output name above counts as no
    // --output.
    if (!d.device.empty() && !d.play) {
        throw UsageError("--device names the sound card of --play: add --play, or leave --device out");
    }
}

// `options` is a copy, so the caller's own options stay as they were. What the user set in them is
// kept, apart from the fields assigned here.
midi::Options conversion_options_for(midi::Options options, const Choices& choices) {
    options.long_clock = true;
    options.silence_without_notes = true;
    options.drums_offered = true;
    if (choices.expressive) {
        options.expression = EXPRESSIVE_NOTES;
        // Replaces the 0 of "not given" with the real default, so the conversion is given a usable
        // number of voices.
        options.voices = choices.voices != 0 ? choices.voices : synth::OSC_COUNT;
    }
    if (choices.instruments) {
        options.programs = true;
        options.drums = true;
    }
    return options;
}

void tune(synth::OscillatorBank& bank, const Choices& choices) {
    bank.tune(choices.in_tune ? synth::IN_TUNE_WAVETABLE_FREQUENCY : bank.sustainfreq);
}

std::string gain_text(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", db);
    // A small negative gain rounds to a negative zero: -0.004 prints as "-0.00" and is returned as
    // "0.00", while -0.006 stays "-0.01".
    return std::string(text) == "-0.00" ? "0.00" : text;
}

// Shared by the two public constructors, which delegate here first. Tuning comes before the
// instruments because they are made from the bank's pitch table. Without --instruments the pointer
// stays null, and the voices are handed that null.
Player::Player(midi::Conversion& song, const Choices& choices, synth::OscillatorBank& bank)
    : song_(song), choices_(choices), bank_(bank) {
    tune(bank_, choices);
    if (choices.instruments) {
        instruments_ = std::make_unique<synth::InstrumentSet>(bank_.pitch_table);
    }
}

Player::Player(const midi::ParsedFile* file, midi::Conversion& song, const Choices& choices,
               synth::OscillatorBank& bank)
    : Player(song, choices, bank) {
    // `file` is dereferenced only inside this branch, so it may be null without --expressive. The
    // cues must exist before settle_end(), which plays them and moves their end.
    if (choices.expressive) {
        cues_ = make_cues(*file, song);
        settle_end();
    }
}

Player::Player(const midi::ScannedFile* file, midi::Conversion& song, const Choices& choices,
               synth::OscillatorBank& bank)
    : Player(song, choices, bank) {
    if (choices.expressive) {
        cues_ = make_cues(*file, song);
        settle_end();
    }
}

void Player::settle_end() {
    // A separate bank takes the trial play, set up with the same arguments as the one play()
    // makes, so that both sound alike and bank_ is left alone.
    synth::ExpressiveBank voices(bank_.pitch_table, bank_.instrument(), song_.voices, bank_.wavetable_frequency,
                                 instruments_.get());
    // Wanted only for the highest and lowest mix it records; the bytes it makes go to `unused`.
    driver::MixBytes range;
    std::uint8_t unused[driver::BLOCK_SAMPLES];
    const auto extremes = [&](const double* block, int count) {
        range(block, count, unused);
        return true;
    };
    // The limit is in samples: the last tick times the samples of one tick. Widening first keeps
    // the product from wrapping at 32 bits.
    const std::uint64_t limit = std::uint64_t{song_.last_tick} * driver::TICKS_LIMIT;
    // Under --normalize the mixes are made, for the gain; otherwise the
    // voices only move on.
    const std::uint64_t sound_end = play_to_silence(cues_, voices, limit, choices_.normalize ? &extremes : nullptr);
    // Rounds up to whole ticks so that the last partial tick is not cut: a sound ending one sample
    // past a tick's worth, at TICKS_LIMIT + 1, gives 2, and one ending exactly at TICKS_LIMIT
    // gives 1.
    const auto heard = static_cast<std::uint32_t>((sound_end + driver::TICKS_LIMIT - 1) / driver::TICKS_LIMIT);
    // The end only ever moves later, and the sound can push it no further than last_tick. With the
    // marker at 1000, sound heard to 1200 gives 1200 and sound heard to 900 leaves 1000.
    const std::uint32_t end = std::max(song_.times.back(), std::min(heard, song_.last_tick));
    // The cues, the song's end marker and its length in seconds must change together, since plays
    // follow the cues while samples() is computed from the song.
    end_cues_at(cues_, end);
    song_.times.back() = end;
    song_.seconds = driver::song_seconds(end);
    // These describe the piece only under --normalize, as no mix reaches `extremes` otherwise;
    // gain_db() reads them only in that case.
    highest_ = range.highest;
    lowest_ = range.lowest;
}

double Player::gain_db() {
    if (!choices_.normalize) {
        return choices_.gain_db;
    }
    if (choices_.expressive) {
        // The trial play in settle_end() already met every mix, so no second play is needed.
        return driver::clip_free_gain_db(highest_, lowest_);
    }
    driver::MixBytes range;
    std::uint8_t unused[driver::BLOCK_SAMPLES];
    // Plays the whole piece on bank_ at each call, and overwrites stolen_ as any such play does.
    // The sink never refuses a block, so the extremes cover the piece to its end.
    play([&](const double* block, int count) {
        range(block, count, unused);
        return true;
    });
    return driver::clip_free_gain_db(range.highest, range.lowest);
}

// Takes the gain as an argument because working it out again could mean another full play.
std::string Player::normalize_line(double gain_db) const {
    if (!choices_.normalize) {
        return "";
    }
    return std::string(RENDER_MIDI) + ": --normalize chose --gain " + gain_text(gain_db) +
           " dB, the largest at which no sample clips";
}

std::vector<std::string> Player::played_lines(const driver::MixBytes& bytes) const {
    std::vector<std::string> lines;
    const std::string program = std::string(RENDER_MIDI) + ": ";
    // This line appears even when its counts are zero, whereas without --expressive silence means
    // that no note was cut off.
    if (choices_.expressive) {
        lines.push_back(
            program + "--expressive: " + plural(song_.voices, "voice", "voices") + ", at most " +
            std::to_string(counts_.peak_voices) + " sounding; " + plural(counts_.stolen_sounding, "note", "notes") +
            " stolen while sounding, " + plural(counts_.stolen_releasing, "release", "releases") + " cut short; " +
            plural(counts_.releases, "note-off", "note-offs") + " released, " + std::to_string(counts_.pedal_held) +
            " held by the pedal; " + plural(counts_.bends, "pitch bend", "pitch bends") + " followed" +
            (counts_.mix_changes > 0
                 ? "; " + plural(counts_.mix_changes, "volume or expression change", "volume or expression changes") +
                       " followed"
                 : std::string()));
        if (choices_.instruments) {
            lines.push_back(program + instruments_line(counts_));
        }
    } else if (stolen_ > 0) {
        lines.push_back(program + plural(stolen_, "note took", "notes took") +
                        " the oscillator of a note still sounding (--expressive takes a free one first)");
    }
    if (bytes.clipped > 0) {
        lines.push_back(program + plural(bytes.clipped, "sample", "samples") + " clipped: --gain " +
                        gain_text(driver::clip_free_gain_db(bytes.highest, bytes.lowest)) +
                        " (or --normalize) would have avoided it");
    }
    return lines;
}

namespace {

// Bit n sits in word n / 64 at position n % 64: for n = 70 that is word 1, bit 6. The array must
// have a word for every n asked about.
bool heard(const std::uint64_t* bits, int n) { return (bits[n / 64] >> (n % 64) & 1) != 0; }

// "programs 0 1 5", "key 36": the numbers from 0 to `count` - 1 heard that
// `belongs` keeps, after `one` or `many`.
template <class Belongs>
std::string numbers(const char* one, const char* many, const std::uint64_t* bits, int count, Belongs&& belongs) {
    std::string text;
    int found = 0;
    for (int n = 0; n < count; ++n) {
        if (heard(bits, n) && belongs(n)) {
            text += " " + std::to_string(n);
            ++found;
        }
    }
    // Zero matches take the plural word with no number after it.
    return (found == 1 ? one : many) + text;
}

// "3 notes on 2 instruments: piano 2 (programs 0 1), strings 1 (program
// 40)": the total of counts[0..parts), in `unit` or `units`, and the parts
// that have any, named by `name_of` with their count and `numbers_of`.
template <class Name, class Numbers>
std::string tally(const std::uint64_t* counts, int parts, const char* unit, const char* units, const char* part,
                  const char* part_plural, Name&& name_of, Numbers&& numbers_of) {
    std::uint64_t total = 0;
    std::string list;
    std::size_t used = 0;
    for (int i = 0; i < parts; ++i) {
        // Parts without a count are skipped before they are named, so neither callback runs for
        // them. If every part is zero, the line ends after the totals, without a colon.
        if (counts[i] == 0) continue;
        total += counts[i];
        ++used;
        list += (list.empty() ? "" : ", ") + std::string(name_of(i)) + " " + std::to_string(counts[i]) + " (" +
                numbers_of(i) + ")";
    }
    return plural(total, unit, units) + " on " + plural(used, part, part_plural) + (list.empty() ? "" : ": " + list);
}

}  // namespace

std::string instruments_line(const synth::ExpressiveCounts& counts) {
    const auto family_name = [](int f) { return synth::FAMILY_MODELS[f].name; };
    // A program is listed under the family that family_of() gives it, so the single set of heard
    // programs is split among the families without a set for each.
    const auto family_programs = [&](int f) {
        return numbers("program", "programs", counts.programs_heard, synth::PROGRAMS,
                       [f](int p) { return synth::family_of(p) == f; });
    };
    const auto voice_name = [](int d) { return synth::DRUM_MODELS[d].name; };
    const auto voice_keys = [&](int d) {
        return numbers("key", "keys", counts.drum_keys_heard, 128,
                       [d](int k) { return static_cast<int>(synth::drum_key(k).voice) == d; });
    };
    std::string line = "--instruments: " +
                       tally(counts.family_notes, synth::FAMILIES, "note", "notes", "instrument", "instruments",
                             family_name, family_programs) +
                       "; " +
                       tally(counts.drum_hits, synth::DRUM_VOICES, "drum hit", "drum hits", "voice", "voices",
                             voice_name, voice_keys);
    // A key counts as outside the kit when kit_key() maps it to a different key. The list is drawn
    // from the same heard keys as the voices' lists above.
    if (counts.keys_outside_kit > 0) {
        line += "; " + plural(counts.keys_outside_kit, "hit", "hits") + " outside the kit (" +
                numbers("key", "keys", counts.drum_keys_heard, 128, [](int k) { return synth::kit_key(k) != k; }) +
                ") played as the nearest key's";
    }
    if (counts.chokes > 0) {
        line += "; " + plural(counts.chokes, "open hi-hat", "open hi-hats") + " choked";
    }
    return line;
}

}  // namespace player
