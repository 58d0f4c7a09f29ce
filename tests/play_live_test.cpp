// play_live as a user runs it: its help names both audio systems, --list
// shows the MIDI sources there are, and on a JACK server of the test's own
// (the dummy backend, at 31250 Hz) it plays a phrase sent over JACK MIDI
// by a client of this test, records the take, and the take renders under
// render_midi --expressive to the very samples it sent to JACK, each note
// at the first tick boundary a lookahead after its message. The latencies
// it prints are what docs/live.md quotes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/song_clock.h"
#include "live/performer.h"
#include "midi/reader.h"
#include "tests/run_program.h"
#include "tests/scratch_folder.h"

#if RENDER_HAVE_JACK
#include <jack/jack.h>
#include <jack/midiport.h>
#endif

namespace {

namespace fs = std::filesystem;

#if RENDER_HAVE_PLAY_LIVE

const std::string program = PLAY_LIVE;

TEST(PlayLive, HelpNamesAlsaAndJack) {
    const fs::path dir = make_scratch_folder("play-live-help");
    const CapturedRun help = run_capturing(program + " --help", dir);
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"usage: play_live [--shift N]", "ALSA", "JACK", "--jack", "--connect CLIENT:PORT",
                             "--list", "--record FILE", "--record-audio FILE", "Exit status"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const CapturedRun file = run_capturing(program + " piece.mid", dir);
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.err.find("no file is taken"), std::string::npos) << file.err;
    const CapturedRun cut = run_capturing(program + " --cut", dir);
    EXPECT_EQ(cut.status, 2);
    EXPECT_NE(cut.err.find("--cut stops a file at 172 s"), std::string::npos) << cut.err;
    fs::remove_all(dir);
}

#endif

#if RENDER_HAVE_PLAY_LIVE && RENDER_HAVE_JACK

// Frames of the dummy backend's period, at 31250 frames a second.
constexpr int PERIOD = 256;
// The longest the test waits for the server or a port to come, in tenths
// of a second.
constexpr int PATIENCE = 100;

