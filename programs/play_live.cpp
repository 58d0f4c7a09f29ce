// play_live: the synthesizer as an instrument. It plays what arrives on a
// MIDI input, as it arrives, on the expressive bank (render_midi
// --expressive's synthesizer, with its options), to the sound card through
// ALSA, or to a JACK server with --jack. MIDI comes from a port of ALSA's
// sequencer that it makes for keyboards and sequencers to connect to
// (aconnect, or --connect CLIENT:PORT), and under --jack from its JACK MIDI
// port as well. `play_live --list` shows the ports there are to connect
// from; `play_live --help` shows every option.
//
// --record FILE saves what was played as a Standard MIDI File whose bytes
// under render_midi --expressive, with the same options, are the very
// samples played; --record-audio FILE writes those samples, raw. The take
// starts at the first message played and ends where render_midi ends it,
// the tail after its last note: a take stopped sooner is rendered on to
// there, one stopped later is cut there. At the stop the keys and pedals
// still down are let go, in the play and in the take, which ends with
// their note-offs and pedal lifts.
//
// A message sounds at the first tick boundary (82 samples, 2.6 ms) at least
// one block of the synthesizer (256 samples, 8.2 ms) after it arrived, plus
// the audio's own latency: ALSA's buffer, or JACK's period and playback
// latency. SIGHUP, SIGINT or SIGTERM ends the play, and the take is
// written. Its texts, of --help and the manual, are in
// programs/program_texts.cpp, its options in live/options.h.
// Exits 0 then; 1 when no input or output can be opened, the sound stops
// with an error or a take cannot be written; 2 for a bad command line.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pcm.h"
#include "data/wavetables.h"
#include "driver/sample_format.h"
#include "live/options.h"
#include "live/performer.h"
#include "live/ring.h"
#include "live/sequencer.h"
#include "live/take.h"
#include "midi/command_line.h"
#include "player/player.h"
#include "programs/out_of_memory.h"
#include "programs/prepare_output.h"
#include "programs/program_texts.h"
#include "programs/read_command_line.h"
#include "programs/stop_signals.h"
#include "synth/tuning.h"
#if RENDER_HAVE_JACK
#include "live/jack_client.h"
#endif

namespace {

const char* const PROGRAM = "play_live";

#if RENDER_HAVE_JACK
// How often the recorder takes what JACK's callback has handed it.
constexpr long RECORDER_WAKE_NS = 20'000'000;
#endif
// Room for the messages and samples handed between the threads.
constexpr std::size_t MESSAGES = 4096;
constexpr std::size_t TAKE_MESSAGES = std::size_t{1} << 16;
constexpr std::size_t TAKE_SAMPLES = std::size_t{1} << 20;  // 33 s

using live::LiveChoices;

// The take's messages and samples as the audio side hands them over, into
// the take and its file.
struct Recorder {
    live::Ring<live::Played> messages{TAKE_MESSAGES};
    live::Ring<std::uint8_t> samples{TAKE_SAMPLES};
    std::vector<live::Played> take;
    std::FILE* audio = nullptr;
    std::uint64_t written = 0;
    bool failed = false;

    void drain() {
        for (live::Played p; messages.pop(p);) take.push_back(p);
        std::uint8_t block[4096];
        std::size_t n = 0;
        const auto flush = [&] {
            failed = failed || std::fwrite(block, 1, n, audio) != n;
            written += n;
            n = 0;
        };
        for (std::uint8_t b; samples.pop(b);) {
            if (audio != nullptr) {
                block[n++] = b;
                if (n == sizeof block) flush();
            }
        }
        if (audio != nullptr) flush();
    }
};

void say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str()); }

std::string milliseconds(double samples, double rate = synth::SAMPLE_RATE) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", 1000.0 * samples / rate);
    return text;
}

