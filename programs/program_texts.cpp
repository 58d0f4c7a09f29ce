/*
 * Builds the wording of each program's help and manual as plain data: a midi::ProgramText with
 * purpose, paragraphs, options, environment and exit statuses. Each text function fills a new
 * object and returns it by value, so callers share nothing and may ask in any order. Option lists
 * are not written out here: they come from the same table builders the command lines are parsed
 * with, run over throwaway locals and then passed through shown(). Phrases that several programs
 * need word for word are constants at the top, and installed_programs() gathers all the texts into
 * one list.
 */
#include "programs/program_texts.h"

#include <string>

#include "live/options.h"
#include "player/player.h"
#include "synth/sustain_paths.h"
#include "synth/tuning.h"

namespace {

// The options as the texts show them: what they store is of no use there,
// and the storage they were made with is gone.
std::vector<midi::OptionSpec> shown(std::vector<midi::OptionSpec> options) {
    // Each `take` may still refer to the calling function's local choices, which die when that
    // function returns. With it cleared, the table serves for display only; a program parses with
    // a table of its own, as play_live's run() does with `own`.
    for (midi::OptionSpec& spec : options) spec.take = nullptr;
    // The parameter is the function's own copy, so returning it moves the specs out and leaves no
    // tie to the caller's table.
    return options;
}

// These three strings are built at program start, top to bottom, and the next two contain RATE, so
// it has to stay first. For the same reason no other file's static initializer should call the
// text functions: the strings might not be built yet. SAMPLE_RATE has to be an integer, since
// std::to_string would give a floating-point value six decimals, and aplay's -r is shown with this
// text.
const std::string RATE = std::to_string(synth::SAMPLE_RATE);
const std::string RAW_FORMAT = "raw unsigned 8-bit mono samples, " + RATE + " a second, no header";
const std::string PLAYER = "aplay -q -t raw -f U8 -r " + RATE + " -c 1";

// RENDER_MATH=scalar|sse4|..., every path this build knows, from the paths' table.
std::string math_setting() {
    // The trailing "=" also tells the loop below that no path has been added yet.
    std::string setting = std::string(synth::MATH_PATH_VARIABLE) + "=";
    for (const synth::MathPath path : synth::math_paths()) {
        // Puts "|" before every name but the first by looking at the last character:
        // "RENDER_MATH=" becomes "RENDER_MATH=scalar", which no longer ends in "=", so the next
        // step gives "RENDER_MATH=scalar|sse4". This holds as long as no path name is empty or
        // ends in "=".
        setting += std::string(setting.back() == '=' ? "" : "|") + synth::path_name(path);
    }
    return setting;
}

// Being a function, it reads the table of paths when a text is asked for, not during static
// initialization, when another file's table might not be ready.
midi::Entry render_math() {
    return {math_setting(), "forces the path of the sustain stage's exp and sin; unset, the widest the CPU "
                            "offers is taken. Every path writes the same bytes."};
}
// For the programs that choose a math path; prepare_output() returns the same 2 for a bad path as
// for a bad line. The two converters between MIDI and song tables list a shorter entry of their
// own, as they list no RENDER_MATH either.
const midi::Entry BAD_LINE = {"2", "a bad command line, or a RENDER_MATH naming no path this machine offers"};
// N is the signal's number, so SIGHUP gives 129, SIGINT 130 and SIGTERM 143.
const midi::Entry SIGNALLED = {"128+N",
                               "signal N stopped it (SIGHUP 1, SIGINT 2, SIGTERM 15), at any stage, after a line "
                               "saying what was stopped and how much was written"};
// 141 is the shell's 128 plus 13, the number of SIGPIPE. It belongs only in the texts of programs
// that can write their result to standard output.
const midi::Entry CLOSED_PIPE = {"141", "in the shell, when a reader closed the pipe early: SIGPIPE ends it as it ends "
                                        "any filter, with no line; were SIGPIPE ignored, the write fails, with exit "
                                        "status 1"};
// Worded to follow a verb, "Plays" or "Converts". It is a plain pointer, so a sentence that joins
// it to a literal has to begin with a std::string: two char pointers cannot be added.
const char* const MIDI_FILES =
    "a Standard MIDI File (format 0 or 1; bare, in an RMID wrapper, or gzip-compressed under any name, as Debian "
    "ships them in /usr/share/doc)";

}  // namespace

