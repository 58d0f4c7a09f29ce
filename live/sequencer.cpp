/*
 * Turns ALSA sequencer events into the performer's three-byte messages and passes them to the
 * audio side through a Ring. open() must succeed before connect(), address() or start(), which use
 * the handle and port it leaves in State. From start() on, a thread sleeps in poll() on the
 * sequencer's descriptors and on a pipe, and stop() wakes it with a byte on that pipe.
 * sequencer_sources() shares none of this: it opens a handle of its own and closes it after
 * listing.
 */
#include "live/sequencer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "audio/pcm.h"

namespace live {
namespace {

// The sequencer opened for input, or why not.
std::string open_sequencer(snd_seq_t*& seq) {
    audio::quiet_alsa();
    const int status = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0);
    if (status < 0) {
        // Null tells ~State and sequencer_sources() that there is no handle to close or query.
        seq = nullptr;
        return std::string("ALSA's sequencer cannot be opened (") + snd_strerror(status) +
               "): it needs the kernel's snd-seq module (sudo modprobe snd-seq)";
    }
    return "";
}

// The channel message a sequencer event stands for; false for another kind.
bool message_of(const snd_seq_event_t& ev, Message& m) {
    // Masked, not clamped: a value of 200 becomes 72. The status byte's high half and the data
    // bytes' top bit thus stay intact whatever the event holds.
    const auto channel = [](unsigned c) { return static_cast<std::uint8_t>(c & 0x0F); };
    const auto data = [](int v) { return static_cast<std::uint8_t>(v & 0x7F); };
    // A note-on of velocity 0 keeps its 0x90 status, as the performer itself takes it for a
    // note-off. Key and channel pressure are passed on too, and end up in the performer's count of
    // ignored messages.
    switch (ev.type) {
        case SND_SEQ_EVENT_NOTEON:
        case SND_SEQ_EVENT_NOTEOFF:
        case SND_SEQ_EVENT_KEYPRESS: {
            const std::uint8_t kind = ev.type == SND_SEQ_EVENT_NOTEON    ? 0x90
                                      : ev.type == SND_SEQ_EVENT_NOTEOFF ? 0x80
                                                                         : 0xA0;
            m = {static_cast<std::uint8_t>(kind | channel(ev.data.note.channel)), data(ev.data.note.note),
                 data(ev.data.note.velocity)};
            return true;
        }
        case SND_SEQ_EVENT_CONTROLLER:
            m = {static_cast<std::uint8_t>(0xB0 | channel(ev.data.control.channel)),
                 data(static_cast<int>(ev.data.control.param)), data(ev.data.control.value)};
            return true;
        case SND_SEQ_EVENT_PITCHBEND: {
            // Split into seven low and seven high bits: a centred bend, 0, becomes 8192 and gives
            // the bytes 0 and 64; 8191 becomes 16383 and gives 127 and 127.
            const int value = ev.data.control.value + 8192;  // the sequencer's -8192 ... 8191
            m = {static_cast<std::uint8_t>(0xE0 | channel(ev.data.control.channel)), data(value), data(value >> 7)};
            return true;
        }
        case SND_SEQ_EVENT_PGMCHANGE:
        case SND_SEQ_EVENT_CHANPRESS:
            m = {static_cast<std::uint8_t>((ev.type == SND_SEQ_EVENT_PGMCHANGE ? 0xC0 : 0xD0) |
                                           channel(ev.data.control.channel)),
                 data(ev.data.control.value), 0};
            return true;
        default: return false;
    }
}

}  // namespace

struct SequencerInput::State {
    snd_seq_t* seq = nullptr;
    int client = -1;
    int port = -1;
    int wake[2] = {-1, -1};  // a pipe that ends the thread
    std::thread thread;
    // Atomic because the input thread adds to it while lost() may read it from another.
    std::atomic<std::uint64_t> lost{0};

    ~State() {
        if (seq != nullptr) snd_seq_close(seq);
        for (const int fd : wake) {
            if (fd >= 0) ::close(fd);
        }
    }
};

SequencerInput::SequencerInput() = default;
// Destroying a std::thread that is still joinable terminates the program, so stop() runs before
// state_ is released.
SequencerInput::~SequencerInput() { stop(); }

