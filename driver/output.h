// Writing a song to a stream: raw bytes, or a RIFF/WAVE file of the same
// bytes; and the words of the refusal to pour either onto a terminal.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "driver/sample_format.h"

namespace driver {

// What write_mixes_fd() writes around the song's bytes.
enum class OutputFormat {
    raw,  // the bytes alone, no header
    wav,  // a 44-byte RIFF/WAVE header (PCM, mono, 8 bits, SAMPLE_RATE), then the bytes
};

// The length of the WAVE header, and the header of a file holding `samples`
// bytes of audio.
inline constexpr int WAV_HEADER_BYTES = 44;
void wav_header(std::uint32_t samples, std::uint8_t header[WAV_HEADER_BYTES]);

// How a song's write into a file descriptor ended.
struct SongWrite {
    bool complete = false;              // every byte was written
    int error = 0;                      // errno of the write that failed, 0 if none did
    int signal = 0;                     // the signal that stopped it, 0 if none did
    std::uint32_t samples_total = 0;    // the song's samples
    std::uint32_t samples_written = 0;  // those that reached the output
    bool header_rewritten = false;      // WAV, stopped early, on a seekable file: its header says samples_written
    MixBytes bytes;                     // the samples clipped and the extremes of the mix, of the bytes made
};

// Bytes gathered into blocks for write(2), and a count of those written.
class BlockWriter {
public:
    // The most bytes room() gives at once.
    static constexpr std::size_t BLOCK_BYTES = 16384;

    BlockWriter(int fd, const volatile std::sig_atomic_t* stop) : fd_(fd), stop_(stop) {}

    // Where the next `count` bytes (at most BLOCK_BYTES) are to be made,
    // after writing what is gathered if they would not fit beside it; null,
    // with error() set, if that failed or a signal stopped it. took(count)
    // then gathers them.
    std::uint8_t* room(std::size_t count) {
        return used_ + count <= sizeof block_ || flush() ? block_ + used_ : nullptr;
    }
    void took(std::size_t count) { used_ += count; }
    bool put(const std::uint8_t* bytes, std::size_t count);
    // Writes what is gathered, writing on after a short write; false, with
    // error() set, if a write failed, or, with error() 0, if a signal set
    // the stop flag while a write was cut short or interrupted.
    bool flush();
    std::uint64_t written() const { return written_; }
    int error() const { return error_; }

private:
    int fd_;
    const volatile std::sig_atomic_t* stop_;
    std::uint8_t block_[BLOCK_BYTES];
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// What write_mixes_fd() does before the samples and after them: the WAV
// header, and at the end the counts and, stopped early, the header
// rewritten where the output allows it.
struct SongWriteFrame {
    SongWriteFrame(int fd, OutputFormat format, std::uint32_t samples, const volatile std::sig_atomic_t* stop);
    // Ends the write: `played` tells whether every sample was handed on.
    SongWrite finish(bool played);

    BlockWriter out;
    SongWrite result;
    bool going = true;  // the header, if any, was written

private:
    int fd_;
    bool wav_;
    long long start_;  // where the header may be rewritten, or -1
    const volatile std::sig_atomic_t* stop_;
};

// Plays, into the file descriptor `fd`, the blocks of mixes that `play`
// hands to the sink it is called with (`play(sink)` returns false when the
// sink did), each mix made a byte by `bytes` (MixBytes under its gain);
// `samples` is how many it makes, for the WAV header. `play` may set the
// gain of `bytes`, and take and reset its counts, between two blocks, as
// when it plays several pieces in turn, each under its own gain. The bytes
// are gathered and written BlockWriter::BLOCK_BYTES or fewer at a time.
// Stops at the first write that fails, or once `*stop` holds a signal
// number (a handler of that signal sets it), which is looked at before each
// block and after every write that leaves bytes of its block unwritten: a
// write the signal cut short or interrupted is not taken up again. Stopped
// early on a regular file that it may seek in (not opened for appending),
// the WAV header is rewritten to the samples written, so that the file is
// whole but shorter; anywhere else the stream stays incomplete. The
// result's counts are those of `bytes` at the end.
template <class Play>
SongWrite write_mixes_fd(int fd, OutputFormat format, std::uint32_t samples, MixBytes& bytes, Play&& play,
                         const volatile std::sig_atomic_t* stop) {
    static_assert(BLOCK_SAMPLES <= BlockWriter::BLOCK_BYTES);
    SongWriteFrame frame(fd, format, samples, stop);
    const bool played = frame.going && play([&frame, &bytes, stop](const double* block, int count) {
                            if (*stop != 0) {
                                return false;
                            }
                            std::uint8_t* made = frame.out.room(static_cast<std::size_t>(count));
                            if (made == nullptr) {
                                return false;
                            }
                            bytes(block, count, made);
                            frame.out.took(static_cast<std::size_t>(count));
                            return true;
                        });
    frame.result.bytes = bytes;
    return frame.finish(played);
}

// The same, every mix made a byte under the one `gain`.
template <class Play>
SongWrite write_mixes_fd(int fd, OutputFormat format, std::uint32_t samples, double gain, Play&& play,
                         const volatile std::sig_atomic_t* stop) {
    MixBytes bytes{gain};
    return write_mixes_fd(fd, format, samples, bytes, play, stop);
}

// The line `render` says before it plays the built-in song on `bank`, once
// started: the decay's length in samples.
std::string envelope_line(const synth::OscillatorBank& bank);

// Whether standard output is a terminal. The audio's binary bytes would
// drive it, so the programs write nothing there.
bool stdout_is_terminal();
// What `program` says when it refuses a terminal: why, and how to redirect
// its output. One line, without its newline.
std::string terminal_refusal(const char* program);

}  // namespace driver
