/*
 * Plays a Performer through a JACK client: MIDI comes in at one port, and the performer's 8-bit
 * samples leave at another, resampled to floats. The callers' side is JackClient, while
 * State::process() runs on JACK's own thread. State is what they share, so open() makes its ports,
 * resampler and buffer, and start() sets its performer and ring, before activation lets the
 * callback run. The order is open(), start(), then the connections, which JACK grants only to an
 * active client, and stop() last. open(), start() and connect() return a failure as text, empty
 * for success.
 */
#include "live/jack_client.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>

#include "live/resampler.h"

namespace live {
namespace {

// The most samples one step of the callback renders; a longer period is
// made in steps.
constexpr std::uint32_t MOST_FRAMES = 4096;

// JACK prints its own errors and notes on standard error unless told
// otherwise; the programs say them in their own words.
extern "C" void quiet_jack(const char*) {}

// A client on the running server, never one started for it; or why not.
jack_client_t* open_client(const std::string& name, std::string& problem) {
    // Both handlers belong to the process, not to a client, so they are set before the opening,
    // whose failure JACK would otherwise print itself.
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        // The status is a set of bits, so a missing server is tested by its own bit; other
        // refusals show the whole number.
        problem = (status & JackServerFailed) != 0
                      ? "no JACK server is running: start one (qjackctl, or jackd -d alsa), or leave out --jack to "
                        "play through ALSA"
                      : "JACK refused the client (status " + std::to_string(static_cast<int>(status)) + ")";
    }
    return client;
}

}  // namespace

// JACK's callbacks hold a bare pointer to this, so it must stay at one address until the client is
// closed.
struct JackClient::State {
    jack_client_t* client = nullptr;
    jack_port_t* midi = nullptr;
    jack_port_t* audio = nullptr;
    Performer* performer = nullptr;
    Ring<Message>* other = nullptr;
    std::unique_ptr<Resampler> resampler;
    std::vector<std::uint8_t> bytes;
    std::atomic<bool> gone{false};

    // This body runs before the members are destroyed, so no callback is left using the resampler
    // or the bytes. stop() nulls `client`, which prevents a second close.
    ~State() {
        if (client != nullptr) jack_client_close(client);
    }

    // The callback's work: one period of `frames` frames.
    void process(jack_nframes_t frames) {
        void* midi_buffer = jack_port_get_buffer(midi, frames);
        auto* out = static_cast<float*>(jack_port_get_buffer(audio, frames));
        // The ring is drained once, ahead of the steps, so offset 0 is the period's first sample.
        for (Message m; other != nullptr && other->pop(m);) {
            performer->arrive(m, 0);
        }
        const jack_nframes_t events = jack_midi_get_event_count(midi_buffer);
        jack_nframes_t next = 0;
        jack_midi_event_t event{};
        bool has_event = next < events && jack_midi_event_get(&event, midi_buffer, next) == 0;
        // A period of 8192 frames takes two steps. An event at frame 5000 is left by the first,
        // since 5000 is not below 4096, and taken by the second with `done` at 4096, so its offset
        // is counted from 904 frames. JACK keeps a port's events in time order, so event.time -
        // done cannot go below zero.
        for (jack_nframes_t done = 0; done < frames;) {
            const jack_nframes_t step = std::min<jack_nframes_t>(frames - done, MOST_FRAMES);
            // The messages of these frames, at the samples they fall after.
            for (; has_event && event.time < done + step;
                 has_event = ++next < events && jack_midi_event_get(&event, midi_buffer, next) == 0) {
                // Longer messages, such as system exclusive, are passed over; in shorter ones the
                // absent data bytes become 0.
                if (event.size >= 1 && event.size <= 3) {
                    const Message m{event.buffer[0], event.size > 1 ? event.buffer[1] : std::uint8_t{0},
                                    event.size > 2 ? event.buffer[2] : std::uint8_t{0}};
                    const std::uint64_t offset = resampler->samples_for(event.time - done);
                    performer->arrive(m, static_cast<std::uint32_t>(offset));
                }
            }
            // The resampler says how many samples these frames take, the performer renders that
            // many, and run() turns them into `step` floats, so all three must go by the same
            // step.
            const std::uint64_t samples = resampler->samples_for(step);
            performer->render(bytes.data(), static_cast<std::size_t>(samples));
            resampler->run(bytes.data(), out + done, step);
            done += step;
        }
    }
};