void wait_a_tenth() {
    const timespec tenth{0, 100'000'000};
    nanosleep(&tenth, nullptr);
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& err) {
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(err.c_str(), "w", stderr) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int wait_for(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A message of the phrase and the frame, from the phrase's start, it is
// sent at.
struct Send {
    std::uint32_t frame;
    std::uint8_t bytes[3];
};

// Two clients of the test in one: "phrase" sends the phrase from its MIDI
// port, "listen" keeps what reaches its audio port, each with the frame
// times it did so at. Two, so that the graph runs phrase, play_live,
// listen in one period.
struct TestClients {
    jack_client_t* sender = nullptr;
    jack_client_t* listener = nullptr;
    jack_port_t* midi_out = nullptr;
    jack_port_t* audio_in = nullptr;
    std::vector<Send> phrase;
    std::vector<std::uint64_t> sent_at;  // the frame time of each message
    std::atomic<bool> sending{false};
    std::atomic<std::size_t> next{0};
    std::uint64_t first_frame = 0;  // of the phrase
    std::vector<float> heard;
    std::atomic<std::size_t> heard_count{0};
    std::atomic<bool> listening{false};
    // The frame time of each period heard, and where in `heard` it starts:
    // a busy machine may skip a period of the whole graph.
    std::vector<std::pair<std::uint64_t, std::size_t>> periods;
    std::atomic<std::size_t> period_count{0};

    static int send(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TestClients*>(arg);
        void* buffer = jack_port_get_buffer(self->midi_out, frames);
        jack_midi_clear_buffer(buffer);
        if (!self->sending) {
            return 0;
        }
        const std::uint64_t now = jack_last_frame_time(self->sender);
        if (self->next == 0 && self->first_frame == 0) {
            self->first_frame = now;
        }
        for (std::size_t k = self->next; k < self->phrase.size(); ++k) {
            const std::uint64_t at = self->first_frame + self->phrase[k].frame;
            if (at >= now + frames) {
                break;
            }
            const jack_nframes_t offset = at > now ? static_cast<jack_nframes_t>(at - now) : 0;
            if (jack_midi_event_write(buffer, offset, self->phrase[k].bytes, 3) == 0) {
                self->sent_at[k] = now + offset;
            }
            self->next = k + 1;
        }
        return 0;
    }

    static int listen(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TestClients*>(arg);
        if (!self->listening) {
            return 0;
        }
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->audio_in, frames));
        std::size_t count = self->heard_count;
        if (self->period_count < self->periods.size()) {
            self->periods[self->period_count] = {jack_last_frame_time(self->listener), count};
            ++self->period_count;
        }
        for (jack_nframes_t f = 0; f < frames && count < self->heard.size(); ++f) self->heard[count++] = in[f];
        self->heard_count = count;
        return 0;
    }

    bool open(std::size_t most_heard) {
        heard.resize(most_heard);
        periods.resize(most_heard / 16 + 2);
        sent_at.assign(phrase.size(), 0);
        sender = jack_client_open("phrase", JackNoStartServer, nullptr);
        listener = jack_client_open("listen", JackNoStartServer, nullptr);
        if (sender == nullptr || listener == nullptr) {
            return false;
        }
        midi_out = jack_port_register(sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        audio_in = jack_port_register(listener, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(sender, send, this);
        jack_set_process_callback(listener, listen, this);
        return midi_out != nullptr && audio_in != nullptr && jack_activate(sender) == 0 && jack_activate(listener) == 0;
    }

    ~TestClients() {
        for (jack_client_t* c : {sender, listener}) {
            if (c != nullptr) jack_client_close(c);
        }
    }
};

// A JACK server of the test's own, on a name of its own, so that it
// neither meets nor disturbs another; the dummy backend needs no sound card.
class JackServer : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        if (run_command("command -v jackd > /dev/null") != 0) {
            GTEST_SKIP() << "jackd is not installed (sudo apt-get install jackd2): play_live on JACK is not tested";
        }
        const std::string name = "render-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        // A client late by up to 5 s under a loaded machine is waited for, not
        // dropped.
        server = spawn({"jackd", "--no-realtime", "-t", "5000", "-n", name, "-d", "dummy", "-r", "31250", "-p",
                        std::to_string(PERIOD), "-w", std::to_string(PERIOD * 1000000 / 31250), "-C", "0", "-P", "2"},
                       dir / "jackd.err");
        for (int k = 0; k < PATIENCE && probe == nullptr; ++k) {
            probe = jack_client_open("probe", JackNoStartServer, nullptr);
            if (probe == nullptr) wait_a_tenth();
        }
        ASSERT_NE(probe, nullptr) << "jackd did not start: " << slurp(dir / "jackd.err");
    }

    void TearDown() override {
        if (probe != nullptr) jack_client_close(probe);
        if (server > 0) {
            kill(server, SIGTERM);
            wait_for(server);
        }
        unsetenv("JACK_DEFAULT_SERVER");
        ScratchFolderTest::TearDown();
    }

public:
    // Waits until the server has a port of that name.
    bool port_comes(const std::string& port) {
        for (int k = 0; k < PATIENCE; ++k) {
            if (jack_port_by_name(probe, port.c_str()) != nullptr) return true;
            wait_a_tenth();
        }
        return false;
    }

protected:
    pid_t server = -1;
    jack_client_t* probe = nullptr;
};

// A phrase of 1.6 s: the bend range set by RPN 0, a chord, a bend, the
// pedal holding notes past their note-offs, a soft note on another channel.
std::vector<Send> phrase() {
    return {
        {0, {0xB0, 101, 0}},    {1, {0xB0, 100, 0}},      {2, {0xB0, 6, 5}},       {3000, {0x90, 60, 100}},
        {3000, {0x90, 64, 90}}, {3100, {0x90, 67, 80}},   {12000, {0xE0, 0, 80}},  {15000, {0xB0, 64, 127}},
        {16000, {0x80, 64, 0}}, {18000, {0x80, 60, 0}},   {24000, {0x91, 72, 40}}, {30000, {0xB0, 64, 0}},
        {36000, {0x81, 72, 0}}, {40000, {0x90, 55, 127}}, {50000, {0x80, 55, 0}},
    };
}

TEST_F(JackServer, ListsTheMidiSourcesThere) {
    TestClients clients;
    clients.phrase = phrase();
    ASSERT_TRUE(clients.open(1));
    const CapturedRun list = run_capturing(program + " --list", dir);
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("JACK MIDI ports"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  phrase:midi_out\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("ALSA sequencer ports"), std::string::npos) << list.out;
}

// What a live play of the phrase left: the take, its samples, their
// render, what JACK was sent and the frames of it all.
struct LiveTake {
    std::string take;      // the MIDI file
    std::string recorded;  // --record-audio's samples
    std::string rendered;  // render_midi --expressive's of the take
    std::string heard;     // what JACK was sent, as bytes: a level times 128, plus 128
    std::vector<std::pair<std::uint64_t, std::size_t>> periods;  // as TestClients has them
    std::size_t heard_before_stop = 0;                           // of `heard`, what came before the SIGINT
    std::vector<std::uint64_t> sent_at;                          // the frame of each message
    std::string said;                                            // play_live's standard error
};

