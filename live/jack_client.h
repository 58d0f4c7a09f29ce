// Live play on a JACK server: a client with a MIDI input port and an audio
// output port, whose process callback hands the period's MIDI messages to
// the performer, with their times, and plays its bytes, resampled to the
// server's rate; and the list of the MIDI ports that can be connected
// from. No JACK header is needed to use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "live/performer.h"
#include "live/ring.h"

namespace live {

class JackClient {
public:
    JackClient();
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Opens a client named `name` on the running server (JACK_DEFAULT_SERVER
    // names another than the default one), with its two ports; none is
    // started. Returns an empty string, or why it could not.
    std::string open(const std::string& name);
    std::uint32_t rate() const;
    std::uint32_t period() const;
    // The ports' full names, "CLIENT:midi_in" and "CLIENT:out".
    std::string midi_port() const;
    std::string audio_port() const;

    // From now on, each period plays `performer`, given the MIDI messages
    // of its port and those `other` holds (another input's, which count as
    // arriving at the period's start). Returns an empty string, or why the
    // client could not be started.
    std::string start(Performer& performer, Ring<Message>* other);
    // Connects the audio port to the server's playback ports; returns their
    // names, joined by ", ", or an empty string when there are none.
    std::string connect_playback();
    // Connects the MIDI output port `port` to ours; an empty string, or why not.
    std::string connect(const std::string& port);
    // The playback latency JACK reports for our audio port, in frames:
    // from the period the samples are made in to their sound.
    void playback_latency(std::uint32_t& least, std::uint32_t& most) const;
    // Whether the server has shut down, or thrown the client out.
    bool gone() const;
    // Ends the play: no callback runs after this returns.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The JACK MIDI ports that can be connected from, each by its full name;
// none, with `problem` saying why, when there is no server.
std::vector<std::string> jack_sources(std::string& problem);

}  // namespace live