midi::ProgramText render_text() {
    midi::ProgramText text;
    text.name = "render";
    text.purpose = "play the built-in song on the 16-oscillator wavetable synthesizer";
    text.about = {
        "Plays the built-in song, a Toccatina in C major, on a small wavetable synthesizer and writes it to "
        "standard output as " +
            RAW_FORMAT +
            ". Every note begins with a sampled 8-bit attack and continues, at the same phase, as a sine that "
            "decays over 1.5 seconds; sixteen oscillators are taken strictly in turn.",
        "It ignores its arguments, and writes nothing onto a terminal: redirect it to a file (render > song.raw) or "
        "into a player (render | " +
            PLAYER + ").",
    };
    // The length is fixed wording, not computed: at one byte a sample, 4,063,920 bytes / 31,250 a
    // second = 130.0 s. A change of song or rate has to be carried over here by hand.
    text.after = {
        "Standard output: the song, one byte a sample, 128 for silence, 1 to 255 (never 0); 4,063,920 bytes, "
        "130 s. Standard error: one line, sizeof_envelope_table : 46875.000000, before the first byte.",
    };
    text.environment = {render_math()};
    text.exit_status = {
        {"0", "every byte was written"},
        {"1", "a write failed (with the system's reason), or standard output is a terminal"},
        BAD_LINE,
        CLOSED_PIPE,
    };
    text.see_also = {"render_midi(1)", "midi_to_song(1)", "write_song_midi(1)", "aplay(1)", "sox(1)"};
    // An emptied operand shows none in the usage; midi_to_song's text, by contrast, keeps the
    // default one. takes_arguments is turned off here alone: play_live also clears its operand but
    // still has options.
    text.operand.shown.clear();
    text.takes_arguments = false;
    return text;
}

midi::ProgramText render_midi_text() {
    midi::Options options;
    player::Choices choices;
    player::Destination destination;
    midi::ProgramText text;
    text.name = player::RENDER_MIDI;
    text.purpose = "play Standard MIDI Files on the 16-oscillator wavetable synthesizer";
    text.operand = player::render_midi_operand();
    // The converter's options and the player's in one table. The three locals above exist only
    // because the builders need somewhere for the options to store to; nothing is ever parsed into
    // them.
    text.options = shown(midi::option_table(options, player::render_midi_options(choices, destination)));
    text.about = {
        std::string("Plays ") + MIDI_FILES + " on the synthesizer of render and writes it to standard output, or to " +
            "the file --output names: " + RAW_FORMAT +
            ", or with --wav a WAVE file of the same bytes; or, with --play, plays the same bytes on the sound card "
            "through ALSA. \"-\" reads standard input; --song plays the built-in song in place of the files, as "
            "its MIDI file, so that with no other option the bytes are render's.",
        "With none of --gain, --normalize, --expressive, --instruments and --in-tune, the synthesizer plays as it "
        "is built in: every note rings until it decays or its oscillator is taken, at one loudness, 39.1 cents "
        "sharp. A piece of any length plays whole, up to 38.2 hours, and one with no notes at all as silence; --cut "
        "still stops it at 172 s. Under --expressive it ends once its last sound has.",
        "Several files play one after another, each as it would alone, into one stream: raw, their bytes one "
        "after the other; with --wav, one header for them all; with --play, in turn on the sound card. Every file "
        "is read and converted before the first byte is written, and one that cannot be played stops the run with "
        "nothing written.",
    };
    text.after = {
        "Standard error: each file's warnings, a summary of what was played and dropped, what each choice did, "
        "and the number of clipped samples with the --gain that would have avoided them; of several files, each "
        "file's lines name it. -q leaves only the warnings and errors. When standard error is a terminal, a line "
        "tells the progress of a write that lasts more than a few seconds, and of a play on the sound card.",
        "A write stopped by a signal or a failure says how many samples were written; a WAVE file's header is then "
        "rewritten to match, where the output allows it. --output writes as the shell's > would: a file is "
        "written under a temporary name beside it and renamed into place once whole (stopped early, the "
        "temporary file is removed and the old one left as it was), a device or FIFO is written through, and a "
        "directory or an input file is refused.",
    };
    text.environment = {render_math()};
    text.exit_status = {
        {"0", "every byte was written, or played"},
        {"1", "a file cannot be read or played, a write failed (with the system's reason), standard output is a "
              "terminal, --play finds no sound device, or memory ran out"},
        BAD_LINE,
        SIGNALLED,
        CLOSED_PIPE,
    };
    text.see_also = {"render(1)", "midi_to_song(1)", "write_song_midi(1)", "play_live(1)", "aplay(1)", "sox(1)"};
    return text;
}

midi::ProgramText midi_to_song_text() {
    midi::Options options;
    midi::OutputChoices output;
    midi::ProgramText text;
    text.name = "midi_to_song";
    text.purpose = "convert a Standard MIDI File into the song tables of render";
    // The same converter options as render_midi, joined here with those for the output file in
    // place of the player's.
    text.options = shown(midi::option_table(options, midi::output_options(output)));
    text.about = {
        std::string("Converts ") + MIDI_FILES +
            " into the C++ source of the song tables, for building render with it in place of the built-in song "
            "(cmake -DSONG_MIDI=piece.mid). \"-\" reads standard input.",
        "Every note-on becomes an event at the song tick nearest its time, moved by --shift semitones; channel "
        "10, percussion, is dropped unless --percussion is given. A note that falls outside the pitch table is "
        "refused unless --fold-octaves moves it by octaves, and a piece longer than the song tables' 172 s "
        "unless --cut stops it there. Of a tick with more than 16 notes, 16 are kept.",
    };
    text.after = {
        "The source goes to standard output, or to --output FILE, once the whole conversion has succeeded. A file "
        "is written as the shell's > would: under a temporary name beside it, renamed into place once whole with "
        "the old file's mode, owner and group (where those cannot be given, it is written in place); a device or "
        "FIFO is written through, and a directory or the input file refused. Standard error: the file's warnings "
        "and a summary of what was converted and dropped; -q leaves only the warnings and errors.",
    };
    text.exit_status = {
        {"0", "the source was written whole"},
        {"1", "the file cannot be read or converted, the output cannot be written, or memory ran out"},
        {"2", "a bad command line"},
        SIGNALLED,
        CLOSED_PIPE,
    };
    text.see_also = {"render(1)", "render_midi(1)", "write_song_midi(1)"};
    return text;
}