// Plays `sends` (the phrase, unless given) to play_live under `options`,
// and stops it with `signal` once `seconds` of sound have been heard, or,
// when 0, right after the last message.
void play_phrase(JackServer& server, jack_client_t* probe, const fs::path& dir, const std::vector<std::string>& options,
                 double seconds, LiveTake& result, int signal = SIGINT, const std::vector<Send>& sends = phrase()) {
    TestClients clients;
    clients.phrase = sends;
    ASSERT_TRUE(clients.open(static_cast<std::size_t>((seconds > 0 ? seconds : 10.0) * 31250)));
    const fs::path take = dir / "take.mid";
    const fs::path audio = dir / "take.raw";
    std::vector<std::string> args = {program, "--jack", "--record", take.string(), "--record-audio", audio.string()};
    args.insert(args.end(), options.begin(), options.end());
    const pid_t live = spawn(args, dir / "live.err");
    ASSERT_TRUE(server.port_comes("play_live:out")) << slurp(dir / "live.err");
    ASSERT_EQ(jack_connect(probe, "phrase:midi_out", "play_live:midi_in"), 0);
    ASSERT_EQ(jack_connect(probe, "play_live:out", "listen:in"), 0);
    clients.listening = true;
    clients.sending = true;
    if (seconds > 0) {
        while (clients.heard_count < clients.heard.size()) wait_a_tenth();
    } else {
        while (clients.next < clients.phrase.size()) wait_a_tenth();
    }
    result.heard_before_stop = clients.heard_count;
    kill(live, signal);
    ASSERT_EQ(wait_for(live), 0) << slurp(dir / "live.err");
    result.said = slurp(dir / "live.err");
    clients.listening = false;
    ASSERT_EQ(clients.next, clients.phrase.size());
    std::string render_line = RENDER_MIDI + std::string(" --expressive");
    for (const std::string& o : options) render_line += " " + o;
    const CapturedRun rendered = run_capturing(render_line + " '" + take.string() + "'", dir);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    result.rendered = rendered.out;
    result.take = slurp(take);
    result.recorded = slurp(audio);
    for (std::size_t k = 0; k < clients.heard_count; ++k) {
        result.heard.push_back(static_cast<char>(std::lround(clients.heard[k] * 128.0f + 128.0f)));
    }
    result.periods.assign(clients.periods.begin(),
                          clients.periods.begin() + static_cast<std::ptrdiff_t>(clients.period_count.load()));
    result.sent_at = clients.sent_at;
}

// The phrase played live: the take renders to the samples recorded, which
// are those JACK was sent, and each note sounds a lookahead, to the next
// tick boundary, after its message was sent.
TEST_F(JackServer, TheTakeRendersToTheSamplesSentToJack) {
    LiveTake live;
    // The options in each form the command line takes; the line of the take
    // names them as render_midi is to be given them.
    play_phrase(*this, probe, dir, {"--in-tune", "--voices=6", "--ga", "-2", "--tail=120"}, 4.0, live);
    if (HasFatalFailure()) return;
    EXPECT_NE(live.said.find("; render_midi --expressive --in-tune --voices 6 --gain -2 --tail 120 " +
                             (dir / "take.mid").string() + " plays it\n"),
              std::string::npos)
        << live.said;
    ASSERT_FALSE(live.recorded.empty());
    EXPECT_TRUE(live.rendered == live.recorded)
        << live.rendered.size() << " rendered, " << live.recorded.size() << " recorded";
    const auto at = std::search(live.heard.begin(), live.heard.end(), live.recorded.begin(), live.recorded.end());
    ASSERT_NE(at, live.heard.end()) << "the take's samples are not in what JACK was sent";
    // The frame time a sample heard at `index` came at.
    const auto frame_of = [&live](std::size_t index) {
        auto p = std::upper_bound(
            live.periods.begin(), live.periods.end(), index,
            [](std::size_t i, const std::pair<std::uint64_t, std::size_t>& q) { return i < q.second; });
        --p;
        return p->first + (index - p->second);
    };
    const auto take_start = static_cast<std::size_t>(at - live.heard.begin());

    // Each note-on's sound against the frame its message was sent at.
    const midi::ParsedFile parsed = midi::read(reinterpret_cast<const std::uint8_t*>(live.take.data()),
                                               live.take.size());
    const std::vector<Send> sent = phrase();
    std::vector<std::uint64_t> sent_notes;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        if ((sent[k].bytes[0] >> 4) == 0x9) sent_notes.push_back(live.sent_at[k]);
    }
    ASSERT_EQ(parsed.note_ons.size(), sent_notes.size());
    for (std::size_t k = 0; k < sent_notes.size(); ++k) {
        const std::uint64_t sounds = frame_of(take_start + parsed.note_ons[k].tick * driver::TICKS_LIMIT);
        const std::uint64_t latency = sounds - sent_notes[k];
        // The lookahead, then up to a tick to its boundary, and a sample
        // more: the resampler's, which plays each sample a frame late.
        EXPECT_GE(latency, live::LOOKAHEAD + 1) << "note " << k;
        EXPECT_LE(latency, live::LOOKAHEAD + driver::TICKS_LIMIT) << "note " << k;
        std::printf("note %zu: sounds %llu frames after its message\n", k, static_cast<unsigned long long>(latency));
    }
}

