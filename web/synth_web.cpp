// The synthesizer as the web page's worker calls it: the built-in song, or a
// MIDI file converted and played with render_midi's options, into one buffer
// of bytes. Every block of bytes is handed to the script as soon as it is
// made, while the rest is still being played. The options, their checks, the
// playing and every message are render_midi's own (player/player.h,
// midi/messages.h): the page says what the program says, in its words.
//
// One song at a time: prepare it (synth_prepare_built_in or
// synth_prepare_midi), then play it (synth_play). Preparing sizes every
// buffer; playing allocates nothing per sample.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/messages.h"
#include "midi/reader.h"
#include "player/player.h"
#include "web/piano_roll.h"

namespace {

const char* const PROGRAM = player::RENDER_MIDI;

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
std::vector<std::uint8_t> output;
std::uint8_t header[driver::WAV_HEADER_BYTES];  // of a WAVE file of the output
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

// Sizes the output for the song; false, with its line, when this page
// cannot hold it.
bool size_output(const std::string& name) {
    const std::uint64_t samples = driver::song_samples(song);
    bool held = samples <= output.max_size();
    if (held) {
        try {
            output.assign(static_cast<std::size_t>(samples), 0);
        } catch (const std::bad_alloc&) {
            held = false;
        }
    }
    if (!held) {
        output.clear();
        const midi::Error too_long(midi::plural(samples, "sample", "samples") +
                                   ", more than this page can hold in memory: play it with the native render_midi");
        add_line(midi::error_line(PROGRAM, name, too_long));
        return false;
    }
    driver::wav_header(static_cast<std::uint32_t>(output.size()), header);
    prepared_messages = messages.size();
    return true;
}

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

// Tells the script, through its Module.onBytes, that `count` new bytes are
// ready at `offset` of the output.
EM_JS(void, synth_bytes_ready, (std::uint32_t offset, std::uint32_t count), { Module["onBytes"](offset, count); });

extern "C" {

// The built-in song, as `render` plays it; the message is its line.
EMSCRIPTEN_KEEPALIVE void synth_prepare_built_in() {
    start_bank();
    file_player.reset();
    song = driver::LongSong{built_in_times.data(), tables::pitches, tables::event_count};
    messages.clear();
    bank.tune(bank.sustainfreq);
    add_line(driver::envelope_line(bank));
    size_output("song");
}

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
    output.clear();
    file_player.reset();
    song = driver::LongSong{built_in_times.data(), tables::pitches, 0};
    // The options as render_midi's command line takes them, read by its own
    // parser: PROGRAM, the options, "--", the file's name.
    std::vector<std::string> words{PROGRAM};
    for (int i = 0; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    words.emplace_back("--");
    words.emplace_back(name);
    std::vector<char*> line;
    for (std::string& word : words) {
        line.push_back(word.data());
    }
    // --wav is taken and changes nothing: the page offers both the raw
    // bytes and the WAVE file.
    player::Choices choices;
    const std::vector<midi::OptionSpec> own = player::player_options(choices);
    midi::Options options;
    try {
        options = midi::parse_command_line(static_cast<int>(line.size()), line.data(), own).options;
        player::check_choices(choices, options);
    } catch (const midi::UsageError& e) {
        for (const std::string& text : midi::usage_error_lines(PROGRAM, e, own)) {
            add_line(text);
        }
        return 2;
    }
    options = player::conversion_options_for(options, choices);
    midi::ParsedFile parsed;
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
    if (!size_output(name)) {
        file_player.reset();
        return 1;
    }
    return 0;
}

// Plays the prepared song into the output, telling the script of every
// HANDED_BYTES bytes and of the last ones. Under --normalize the piece is
// played once first, to find its gain. Returns the samples clipped.
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_play() {
    if (output.empty()) {
        return 0;  // nothing prepared, or a file refused
    }
    messages.resize(prepared_messages);
    driver::MixBytes bytes;
    if (file_player) {
        const double gain_db = file_player->gain_db();
        const std::string chosen = file_player->normalize_line(gain_db);
        if (!chosen.empty()) {
            add_line(chosen);
        }
        bytes.gain = driver::gain_factor(gain_db);
    }
    std::uint32_t made = 0;
    std::uint32_t handed = 0;
    const auto sink = [&](const double* block, int count) {
        bytes(block, count, output.data() + made);
        made += static_cast<std::uint32_t>(count);
        while (made - handed >= HANDED_BYTES) {
            synth_bytes_ready(handed, HANDED_BYTES);
            handed += HANDED_BYTES;
        }
        return true;
    };
    if (file_player) {
        file_player->play(sink);
    } else {
        bank.reset();  // every oscillator silent, as at the start of `render`
        driver::Driver driver(driver::Song{tables::times, tables::pitches, tables::event_count}, bank);
        driver::play(driver, sink);
    }
    if (made > handed) {
        synth_bytes_ready(handed, made - handed);
    }
    if (file_player) {
        for (const std::string& text : file_player->played_lines(bytes)) {
            add_line(text);
        }
    }
    return static_cast<std::uint32_t>(bytes.clipped);
}

// render_midi's options, as its --help shows them, in JSON: [{"flag",
// "value" (empty for a switch), "help"}, ...].
EMSCRIPTEN_KEEPALIVE const char* synth_options() {
    midi::Options options;
    player::Choices choices;
    table = "[";
    for (const midi::OptionSpec& spec : midi::option_table(options, player::player_options(choices))) {
        table += (table.size() > 1 ? "," : "") + std::string("{\"flag\":") + json_string(spec.name) +
                 ",\"value\":" + json_string(spec.value) + ",\"help\":" + json_string(spec.help) + "}";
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
EMSCRIPTEN_KEEPALIVE const std::uint8_t* synth_output() { return output.data(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_sample_count() { return static_cast<std::uint32_t>(output.size()); }
EMSCRIPTEN_KEEPALIVE const std::uint32_t* synth_times() { return song.times; }
EMSCRIPTEN_KEEPALIVE const std::uint16_t* synth_pitches() { return song.pitches; }
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_event_count() { return song.event_count; }

}  // extern "C"
