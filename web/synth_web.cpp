// The synthesizer as the web page's worker calls it: the built-in song, or a
// MIDI file converted and played with render_midi's options, a block of bytes
// at a time. Each block is handed to the script as soon as it is made, and
// the play waits there until the script wants the next (the module is built
// with Asyncify), so that nothing holds more than one block of the stream.
// The options, their checks, the playing and every message are render_midi's
// own (player/player.h, midi/messages.h): the page says what the program says,
// in its words. The synthesizer is also played live, on play_live's own
// performer (live/performer.h), its take made as play_live makes it.
//
// One song at a time: prepare it (synth_prepare_built_in or
// synth_prepare_midi), then play it (synth_play), as often as asked.
// Preparing sizes every buffer; playing allocates nothing per sample.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/sample_format.h"
#include "live/options.h"
#include "live/performer.h"
#include "live/ring.h"
#include "live/take.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/reader.h"
#include "player/player.h"
#include "web/piano_roll.h"

// Tells the script that `count` new bytes are ready at the start of the
// output, and waits for its answer: 0 to go on, anything else to stop.
EM_ASYNC_JS(int, synth_bytes_ready, (std::uint32_t count), { return await Module["onBytes"](count); });
// Tells the script that a place was kept at `sample`, just after the bytes
// it was last handed.
EM_JS(void, synth_place_kept, (double sample), { Module["onPlace"](sample); });