// Lists the MIDI sources to connect from, on standard output.
int list_sources() {
    std::string problem;
    const std::vector<std::string> alsa = live::sequencer_sources(problem);
    std::printf("ALSA sequencer ports (play_live --connect CLIENT:PORT, or aconnect CLIENT:PORT play_live):\n");
    for (const std::string& s : alsa) std::printf("  %s\n", s.c_str());
    if (alsa.empty()) std::printf("  none%s\n", problem.empty() ? "" : (": " + problem).c_str());
#if RENDER_HAVE_JACK
    const std::vector<std::string> jack = live::jack_sources(problem);
    std::printf("JACK MIDI ports (play_live --jack --connect PORT, or jack_connect PORT play_live:midi_in):\n");
    for (const std::string& s : jack) std::printf("  %s\n", s.c_str());
    if (jack.empty()) std::printf("  none%s\n", problem.empty() ? "" : (": " + problem).c_str());
#else
    std::printf("JACK MIDI ports: not built here (configure with libjack-jackd2-dev installed)\n");
#endif
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// What the performer did, and the samples it clipped.
void say_counts(const live::Performer& performer, std::uint64_t lost_input) {
    const live::PerformerCounts& c = performer.counts();
    std::string line = "played " + midi::plural(c.played, "message", "messages") + ", " +
                       midi::plural(c.notes, "note", "notes");
    if (c.folded > 0) line += ", " + std::to_string(c.folded) + " moved by octaves";
    if (c.deferred > 0) line += ", " + std::to_string(c.deferred) + " put off to a later tick";
    if (c.keys_let_go + c.pedals_lifted > 0) {
        line += ", at the stop " + midi::plural(c.keys_let_go, "key", "keys") + " and " +
                midi::plural(c.pedals_lifted, "pedal", "pedals") + " still down let go";
    }
    std::string left;
    const auto add = [&left](std::uint64_t n, const std::string& what) {
        if (n > 0) left += (left.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(c.percussion, "of channel 10 (--percussion or --instruments plays them)");
    add(c.outside, "notes outside the table (--shift or --fold-octaves brings them in)");
    add(c.ignored, "the synthesizer does not follow");
    add(c.lost + lost_input, "lost: the machine was too busy");
    say(line + (left.empty() ? "" : "; left out " + left));
    const driver::MixBytes& bytes = performer.bytes();
    if (bytes.clipped > 0) {
        say(midi::plural(bytes.clipped, "sample", "samples") + " clipped: --gain " +
            player::gain_text(driver::clip_free_gain_db(bytes.highest, bytes.lowest)) + " would have avoided it");
    }
}

// The options render_midi --expressive plays the take under: the
// converter's and the player's of this command line, in its order, each as
// "--name VALUE", however it was given (--gain=-2, --ga -2).
std::string render_options(int argc, char** argv) {
    midi::Options options;
    player::Choices choices;
    LiveChoices unused;
    std::vector<midi::OptionSpec> table = midi::option_table(options, live::live_player_options(choices));
    std::string line;
    for (midi::OptionSpec& spec : table) {
        spec.take = [&line, name = spec.name, valued = !spec.value.empty()](const std::string& value) {
            line += " " + name + (valued ? " " + value : "");
        };
    }
    for (midi::OptionSpec& spec : live::live_options(unused)) {
        spec.take = [](const std::string&) {};
        table.push_back(std::move(spec));
    }
    midi::parse_arguments(argc, argv, table);  // read once already: it throws nothing
    return line;
}

// Writes the take: its MIDI file, and its samples made up to its end.
// Returns whether all was written.
bool write_take(live::Performer& performer, Recorder& recorder, const LiveChoices& live, const midi::Options& options,
                const player::Choices& choices, synth::OscillatorBank& bank, const std::string& render_line) {
    if (!performer.started()) {
        say("nothing was played: no take written");
        return true;
    }
    const midi::Bytes file = live::take_file(recorder.take);
    std::uint64_t samples = 0;
    try {
        samples = live::take_samples(file, options, choices, bank);
    } catch (const midi::Error& e) {
        say(std::string("the take cannot be played back: ") + e.what());
        return false;
    }
    const double seconds = static_cast<double>(samples) / synth::SAMPLE_RATE;
    char length[64];
    std::snprintf(length, sizeof length, "%.1f s", seconds);
    bool ok = true;
    if (!live.record.empty()) {
        if (midi::save(live.record, file)) {
            say(live.record + ": the take, " + midi::plural(recorder.take.size(), "message", "messages") + ", " +
                length + "; render_midi --expressive" + render_line + " " + live.record + " plays it");
        } else {
            say("cannot write " + live.record + ": " + std::strerror(errno));
            ok = false;
        }
    }
    if (recorder.audio == nullptr) {
        return ok;
    }
    // Stopped before the take's end: the rest as the performer goes on
    // without another message.
    const std::uint64_t played = recorder.written;
    std::uint8_t block[4096];
    while (recorder.written < samples && !recorder.failed) {
        const std::uint64_t n = std::min<std::uint64_t>(sizeof block, samples - recorder.written);
        performer.render(block, static_cast<std::size_t>(n));
        recorder.drain();
    }
    recorder.failed = recorder.failed || std::fflush(recorder.audio) != 0 ||
                      (recorder.written > samples &&
                       ::ftruncate(fileno(recorder.audio), static_cast<off_t>(samples)) != 0);
    recorder.failed = std::fclose(recorder.audio) != 0 || recorder.failed;
    recorder.audio = nullptr;
    if (recorder.failed || performer.counts().lost_audio > 0) {
        say("cannot write " + live.record_audio +
            (recorder.failed ? std::string(": ") + std::strerror(errno)
                             : ": the machine was too busy, samples were lost"));
        return false;
    }
    std::string rest;
    if (played < samples) {
        rest = "; the last " + milliseconds(static_cast<double>(samples - played)) +
               ", after the stop, rendered to complete it";
    }
    say(live.record_audio + ": the take's " + std::to_string(samples) + " samples" + rest);
    return ok;
}

// Plays through ALSA: the sequencer's messages, then a period of samples,
// until a signal. Returns whether the sound went on to the end.
bool play_alsa(live::Performer& performer, live::Ring<live::Message>& input, Recorder& recorder,
               const LiveChoices& live) {
    audio::Pcm pcm;
    const std::string problem = pcm.open(
        live.device.empty() ? audio::DEFAULT_DEVICE : live.device,
        static_cast<unsigned>(live.buffer_ms != 0 ? live.buffer_ms : live::DEFAULT_BUFFER_MS) * 1000u);
    if (!problem.empty()) {
        say(problem + "; or play to JACK with --jack");
        return false;
    }
    const unsigned period = pcm.period_samples();
    const unsigned buffer = pcm.buffer_samples();
    say("playing to " + pcm.describe());
    say("latency from a message to its sound: " + milliseconds(live::LOOKAHEAD + buffer - period) + " to " +
        milliseconds(live::LOOKAHEAD + driver::TICKS_LIMIT - 1 + buffer) +
        " (the synthesizer's block and tick, the period it waits for, the buffer)");
    std::vector<std::uint8_t> samples(period);
    std::uint64_t written = 0;
    while (stop::caught == 0) {
        for (live::Message m; input.pop(m);) performer.arrive(m, 0);
        performer.render(samples.data(), samples.size());
        const int status = pcm.write(samples.data(), samples.size(), written);
        recorder.drain();
        if (status < 0 && status != -EINTR) {
            pcm.drop();
            say(std::string("the sound card failed: ") + std::strerror(-status));
            return false;
        }
    }
    pcm.drop();
    if (pcm.underruns() > 0) {
        say("the sound card ran out of samples " + std::to_string(pcm.underruns()) +
            " times (underruns): a longer --buffer avoids it");
    }
    return true;
}

#if RENDER_HAVE_JACK
// Sleeps a little, or until a signal comes.
void nap() {
    const timespec wait{0, RECORDER_WAKE_NS};
    nanosleep(&wait, nullptr);
}

// Plays to JACK until a signal, or until the server goes. Returns whether
// the sound went on to the end.
bool play_jack(live::Performer& performer, live::Ring<live::Message>* input, live::SequencerInput* sequencer,
               Recorder& recorder, const LiveChoices& live) {
    live::JackClient jack;
    std::string problem = jack.open(PROGRAM);
    if (problem.empty()) problem = jack.start(performer, input);
    if (!problem.empty()) {
        say(problem);
        return false;
    }
    if (!live.connect.empty()) {
        problem = jack.connect(live.connect);
        if (!problem.empty() && sequencer != nullptr && sequencer->connect(live.connect).empty()) {
            problem.clear();  // an ALSA sequencer port of that name
        }
        if (!problem.empty()) {
            jack.stop();
            say(problem);
            return false;
        }
    }
    const std::string playback = jack.connect_playback();
    std::uint32_t least = 0;
    std::uint32_t most = 0;
    jack.playback_latency(least, most);
    say("JACK at " + std::to_string(jack.rate()) + " Hz in periods of " + std::to_string(jack.period()) +
        ": MIDI into " + jack.midi_port() + ", sound from " + jack.audio_port() +
        (playback.empty() ? " (no playback port: connect it with qjackctl or jack_connect)" : " to " + playback) +
        (jack.rate() == synth::SAMPLE_RATE ? "" : ", resampled from 31250 Hz"));
    say("latency from a message to its sound: " + milliseconds(live::LOOKAHEAD) + " to " +
        milliseconds(live::LOOKAHEAD + driver::TICKS_LIMIT - 1) +
        " here, the synthesizer's block and tick, after "
        "JACK's period (" +
        milliseconds(jack.period(), jack.rate()) + ") and before its playback latency (" +
        milliseconds(least, jack.rate()) + " to " + milliseconds(most, jack.rate()) + ")");
    while (stop::caught == 0 && !jack.gone()) {
        nap();
        recorder.drain();
    }
    const bool gone = jack.gone();
    jack.stop();
    recorder.drain();
    if (gone) {
        say("the JACK server shut down, or dropped the client");
    }
    return !gone;
}
#endif

int run(int argc, char** argv) {
    player::Choices choices;
    LiveChoices live;
    midi::CommandLine line;
    const std::vector<midi::OptionSpec> own = live::play_live_options(choices, live);
    const auto check = [&] {
        choices.expressive = true;  // what a live play always is
        player::check_choices(choices, line.options);
        live::check_live(live, line.options, choices);
    };
    if (const int status = read_command_line(argc, argv, play_live_text(), own, line, check); status >= 0) {
        return status;
    }
    if (live.list) {
        return list_sources();
    }
    if (const int status = prepare_output(PROGRAM, false); status >= 0) {
        return status;
    }
    const midi::Options options = player::conversion_options_for(line.options, choices);

    // The tables, the voices and the queues are made before the first
    // sample: the audio side allocates nothing.
    static synth::OscillatorBank bank;
    bank.start(tables::wt_attack);
    player::tune(bank, choices);
    Recorder recorder;
    const bool recording = !live.record.empty() || !live.record_audio.empty();
    if (!live.record_audio.empty()) {
        recorder.audio = std::fopen(live.record_audio.c_str(), "wb");
        if (recorder.audio == nullptr) {
            say("cannot write " + live.record_audio + ": " + std::strerror(errno));
            return 1;
        }
    }
    live::Performer performer(bank, options, driver::gain_factor(choices.gain_db),
                              recording ? &recorder.messages : nullptr,
                              recorder.audio != nullptr ? &recorder.samples : nullptr);

    // ALSA's sequencer: the input of an ALSA play, one more under JACK.
    live::Ring<live::Message> input(MESSAGES);
    live::SequencerInput sequencer;
    const std::string no_sequencer = sequencer.open(PROGRAM);
    if (!no_sequencer.empty() && !live.jack) {
        say(no_sequencer + "; or take MIDI from JACK with --jack");
        return 1;
    }
    if (no_sequencer.empty()) {
        if (!live.connect.empty() && !live.jack) {
            if (const std::string problem = sequencer.connect(live.connect); !problem.empty()) {
                say(problem);
                return 1;
            }
        }
        say("MIDI into ALSA sequencer port " + sequencer.address() + " (" + PROGRAM +
            "): connect a keyboard with aconnect or --connect");
    } else {
        say("no ALSA sequencer, so MIDI from JACK only: " + no_sequencer);
    }
    stop::catch_signals(PROGRAM);  // a stop ends the play, as the loops see it
    if (no_sequencer.empty()) {
        sequencer.start(input);
    }
    bool sounded = false;
    if (live.jack) {
#if RENDER_HAVE_JACK
        sounded = play_jack(performer, no_sequencer.empty() ? &input : nullptr,
                            no_sequencer.empty() ? &sequencer : nullptr, recorder, live);
#endif
    } else {
        sounded = play_alsa(performer, input, recorder, live);
    }
    sequencer.stop();
    performer.stop();  // the keys and pedals still down let go, in the take too
    recorder.drain();
    if (!sounded && !performer.started()) {
        return 1;
    }
    say_counts(performer, sequencer.lost());
    const bool written = write_take(performer, recorder, live, options, choices, bank, render_options(argc, argv));
    return sounded && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return run_telling_out_of_memory(PROGRAM, "record no take, or a shorter one", run, argc, argv);
}