midi::ProgramText write_song_midi_text() {
    midi::ProgramText text;
    text.name = "write_song_midi";
    text.purpose = "write the built-in song of render as a Standard MIDI File";
    text.operand.shown = "OUT.mid [FORMAT [NOTE_TRACKS]]";
    text.about = {
        "Writes the built-in song to OUT.mid as a Standard MIDI File that midi_to_song and render_midi convert "
        "back to the same tables: one file tick a song tick, each note let go 30 ticks later.",
    };
    // This program has positional arguments and no option table, so they are described by hand, in
    // the order of the usage line; its nested brackets mean NOTE_TRACKS can be given only after
    // FORMAT. The upper limit is taken from MAX_NOTE_TRACKS and follows it.
    text.arguments = {
        {"OUT.mid",
         "the file to write, as the shell's > would: under a temporary name beside it, renamed into place once "
         "whole"},
        {"FORMAT", "0: one track holds everything; 1 (the default): a tempo track, then the notes"},
        {"NOTE_TRACKS", "with FORMAT 1, the number of tracks the notes are dealt over in turn, 1 to " +
                            std::to_string(MAX_NOTE_TRACKS) + " (default 1)"},
    };
    // CLOSED_PIPE is left out because the result goes to a named file, not down a pipe.
    text.exit_status = {
        {"0", "the file was written"},
        {"1", "it could not be, with the system's reason, or memory ran out; nothing is left of it"},
        {"2", "a bad command line"},
        SIGNALLED,
    };
    text.see_also = {"render(1)", "render_midi(1)", "midi_to_song(1)"};
    return text;
}

#if RENDER_HAVE_PLAY_LIVE
// Compiled under the same condition as its entry in installed_programs(); the two guards have to
// change together.
midi::ProgramText play_live_text() {
    midi::Options options;
    player::Choices choices;
    live::LiveChoices live;
    midi::ProgramText text;
    text.name = "play_live";
    text.purpose = "play the synthesizer as an instrument, from a MIDI keyboard, through ALSA or JACK";
    text.operand.shown.clear();
    // run() builds its parsing table with the same play_live_options(), so an option added there
    // appears in this text without an edit here.
    text.options = shown(midi::option_table(options, live::play_live_options(choices, live)));
    text.about = {
        "Plays what arrives on a MIDI input, as it arrives, on the synthesizer of render_midi --expressive, to the "
        "sound card through ALSA (its default device, or --device), or to a JACK server (--jack).",
        "MIDI comes from an ALSA sequencer port of its own, which a keyboard connects to (aconnect, or --connect), "
        "and under --jack from its JACK MIDI port too (qjackctl or jack_connect connect it). --list shows the "
        "sources there are to connect.",
    };
    // The times are typed in: 82 samples / 31,250 = 2.6 ms for a tick and 256 / 31,250 = 8.2 ms
    // for a block.
    text.after = {
        "A message sounds at the first tick boundary (2.6 ms) at least one block (8.2 ms) after it arrived, plus "
        "ALSA's buffer or JACK's latency; the lines at the start say how much.",
        "--record saves the take as a MIDI file that render_midi --expressive, with the same options, plays to "
        "the very samples played, which --record-audio writes. SIGHUP, SIGINT (Ctrl-C) or SIGTERM ends the play "
        "and writes the take; the keys and pedals still down are let go there, in the sound and in the take.",
    };
    text.environment = {render_math()};
    // SIGNALLED is absent on purpose of meaning: a signal is the ordinary way to end a live play,
    // so it leads to 0 and not to 128+N.
    text.exit_status = {
        {"0", "a signal ended the play, and the take, if asked for, was written"},
        {"1", "no input or output can be opened, the sound stopped with an error, the take cannot be written, or "
              "memory ran out"},
        BAD_LINE,
    };
    text.see_also = {"render_midi(1)", "aconnect(1)", "aplay(1)", "jackd(1)"};
    return text;
}
#endif

// Builds every text anew on each call, so a caller that needs the list more than once should keep
// it. A program added to this file reaches users of the list only when it is named here too.
std::vector<midi::ProgramText> installed_programs() {
    return {
        render_text(), render_midi_text(), midi_to_song_text(), write_song_midi_text(),
#if RENDER_HAVE_PLAY_LIVE
            play_live_text(),
#endif
    };
}
