// The synthesizer as the web page's worker calls it: the built-in song, or a
// MIDI file converted with render_midi's options, played into one buffer of
// bytes. Every block of bytes is handed to the script as soon as it is made,
// while the rest is still being played. The messages are the lines the
// native programs write on standard error, in their words.
//
// One song at a time: prepare it (synth_prepare_built_in or
// synth_prepare_midi), then play it (synth_play). Preparing sizes every
// buffer; playing allocates nothing.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/output.h"
#include "driver/sample_format.h"
#include "midi/command_line.h"
#include "midi/convert.h"
#include "midi/load.h"
#include "midi/reader.h"

namespace {

const char* const PROGRAM = "render_midi";

// Bytes handed to the script at a time: about a quarter of a second.
constexpr std::uint32_t HANDED_BYTES = 8192;

synth::OscillatorBank bank;
bool bank_started = false;

// The song played, as the script sees its tables: the built-in one's ticks
// widened to the 32 bits of a MIDI file's.
midi::Conversion converted;
std::vector<std::uint32_t> built_in_times(tables::times, tables::times + tables::event_count);
driver::LongSong song{built_in_times.data(), tables::pitches, tables::event_count};
std::vector<std::uint8_t> output;
std::uint8_t header[driver::WAV_HEADER_BYTES];  // of a WAVE file of the output
std::string messages;
std::size_t prepared_messages = 0;  // the length of those of preparing the song
std::uint32_t clipped = 0;
bool from_midi = false;  // render_midi's messages, not render's

void add_line(const std::string& line) { messages += line + "\n"; }

void start_bank() {
    if (!bank_started) {
        bank.start(tables::wt_attack);
        bank_started = true;
    }
}

void size_output() {
    output.assign(driver::song_samples(song), 0);
    driver::wav_header(static_cast<std::uint32_t>(output.size()), header);
    prepared_messages = messages.size();
}

}  // namespace

// Told by the script: `count` new bytes are ready at `offset` of the output.
EM_JS(void, synth_bytes_ready, (std::uint32_t offset, std::uint32_t count),
      { Module["onBytes"](offset, count); });

extern "C" {

// The built-in song, as `render` plays it; the message is its line.
EMSCRIPTEN_KEEPALIVE void synth_prepare_built_in() {
    start_bank();
    song = driver::LongSong{built_in_times.data(), tables::pitches, tables::event_count};
    from_midi = false;
    messages.clear();
    char line[64];
    std::snprintf(line, sizeof line, "sizeof_envelope_table : %f", bank.sizeof_envelope_table);
    add_line(line);
    size_output();
}

// The MIDI file of `size` bytes at `data`, named `name` in messages, with
// render_midi's options as its command line takes them: `argc` strings at
// `argv`. Returns 0 when it can be played, 1 for a file that cannot be read
// or converted, 2 for a bad option; the messages say what happened.
EMSCRIPTEN_KEEPALIVE int synth_prepare_midi(const std::uint8_t* data, std::size_t size, const char* name, int argc,
                                            char** argv) {
    start_bank();
    messages.clear();
    output.clear();
    song = driver::LongSong{built_in_times.data(), tables::pitches, 0};
    from_midi = true;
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
    // render_midi's own --wav is taken and does nothing: the page offers
    // both the raw bytes and the WAVE file.
    const std::vector<midi::OptionSpec> own = {{"--wav", "", "", [](const std::string&) {}}};
    midi::Options options;
    try {
        options = midi::parse_command_line(static_cast<int>(line.size()), line.data(), own).options;
        options.long_clock = true;  // as render_midi plays: a piece of any length
    } catch (const midi::UsageError& e) {
        add_line(std::string(PROGRAM) + ": " + e.what());
        add_line(midi::usage_line(PROGRAM, own));
        return 2;
    }
    if (midi::is_gzip(data, size)) {
        // Not yet here: the web build has no zlib to decompress with.
        add_line(std::string(PROGRAM) + ": " + name +
                 ": gzip-compressed, which this page cannot decompress yet: decompress it first (gunzip)");
        return 1;
    }
    std::vector<midi::Warning> warnings;
    const auto add_warnings = [&] {
        for (const midi::Warning& w : warnings) {
            add_line(std::string(PROGRAM) + ": " + name + ": warning: " + midi::describe(w));
        }
    };
    try {
        midi::ParsedFile file = midi::read(data, size);
        warnings = std::move(file.warnings);
        converted = midi::convert(file, options);
    } catch (const midi::Error& e) {
        add_warnings();
        add_line(std::string(PROGRAM) + ": " + name + ": " + midi::describe(e));
        return 1;
    }
    add_warnings();
    add_line(std::string(PROGRAM) + ": " + midi::summary(converted));
    song = converted.song();
    size_output();
    return 0;
}

// Plays the prepared song into the output, telling the script of every
// HANDED_BYTES bytes and of the last ones. Returns the samples clipped.
EMSCRIPTEN_KEEPALIVE std::uint32_t synth_play() {
    if (output.empty()) {
        return 0;  // nothing prepared, or a file refused
    }
    bank.reset();  // every oscillator silent, as at the start of a program
    clipped = 0;
    messages.resize(prepared_messages);
    std::uint32_t made = 0;
    std::uint32_t handed = 0;
    const auto sink = [&](double mix) {
        const driver::SampleByte b = driver::sample_byte(mix);
        clipped += b.clipped;
        output[made] = b.byte;
        made += 1;
        if (made - handed == HANDED_BYTES) {
            synth_bytes_ready(handed, HANDED_BYTES);
            handed = made;
        }
        return true;
    };
    // The built-in song as `render` plays it, a MIDI file as render_midi
    // does, on the 32-bit clock.
    if (from_midi) {
        driver::LongDriver driver(song, bank);
        driver::play(driver, sink);
    } else {
        driver::Driver driver(driver::Song{tables::times, tables::pitches, tables::event_count}, bank);
        driver::play(driver, sink);
    }
    if (made > handed) {
        synth_bytes_ready(handed, made - handed);
    }
    if (clipped > 0 && from_midi) {
        add_line(std::string(PROGRAM) + ": " + midi::plural(clipped, "sample", "samples") + " clipped");
    }
    return clipped;
}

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
