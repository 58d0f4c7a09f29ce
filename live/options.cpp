/*
 * Builds the option table of live play and refuses choices that cannot go together.
 * play_live_options() joins the player's options that suit live play to the live ones, whose
 * actions store each value in LiveChoices. check_live() then judges the choices as a whole, which
 * a single action could not do, since options may come in any order. The first conflict found is
 * thrown as midi::UsageError.
 */
#include "live/options.h"

namespace live {

namespace {

#if RENDER_HAVE_JACK
const char* const JACK_HELP = "play to the running JACK server, and take MIDI from JACK too";
#else
const char* const JACK_HELP = "play to JACK: not built here (configure with libjack-jackd2-dev installed)";
#endif

}  // namespace

// Options are picked by name, so one added to player_options() stays out of live play until it is
// named here.
std::vector<midi::OptionSpec> live_player_options(player::Choices& choices) {
    std::vector<midi::OptionSpec> kept;
    for (midi::OptionSpec& spec : player::player_options(choices)) {
        if (spec.name == "--gain" || spec.name == "--instruments" || spec.name == "--voices" ||
            spec.name == "--in-tune") {
            kept.push_back(std::move(spec));
        }
    }
    return kept;
}

// The actions hold `o` by reference, so it must outlive the returned table. --buffer takes nothing
// below 1, which leaves 0 to mean that it was not given, as check_live() reads it.
std::vector<midi::OptionSpec> live_options(LiveChoices& o) {
    return {
        {"--jack", "", JACK_HELP, [&o](const std::string&) { o.jack = true; }},
        {"--device", "NAME", "the ALSA device to play on (default: ALSA's default; aplay -L lists them)",
         [&o](const std::string& v) { o.device = v; }},
        {"--buffer", "MS",
         "ALSA's buffer, 1 to " + std::to_string(MOST_BUFFER_MS) + " ms (default " + std::to_string(DEFAULT_BUFFER_MS) +
             "): shorter is sooner, longer is safer",
         [&o](const std::string& v) { o.buffer_ms = midi::integer_value("--buffer", v, 1, MOST_BUFFER_MS); }},
        {"--connect", "CLIENT:PORT",
         "connect this MIDI source: an ALSA sequencer port (20:0, or by name), or under --jack a JACK port",
         [&o](const std::string& v) { o.connect = v; }},
        {"--list", "", "list the MIDI sources there are to connect, and exit",
         [&o](const std::string&) { o.list = true; }},
        {"--record", "FILE", "save the take as a MIDI file that render_midi --expressive plays to the same samples",
         [&o](const std::string& v) { o.record = v; }},
        {"--record-audio", "FILE", "write the take's samples, raw unsigned 8-bit mono at 31250 a second",
         [&o](const std::string& v) { o.record_audio = v; }},
    };
}

std::vector<midi::OptionSpec> play_live_options(player::Choices& choices, LiveChoices& live) {
    std::vector<midi::OptionSpec> own = live_player_options(choices);
    const std::vector<midi::OptionSpec> its = live_options(live);
    own.insert(own.end(), its.begin(), its.end());
    return own;
}

void check_live_options(const midi::Options& options, const player::Choices& choices) {
    if (options.cut) {
        throw midi::UsageError("--cut stops a file at 172 s, and a live play goes on: leave it out");
    }
    if (choices.normalize) {
        throw midi::UsageError("--normalize finds the gain of a whole piece, and a live play goes on: give --gain, "
                               "or neither");
    }
}

void check_live(const LiveChoices& o, const midi::Options& options, const player::Choices& choices) {
#if !RENDER_HAVE_JACK
    // --jack stays in the table of a build without JACK, so that asking for it is answered with
    // what to install. This comes before the other checks, whose advice would not help such a
    // build.
    if (o.jack) {
        throw midi::UsageError("--jack is not built into this play_live: install libjack-jackd2-dev, configure and "
                               "build again, or play through ALSA");
    }
#endif
    // When both ALSA options are given, the message names --device.
    if (o.jack && (!o.device.empty() || o.buffer_ms != 0)) {
        throw midi::UsageError(std::string(!o.device.empty() ? "--device" : "--buffer") +
                               " is ALSA's, and --jack plays to JACK: give one of them");
    }
    check_live_options(options, choices);
    // Two names left out are equal too, so the test first asks that --record was given.
    if (!o.record.empty() && o.record == o.record_audio) {
        throw midi::UsageError("--record and --record-audio name the same file: give each its own");
    }
}

}  // namespace live
