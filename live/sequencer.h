// MIDI from ALSA's sequencer: a port of this program's own that keyboards
// and sequencers connect to (aconnect, or connect() here), a thread that
// hands each channel message arriving on it to the audio side, and the
// list of the ports that can be connected from. No ALSA header is needed
// to use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "live/performer.h"
#include "live/ring.h"

namespace live {

class SequencerInput {
public:
    SequencerInput();
    ~SequencerInput();
    SequencerInput(const SequencerInput&) = delete;
    SequencerInput& operator=(const SequencerInput&) = delete;

    // Opens the sequencer as a client named `name`, with one input port.
    // Returns an empty string, or why it could not.
    std::string open(const std::string& name);
    // Connects the port at `address` (CLIENT:PORT, by number or by name,
    // as aconnect takes it) to ours. Returns an empty string, or why not.
    std::string connect(const std::string& address);
    // Our port's address, "CLIENT:PORT".
    std::string address() const;

    // From now on, a thread pushes every channel message that arrives into
    // `ring`, counting those it has no room for.
    void start(Ring<Message>& ring);
    // Ends the thread; nothing is pushed after this returns.
    void stop();
    std::uint64_t lost() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The sequencer's ports that can be connected from, such as a keyboard's,
// each "CLIENT:PORT  client name: port name"; none, with `problem` saying
// why, when the sequencer cannot be opened.
std::vector<std::string> sequencer_sources(std::string& problem);

}  // namespace live