std::string SequencerInput::open(const std::string& name) {
    state_ = std::make_unique<State>();
    if (std::string problem = open_sequencer(state_->seq); !problem.empty()) {
        return problem;
    }
    snd_seq_set_client_name(state_->seq, name.c_str());
    state_->client = snd_seq_client_id(state_->seq);
    // WRITE lets others send to the port, and SUBS_WRITE lets them subscribe it to a source, as
    // aconnect does.
    state_->port = snd_seq_create_simple_port(
        state_->seq, "input", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_APPLICATION);
    if (state_->port < 0) {
        return std::string("ALSA's sequencer gave no port (") + snd_strerror(state_->port) + ")";
    }
    // The thread reads until the queue is empty. A blocking read would hold it there, where it
    // does not see the wake pipe.
    snd_seq_nonblock(state_->seq, 1);
    return "";
}

std::string SequencerInput::connect(const std::string& address) {
    snd_seq_addr_t from{};
    if (snd_seq_parse_address(state_->seq, &from, address.c_str()) < 0) {
        return "no sequencer port \"" + address + "\": --list shows those there are";
    }
    const int status = snd_seq_connect_from(state_->seq, state_->port, from.client, from.port);
    if (status < 0) {
        return "cannot connect " + address + " to " + this->address() + " (" + snd_strerror(status) + ")";
    }
    return "";
}

std::string SequencerInput::address() const {
    return std::to_string(state_->client) + ":" + std::to_string(state_->port);
}

void SequencerInput::start(Ring<Message>& ring) {
    if (::pipe(state_->wake) != 0) {
        state_->wake[0] = state_->wake[1] = -1;
    }
    // The thread keeps a bare pointer to State and a reference to `ring`, so the ring must outlive
    // it. A Ring takes one pushing thread, so nothing else may push into this one.
    State* s = state_.get();
    s->thread = std::thread([s, &ring] {
        const int count = snd_seq_poll_descriptors_count(s->seq, POLLIN);
        // One entry more than ALSA asks for: the last is the wake pipe's.
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        snd_seq_poll_descriptors(s->seq, fds.data(), static_cast<unsigned>(count), POLLIN);
        fds.back() = {s->wake[0], POLLIN, 0};
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                return;
            }
            // Looked at before the events, so those still queued at the stop are left unread.
            if (fds.back().revents != 0) {
                return;
            }
            snd_seq_event_t* ev = nullptr;
            // One wake-up may stand for many events, so all are drained before the next poll(); a
            // negative result, such as -EAGAIN on an empty queue, ends the loop.
            while (snd_seq_event_input(s->seq, &ev) >= 0 && ev != nullptr) {
                Message m;
                // A full ring drops the message instead of waiting. Events that are not channel
                // messages are passed over uncounted.
                if (message_of(*ev, m) && !ring.push(m)) {
                    ++s->lost;
                }
            }
        }
    });
}

void SequencerInput::stop() {
    // Nothing to do if never opened, never started or already stopped, so the destructor may
    // follow an explicit stop().
    if (state_ == nullptr || !state_->thread.joinable()) {
        return;
    }
    const char end = 0;
    if (::write(state_->wake[1], &end, 1) != 1) {
        state_->thread.detach();  // cannot be woken: left to end with the program
        return;
    }
    state_->thread.join();
}

std::uint64_t SequencerInput::lost() const { return state_ == nullptr ? 0 : state_->lost.load(); }

std::vector<std::string> sequencer_sources(std::string& problem) {
    std::vector<std::string> sources;
    snd_seq_t* seq = nullptr;
    problem = open_sequencer(seq);
    if (seq == nullptr) {
        return sources;
    }
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_malloc(&client);
    snd_seq_port_info_malloc(&port);
    // The query looks for the next number above the one set, so -1 makes it begin at client 0; the
    // ports below start the same way.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            // Both bits are required: a port that can be read but not subscribed to could not be
            // connected from. ALSA's own system client is left out, as its ports announce events
            // and time, not playing.
            const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((snd_seq_port_info_get_capability(port) & wanted) != wanted || id == SND_SEQ_CLIENT_SYSTEM) {
                continue;
            }
            char line[300];
            // A line longer than 299 characters is cut, not overrun.
            std::snprintf(line, sizeof line, "%d:%d  %s: %s", id, snd_seq_port_info_get_port(port),
                          snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port));
            sources.push_back(line);
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    snd_seq_close(seq);
    return sources;
}

}  // namespace live