// Stopped in the take's tail (by SIGHUP, as when its terminal goes), the
// recorded samples go on to the take's end as render_midi ends it: those
// heard, then the rest rendered after the stop.
TEST_F(JackServer, ATakeStoppedInItsTailIsRenderedToItsEnd) {
    LiveTake live;
    play_phrase(*this, probe, dir, {"--tail", "3000"}, 0, live, SIGHUP);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(live.rendered == live.recorded)
        << live.rendered.size() << " rendered, " << live.recorded.size() << " recorded";
    EXPECT_NE(live.said.find("after the stop, rendered to complete it"), std::string::npos) << live.said;
    // What JACK was sent from the take's first sound up to the stop is
    // where the recording starts.
    const std::size_t first = live.recorded.find_first_not_of('\x80');
    ASSERT_NE(first, std::string::npos);
    const std::string opening = live.recorded.substr(0, first + 2000);
    const auto at = std::search(live.heard.begin(), live.heard.end(), opening.begin(), opening.end());
    ASSERT_NE(at, live.heard.end());
    const std::string heard_take(at, live.heard.begin() + static_cast<std::ptrdiff_t>(live.heard_before_stop));
    EXPECT_LT(heard_take.size(), live.recorded.size());
    EXPECT_TRUE(live.recorded.compare(0, heard_take.size(), heard_take) == 0);
}

// Stopped with the key of an organ (a family that holds, under
// --instruments) and a pedal holding strings still down, play_live lets go
// of them at the stop: the take ends with their note-off and pedal lift,
// and renders to the samples recorded, their releases after the stop
// among them.
TEST_F(JackServer, AStopLetsGoOfTheKeysAndPedalsStillDown) {
    LiveTake live;
    play_phrase(*this, probe, dir, {"--instruments"}, 0, live, SIGINT,
                {{0, {0xC0, 19, 0}},
                 {0, {0xC1, 48, 0}},
                 {3000, {0x90, 60, 100}},
                 {3000, {0xB1, 64, 127}},
                 {4000, {0x91, 67, 90}},
                 {6000, {0x81, 67, 0}}});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(live.rendered == live.recorded)
        << live.rendered.size() << " rendered, " << live.recorded.size() << " recorded";
    EXPECT_NE(live.said.find(", at the stop 1 key and 1 pedal still down let go"), std::string::npos) << live.said;
    const midi::ParsedFile parsed = midi::read(reinterpret_cast<const std::uint8_t*>(live.take.data()),
                                               live.take.size());
    ASSERT_GE(parsed.expression.size(), 2u);
    const midi::Expression& off = parsed.expression[parsed.expression.size() - 2];
    const midi::Expression& lift = parsed.expression.back();
    EXPECT_TRUE(off.kind == midi::Expression::note_off && off.channel == 0 && off.first == 60);
    EXPECT_TRUE(lift.kind == midi::Expression::controller && lift.channel == 1 && lift.first == 64 && lift.second == 0);
    EXPECT_EQ(off.tick, lift.tick);
}

#elif RENDER_HAVE_PLAY_LIVE

TEST(PlayLive, OnJack) {
    GTEST_SKIP()
        << "play_live --jack is not built: JACK's library (libjack-jackd2-dev) was not found at configure time";
}

#else

TEST(PlayLive, IsBuilt) {
    GTEST_SKIP() << "play_live is not built: ALSA's library (libasound2-dev) was not found at configure time";
}

#endif

}  // namespace