namespace {

const char* const PROGRAM = player::RENDER_MIDI;
// The option a live take is played and rendered with, and the take's name.
const char* const EXPRESSIVE = "--expressive";
const char* const TAKE_NAME = "take.mid";

// Bytes handed to the script at a time: about a quarter of a second.
constexpr std::uint32_t HANDED_BYTES = 8192;

synth::OscillatorBank bank;
bool bank_started = false;

// The song played, as the script sees its tables: the built-in one's ticks
// widened to the 32 bits of a MIDI file's.
midi::Conversion converted;
std::unique_ptr<player::Player> file_player;  // of a MIDI file; the built-in song is played as `render` plays it
std::vector<std::uint32_t> built_in_times(tables::times, tables::times + tables::event_count);
driver::LongSong song{built_in_times.data(), tables::pitches, tables::event_count};
std::uint8_t output[HANDED_BYTES];              // the block of bytes handed to the script
std::uint8_t header[driver::WAV_HEADER_BYTES];  // of a WAVE file of the song
bool prepared = false;
// Places a play passes, kept to take a play up again there: a seek back
// plays on from the last one before it rather than from the start. One
// every PLACE_SPACING samples at first; once they hold more than
// MOST_PLACE_BYTES every other one is let go and the spacing doubles.
constexpr std::uint64_t PLACE_SPACING = 5 * synth::SAMPLE_RATE;
constexpr std::size_t MOST_PLACE_BYTES = 4 << 20;
struct Kept {
    std::uint64_t samples = 0;
    driver::MixBytes bytes;                        // the sink's counters there
    std::unique_ptr<player::Player::Place> place;  // a MIDI file's
    driver::Place built_in;                        // the built-in song's
    std::size_t size() const { return sizeof(*this) + (place ? place->bytes() : 0); }
};
std::vector<Kept> kept;  // in order of their samples
std::uint64_t place_spacing = PLACE_SPACING;
std::size_t kept_bytes = 0;
bool keeping = false;  // whether this play keeps places
// The gain of the prepared piece, once a play has found it: --normalize
// finds it by playing the piece once, which a play from the start need not
// repeat.
bool gain_found = false;
double found_gain_db = 0.0;
// Live play: the performer, the message it has just played, handed on
// into the take before the next arrives, and where the last event played
// stands, or -1 for one not played.
std::unique_ptr<live::Performer> performer;
live::Ring<live::Played> just_played(1);
std::vector<live::Played> take_messages;
double last_tick = -1;
double last_sample = -1;
midi::Options live_options;  // the converter's options the take is played, and converted, with
midi::Bytes take_file;       // the live take, as a file, once it has ended
midi::Bytes song_file;       // the built-in song as a MIDI file, once asked for
std::string messages;
std::size_t prepared_messages = 0;  // the length of those of preparing the song
std::string table;                  // the last of the tables handed to the script as JSON

void add_line(const std::string& line) { messages += line + "\n"; }

void start_bank() {
    if (!bank_started) {
        bank.start(tables::wt_attack);
        bank_started = true;
    }
}

// The song prepared: its WAVE header, and the messages said so far kept. On
// the 32-bit song clock its samples fit the header's 32 bits.
void prepare_song() {
    driver::wav_header(static_cast<std::uint32_t>(driver::song_samples(song)), header);
    prepared_messages = messages.size();
    prepared = true;
    gain_found = false;
    kept.clear();
    place_spacing = PLACE_SPACING;
    kept_bytes = 0;
}

// The last place kept at or before `sample`; null for none.
const Kept* place_before(std::uint64_t sample) {
    const auto after = std::upper_bound(kept.begin(), kept.end(), sample,
                                        [](std::uint64_t s, const Kept& k) { return s < k.samples; });
    return after == kept.begin() ? nullptr : &*(after - 1);
}

// Whether a play wants a place kept at `samples`.
bool wants_place(std::uint64_t samples) {
    return keeping && samples >= (kept.empty() ? 0 : kept.back().samples) + place_spacing;
}

// Keeps `place`, letting every other one go while they hold too much.
void keep_place(Kept&& place) {
    kept_bytes += place.size();
    kept.push_back(std::move(place));
    while (kept_bytes > MOST_PLACE_BYTES && kept.size() > 1) {
        std::vector<Kept> fewer;
        kept_bytes = 0;
        for (std::size_t k = 1; k < kept.size(); k += 2) {
            kept_bytes += kept[k].size();
            fewer.push_back(std::move(kept[k]));
        }
        kept = std::move(fewer);
        place_spacing *= 2;
    }
}

// render_midi's command line of `argc` options at `argv` for the file
// `name`, read by its own parser into `options` and `choices`: PROGRAM, the
// options, "--", the name. False, with the program's lines (the problem,
// then the usage), for a bad one.
// For a live play (`live` set), --expressive is added unless given, and
// the options a live play is not played with are refused.
bool read_options(int argc, char** argv, const char* name, midi::Options& options, player::Choices& choices,
                  bool live = false) {
    std::vector<std::string> words{PROGRAM};
    for (int i = 0; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    if (live && std::find(words.begin(), words.end(), EXPRESSIVE) == words.end()) {
        words.emplace_back(EXPRESSIVE);
    }
    words.emplace_back("--");
    words.emplace_back(name);
    std::vector<char*> line;
    for (std::string& word : words) {
        line.push_back(word.data());
    }
    // --wav is taken and changes nothing: the page offers both the raw
    // bytes and the WAVE file. Where the sound goes and what is played
    // (--play, --device, --song, -o, -q) are taken and set aside: the page
    // has buttons of its own for them, and its usage is the program's.
    player::Destination unused;
    const std::vector<midi::OptionSpec> own = player::render_midi_options(choices, unused);
    try {
        options = midi::parse_command_line(static_cast<int>(line.size()), line.data(), own,
                                           player::render_midi_operand())
                      .options;
        player::check_choices(choices, options);
        if (live) {
            live::check_live_options(options, choices);
        }
    } catch (const midi::UsageError& e) {
        for (const std::string& text : midi::usage_error_lines(PROGRAM, e, own, player::render_midi_operand())) {
            add_line(text);
        }
        return false;
    }
    return true;
}

// Hands the script `count` bytes at the start of `output`, and waits until
// it wants more; false when it wants no more of this play.
bool hand_bytes(std::uint32_t count) { return synth_bytes_ready(count) == 0; }

std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// What a gzip-compressed file the script decompressed, with the browser's
// decompressor, came to: the bytes, or the refusal load() would have made.
enum GzipOutcome {
    GZIP_NONE = 0,            // not compressed, or decompressed into the bytes given
    GZIP_DATA_TOO_LARGE = 1,  // more than MAX_FILE_BYTES of compressed bytes
    GZIP_TOO_LARGE = 2,       // more than MAX_FILE_BYTES once decompressed
    GZIP_BROKEN = 3,          // a broken stream, for the reason given
    GZIP_NO_MEMBER = 4,       // bytes after a member that start no other
};

}  // namespace

extern "C" {

// The built-in song, as `render` plays it; the message is its line.
EMSCRIPTEN_KEEPALIVE void synth_prepare_built_in() {
    start_bank();
    file_player.reset();
    song = driver::LongSong{built_in_times.data(), tables::pitches, tables::event_count};
    messages.clear();
    bank.tune(bank.sustainfreq);
    add_line(driver::envelope_line(bank));
    prepare_song();
}

// The built-in song as a Standard MIDI File, the bytes write_song_midi
// writes with its defaults, which render_midi plays to the song's bytes: the
// page plays it so when options are given. Its length is
// synth_song_midi_length().
EMSCRIPTEN_KEEPALIVE const std::uint8_t* synth_song_midi() {
    song_file = midi::song_file(tables::times, tables::pitches, tables::event_count).bytes();
    return song_file.data();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_song_midi_length() { return static_cast<std::uint32_t>(song_file.size()); }

// The MIDI file of `size` bytes at `data`, named `name` in messages, with
// render_midi's options as its command line takes them: `argc` strings at
// `argv`. `gzip` is a GzipOutcome: how the script's decompression of a
// gzip-compressed file went, with the browser's `reason` for a broken
// stream. Returns 0 when it can be played, 1 for a file that cannot be read
// or converted, 2 for a bad option; the messages say what happened.
EMSCRIPTEN_KEEPALIVE int synth_prepare_midi(const std::uint8_t* data, std::size_t size, const char* name, int argc,
                                            char** argv, int gzip, const char* reason) {
    start_bank();
    messages.clear();
    prepared = false;
    file_player.reset();
    song = driver::LongSong{built_in_times.data(), tables::pitches, 0};
    player::Choices choices;
    midi::Options options;
    if (!read_options(argc, argv, name, options, choices)) {
        return 2;
    }
    options = player::conversion_options_for(options, choices);
    midi::ScannedFile parsed;  // valid while `data` lives, as long as the player is made
    const auto take = [&](std::vector<midi::Warning>& warnings) {
        switch (gzip) {
            case GZIP_DATA_TOO_LARGE: throw midi::too_large(midi::MAX_FILE_BYTES, midi::OF_GZIP_DATA);
            case GZIP_TOO_LARGE: throw midi::too_large(midi::MAX_FILE_BYTES, midi::ONCE_DECOMPRESSED);
            case GZIP_BROKEN: throw midi::broken_gzip(reason);
            case GZIP_NO_MEMBER: throw midi::broken_gzip(midi::NO_MEMBER_AFTER_END);
            default: break;
        }
        if (size > midi::MAX_FILE_BYTES) {
            throw midi::too_large(midi::MAX_FILE_BYTES, midi::OF_THE_FILE);
        }
        converted = midi::read_song(data, size, options, warnings, &parsed);
    };
    if (!midi::read_telling(PROGRAM, name, take, add_line)) {
        return 1;
    }
    // The player places the end where the sound ends, before the output is
    // sized.
    file_player = std::make_unique<player::Player>(&parsed, converted, choices, bank);
    add_line(midi::summary_line(PROGRAM, converted));
    song = converted.song();
    prepare_song();
    return 0;
}

// The sample synth_play(from) plays from: the last place kept at or before
// `from`, or the start.
EMSCRIPTEN_KEEPALIVE double synth_play_start(double from) {
    const Kept* start = place_before(static_cast<std::uint64_t>(from));
    return start != nullptr ? static_cast<double>(start->samples) : 0;
}

// Plays the prepared song from synth_play_start(from) on, handing the
// script every HANDED_BYTES bytes and the last ones, each time waiting for
// its answer, the same bytes a play from the start hands on from there. It
// keeps places as it goes, handing on the bytes made before each and then
// saying so (synth_place_kept), if `keep_places` is not 0. Under --normalize the first play plays the
// piece once more before it, to find its gain. Returns the samples clipped
// in the whole stream, or -1 when the script stopped the play (or nothing
// is prepared).
EMSCRIPTEN_KEEPALIVE double synth_play(double from, int keep_places) {
    if (!prepared) {
        return -1;
    }
    keeping = keep_places != 0;
    messages.resize(prepared_messages);
    const Kept* start = place_before(static_cast<std::uint64_t>(from));
    driver::MixBytes bytes;
    if (file_player) {
        if (!gain_found) {
            found_gain_db = file_player->gain_db();
            gain_found = true;
        }
        const std::string chosen = file_player->normalize_line(found_gain_db);
        if (!chosen.empty()) {
            add_line(chosen);
        }
        bytes.gain = driver::gain_factor(found_gain_db);
    }
    if (start != nullptr) {
        bytes = start->bytes;
    }
    std::uint32_t made = 0;
    bool going = true;
    const auto sink = [&](const double* block, int count) {
        for (int k = 0; going && k < count;) {
            const int n = std::min(count - k, static_cast<int>(HANDED_BYTES - made));
            bytes(block + k, n, output + made);
            made += static_cast<std::uint32_t>(n);
            k += n;
            if (made == HANDED_BYTES) {
                going = hand_bytes(made);
                made = 0;
            }
        }
        return going;
    };
    // Hands on what is made, then keeps `place` at `samples`.
    const auto keep = [&](std::uint64_t samples, Kept&& place) {
        if (made > 0) {
            going = going && hand_bytes(made);
            made = 0;
        }
        place.samples = samples;
        place.bytes = bytes;
        keep_place(std::move(place));
        synth_place_kept(static_cast<double>(samples));
    };
    if (file_player) {
        struct Places {
            decltype(keep)& kept_at;
            bool wants(std::uint64_t samples) const { return wants_place(samples); }
            void keep(std::unique_ptr<player::Player::Place> place) {
                const std::uint64_t samples = place->samples();
                Kept here;
                here.place = std::move(place);
                kept_at(samples, std::move(here));
            }
        };
        file_player->play(sink, start != nullptr ? start->place.get() : nullptr, Places{keep});
    } else {
        bank.reset();  // every oscillator silent, as at the start of `render`
        driver::Driver driver(driver::Song{tables::times, tables::pitches, tables::event_count}, bank);
        driver::play_from(driver, bank, start != nullptr ? &start->built_in : nullptr, sink, wants_place,
                          [&](driver::Place&& built_in) {
                              Kept here;
                              here.built_in = built_in;
                              keep(built_in.samples, std::move(here));
                          });
    }
    if (going && made > 0) {
        going = hand_bytes(made);
    }
    if (!going) {
        return -1;
    }
    if (file_player) {
        for (const std::string& text : file_player->played_lines(bytes)) {
            add_line(text);
        }
    }
    return static_cast<double>(bytes.clipped);
}

// Starts playing live, as play_live plays, with render_midi's options as
// synth_prepare_midi takes them (--expressive added unless given). Returns
// 0 when it can, 2 for a bad option or one a live play is not played
// with; the messages say why.
EMSCRIPTEN_KEEPALIVE int synth_live_start(int argc, char** argv) {
    start_bank();
    messages.clear();
    performer.reset();
    take_messages.clear();
    take_file.clear();
    player::Choices choices;
    midi::Options options;
    if (!read_options(argc, argv, TAKE_NAME, options, choices, true)) {
        return 2;
    }
    live_options = player::conversion_options_for(options, choices);
    player::tune(bank, choices);
    performer = std::make_unique<live::Performer>(bank, live_options, driver::gain_factor(choices.gain_db),
                                                  &just_played, nullptr);
    return 0;
}

// A MIDI message played live, `status` and its two data bytes, as if it
// arrived just before the next sample made. Returns what became of it, a
// live::Outcome, or -1 when nothing plays live; synth_live_tick() and
// synth_live_sample() then say where it was played.
EMSCRIPTEN_KEEPALIVE int synth_live_message(int status, int first, int second) {
    if (!performer) {
        return -1;
    }
    const live::Outcome outcome = performer->arrive(
        {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)}, 0);
    last_tick = -1;
    last_sample = -1;
    for (live::Played played; just_played.pop(played);) {
        take_messages.push_back(played);
        last_tick = played.tick;
        last_sample = static_cast<double>(performer->take_start() + std::uint64_t{played.tick} * driver::TICKS_LIMIT);
    }
    return static_cast<int>(outcome);
}

// The take's tick the last message was played at, and the sample of the
// live stream it acts at; -1 when it was not played.
EMSCRIPTEN_KEEPALIVE double synth_live_tick() { return last_tick; }
EMSCRIPTEN_KEEPALIVE double synth_live_sample() { return last_sample; }
// The sample of the live stream the take starts at, once a message has
// been played.
EMSCRIPTEN_KEEPALIVE double synth_live_take_start() {
    return performer ? static_cast<double>(performer->take_start()) : 0;
}

// Makes the next `samples` samples of live play into the output (at most
// HANDED_BYTES): the audio worklet asks for a render quantum at a time.
EMSCRIPTEN_KEEPALIVE void synth_live_make(int samples) {
    if (performer) {
        performer->render(output, std::min(static_cast<std::size_t>(samples), std::size_t{HANDED_BYTES}));
    }
}

// Ends the take: writes it as a file (synth_take_file) and converts that as
// render_midi does, saying its summary line. Returns the samples the take's
// render lasts, or -1 when the take cannot be converted (its line says why).
EMSCRIPTEN_KEEPALIVE double synth_live_end() {
    if (!performer) {
        return -1;
    }
    messages.clear();
    // The keys and pedals still down are let go, as play_live lets go of
    // them at its stop; the stream plays their releases on.
    performer->stop();
    for (live::Played played; just_played.pop(played);) take_messages.push_back(played);
    take_file = live::take_file(take_messages);
    midi::Conversion converted_take;
    const auto convert = [&](std::vector<midi::Warning>& warnings) {
        converted_take = midi::read_song(take_file.data(), take_file.size(), live_options, warnings);
    };
    if (!midi::read_telling(PROGRAM, TAKE_NAME, convert, add_line)) {
        return -1;
    }
    add_line(midi::summary_line(PROGRAM, converted_take));
    return static_cast<double>(driver::song_samples(converted_take.song()));
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* synth_take_file() { return take_file.data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_take_file_length() { return static_cast<std::uint32_t>(take_file.size()); }

// render_midi's options, as its --help shows them, in JSON: [{"flag",
// "value" (empty for a switch), "help", "number"}, ...], where "number"
// says, of an option with a value, which numbers its parser takes:
// "integer" or "decimal", with "signed" if it takes one below 0. They are
// found by offering it -1 and 0.5.
EMSCRIPTEN_KEEPALIVE const char* synth_options() {
    midi::Options options;
    player::Choices choices;
    const std::vector<midi::OptionSpec> specs = midi::option_table(options, player::player_options(choices));
    const auto takes = [](std::size_t k, const char* value) {
        midi::Options tried_options;
        player::Choices tried_choices;
        try {
            midi::option_table(tried_options, player::player_options(tried_choices))[k].take(value);
            return true;
        } catch (const midi::UsageError&) {
            return false;
        }
    };
    table = "[";
    for (std::size_t k = 0; k < specs.size(); ++k) {
        const midi::OptionSpec& spec = specs[k];
        std::string number;
        if (!spec.value.empty()) {
            number = std::string(takes(k, "0.5") ? "decimal" : "integer") + (takes(k, "-1") ? " signed" : "");
        }
        table += (table.size() > 1 ? "," : "") + std::string("{\"flag\":") + json_string(spec.name) +
                 ",\"value\":" + json_string(spec.value) + ",\"help\":" + json_string(spec.help) +
                 ",\"number\":" + json_string(number) + "}";
    }
    table += "]";
    return table.c_str();
}

// How the piano roll is drawn (web/piano_roll.h), in JSON.
EMSCRIPTEN_KEEPALIVE const char* synth_piano_roll() {
    using namespace piano_roll;
    table = "{\"pixelsPerTick\":" + std::to_string(PIXELS_PER_TICK) + ",\"rowHeight\":" + std::to_string(ROW_HEIGHT) +
            ",\"left\":" + std::to_string(LEFT) + ",\"right\":" + std::to_string(RIGHT) +
            ",\"markTicks\":" + std::to_string(MARK_TICKS) + ",\"fontSize\":" + std::to_string(FONT_SIZE) +
            ",\"background\":" + json_string(BACKGROUND) + ",\"octaveLine\":" + json_string(OCTAVE_LINE) +
            ",\"label\":" + json_string(LABEL) + ",\"legend\":" + json_string(LEGEND) + ",\"noteNames\":[";
    for (int i = 0; i < 12; ++i) {
        table += (i > 0 ? "," : "") + json_string(NOTE_NAMES[i]);
    }
    table += "],\"marks\":[";
    for (int i = 0; i < 3; ++i) {
        const MarkStyle& mark = MARKS[i];
        table += (i > 0 ? "," : "") + std::string("{\"fill\":") + json_string(mark.fill) +
                 (mark.stroke != nullptr
                      ? ",\"stroke\":" + json_string(mark.stroke) + ",\"width\":" + std::to_string(mark.stroke_width)
                      : std::string()) +
                 "}";
    }
    table += "]}";
    return table.c_str();
}

EMSCRIPTEN_KEEPALIVE int synth_is_gzip(const std::uint8_t* data, std::size_t size) {
    return midi::is_gzip(data, size) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double synth_max_file_bytes() { return static_cast<double>(midi::MAX_FILE_BYTES); }
EMSCRIPTEN_KEEPALIVE int synth_sample_rate() { return synth::SAMPLE_RATE; }
EMSCRIPTEN_KEEPALIVE const char* synth_messages() { return messages.c_str(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* synth_wav_header() { return header; }
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_wav_header_length() { return driver::WAV_HEADER_BYTES; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* synth_output() { return output; }
EMSCRIPTEN_KEEPALIVE double synth_sample_count() { return static_cast<double>(driver::song_samples(song)); }
EMSCRIPTEN_KEEPALIVE const std::uint32_t* synth_times() { return song.times; }
EMSCRIPTEN_KEEPALIVE const std::uint16_t* synth_pitches() { return song.pitches; }
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_event_count() { return song.event_count; }

}  // extern "C"