JackClient::JackClient() = default;
JackClient::~JackClient() { stop(); }

std::string JackClient::open(const std::string& name) {
    state_ = std::make_unique<State>();
    std::string problem;
    state_->client = open_client(name, problem);
    if (state_->client == nullptr) {
        return problem;
    }
    state_->midi = jack_port_register(state_->client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    state_->audio = jack_port_register(state_->client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // The client stays in state_ on this return, and stop() or the destructor closes it.
    if (state_->midi == nullptr || state_->audio == nullptr) {
        return "JACK gave the client no ports";
    }
    // Made here so that process() never has to grow the buffer. At 48000 frames a second it holds
    // 4096 x 31250 / 48000 = 2666, rounded down, plus 2: 2668 bytes.
    state_->resampler = std::make_unique<Resampler>(rate());
    // The most samples a step of MOST_FRAMES frames takes.
    state_->bytes.resize(std::size_t{MOST_FRAMES} * synth::SAMPLE_RATE / rate() + 2);
    return "";
}

// This and the next three ask JACK through state_, so they need an open() that succeeded.
std::uint32_t JackClient::rate() const { return jack_get_sample_rate(state_->client); }
std::uint32_t JackClient::period() const { return jack_get_buffer_size(state_->client); }
std::string JackClient::midi_port() const { return jack_port_name(state_->midi); }
std::string JackClient::audio_port() const { return jack_port_name(state_->audio); }

std::string JackClient::start(Performer& performer, Ring<Message>* other) {
    state_->performer = &performer;
    state_->other = other;
    // The callback may run as soon as the client is active, so the pointers and both callbacks are
    // set before jack_activate().
    jack_set_process_callback(
        state_->client,
        [](jack_nframes_t frames, void* state) {
            static_cast<State*>(state)->process(frames);
            return 0;
        },
        state_.get());
    // JACK calls this from a thread of its own, so it only sets the atomic flag that gone() reads.
    jack_on_shutdown(
        state_->client, [](void* state) { static_cast<State*>(state)->gone = true; }, state_.get());
    if (jack_activate(state_->client) != 0) {
        return "JACK would not start the client";
    }
    return "";
}

std::string JackClient::connect_playback() {
    std::string names;
    // A playback port is an input as JACK sees it: it takes in what clients put out.
    const char** ports = jack_get_ports(state_->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsInput);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) {
        // A port that refuses the connection is left out of the names, and the others are still
        // tried.
        if (jack_connect(state_->client, jack_port_name(state_->audio), *p) == 0) {
            names += (names.empty() ? "" : ", ") + std::string(*p);
        }
    }
    jack_free(ports);
    return names;
}

std::string JackClient::connect(const std::string& port) {
    // Looked up first, so that a mistyped name gets a different answer from a port that cannot be
    // connected.
    if (jack_port_by_name(state_->client, port.c_str()) == nullptr) {
        return "no JACK port \"" + port + "\": --list shows those there are";
    }
    const int status = jack_connect(state_->client, port.c_str(), jack_port_name(state_->midi));
    // EEXIST means the connection was already there, which is as good as making it.
    if (status != 0 && status != EEXIST) {
        return "cannot connect " + port + " to " + midi_port() + ": is it a MIDI output?";
    }
    return "";
}

void JackClient::playback_latency(std::uint32_t& least, std::uint32_t& most) const {
    jack_latency_range_t range{};
    jack_port_get_latency_range(state_->audio, JackPlaybackLatency, &range);
    least = range.min;
    most = range.max;
}

bool JackClient::gone() const { return state_ != nullptr && state_->gone; }

// A second call does nothing, as `client` is then null. state_ itself is kept, so gone() can still
// answer.
void JackClient::stop() {
    if (state_ != nullptr && state_->client != nullptr) {
        jack_deactivate(state_->client);
        jack_client_close(state_->client);
        state_->client = nullptr;
    }
}

// An empty list with `problem` untouched means that the server runs but has no such ports. The
// names are copied before JACK's array is freed.
std::vector<std::string> jack_sources(std::string& problem) {
    std::vector<std::string> sources;
    jack_client_t* client = open_client("play_live_list", problem);
    if (client == nullptr) {
        return sources;
    }
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) {
        sources.emplace_back(*p);
    }
    jack_free(ports);
    jack_client_close(client);
    return sources;
}

}  // namespace live
