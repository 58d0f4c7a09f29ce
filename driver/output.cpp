#include "driver/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "driver/sample_format.h"

namespace driver {

namespace {

// Writes the low byte first whatever the host's byte order: 31250 is 0x7A12, so four bytes come
// out as 12 7A 00 00.
void put_le(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void put_tag(std::uint8_t* at, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(tag[i]);
    }
}

}  // namespace

void wav_header(std::uint32_t samples, std::uint8_t header[WAV_HEADER_BYTES]) {
    // A song's length is a whole number of ticks, and a tick an even number
    // of samples, so the data chunk never needs RIFF's pad byte.
    static_assert(TICKS_LIMIT % 2 == 0);
    put_tag(header, "RIFF");
    // The RIFF size leaves out its own tag and length field: 44 - 8 = 36 header bytes, plus the
    // samples at one byte each.
    put_le(header + 4, 36 + samples, 4);
    put_tag(header + 8, "WAVE");
    put_tag(header + 12, "fmt ");
    put_le(header + 16, 16, 4);                  // the format chunk's length
    put_le(header + 20, 1, 2);                   // PCM
    put_le(header + 22, 1, 2);                   // one channel
    put_le(header + 24, synth::SAMPLE_RATE, 4);  // samples a second
    put_le(header + 28, synth::SAMPLE_RATE, 4);  // bytes a second
    put_le(header + 32, 1, 2);                   // bytes a frame
    put_le(header + 34, 8, 2);                   // bits a sample
    put_tag(header + 36, "data");
    put_le(header + 40, samples, 4);
}

bool BlockWriter::put(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t* to = room(count);
    if (to == nullptr) {
        return false;
    }
    std::copy(bytes, bytes + count, to);
    took(count);
    return true;
}

bool BlockWriter::flush() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t wrote = ::write(fd_, block_ + done, used_ - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            written_ += static_cast<std::uint64_t>(wrote);
        } else if (wrote == 0 || errno != EINTR) {
            error_ = wrote < 0 ? errno : 0;
            return false;
        }
        // A signal caught during that write, which it cut short or
        // interrupted, stops the run here rather than after another write
        // that may wait for ever on a reader gone quiet.
        if (done < used_ && *stop_ != 0) {
            return false;
        }
    }
    used_ = 0;
    return true;
}

namespace {

// Where a WAV header can be rewritten in place: a regular file, not opened
// for appending, at a known offset. Returns that offset, or -1.
off_t rewritable_offset(int fd) {
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    // Pipes and terminals cannot be rewritten. With O_APPEND, Linux's pwrite() adds at the end
    // whatever the offset, so the header would land after the samples.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 || (flags & O_APPEND) != 0) {
        return -1;
    }
    // The current offset need not be 0: the descriptor may already stand past earlier output.
    return ::lseek(fd, 0, SEEK_CUR);
}

}  // namespace

SongWriteFrame::SongWriteFrame(int fd, OutputFormat format, std::uint32_t samples,
                               const volatile std::sig_atomic_t* stop)
    : out(fd, stop),
      fd_(fd),
      wav_(format == OutputFormat::wav),
      start_(wav_ ? rewritable_offset(fd) : -1),
      stop_(stop) {
    result.samples_total = samples;
    if (wav_) {
        std::uint8_t header[WAV_HEADER_BYTES];
        wav_header(samples, header);
        // Flushed at once, so an output that takes no header is found before any sample is mixed.
        going = out.put(header, sizeof header) && out.flush();
    }
}

// A stopped run is not flushed, and what is still gathered is dropped. A WAV stopped after 20000
// samples has written 44 + 16384 bytes, so samples_written is 16384 and the other 3616 are lost.
SongWrite SongWriteFrame::finish(bool played) {
    result.complete = played && out.flush();
    result.error = out.error();
    // A signal that comes after the last byte was written does not count: the song is complete.
    result.signal = result.complete ? 0 : *stop_;
    const std::uint64_t header_bytes = wav_ ? std::uint64_t{WAV_HEADER_BYTES} : 0;
    // A write that failed inside the header leaves fewer than 44 bytes; the test gives 0 instead
    // of letting the unsigned difference wrap.
    result.samples_written = static_cast<std::uint32_t>(out.written() > header_bytes ? out.written() - header_bytes
                                                                                     : 0);
    if (!result.complete && start_ >= 0) {
        std::uint8_t header[WAV_HEADER_BYTES];
        wav_header(result.samples_written, header);
        result.header_rewritten = ::pwrite(fd_, header, sizeof header, static_cast<off_t>(start_)) ==
                                  static_cast<ssize_t>(sizeof header);
    }
    return result;
}

bool stdout_is_terminal() { return isatty(fileno(stdout)) != 0; }

std::string envelope_line(const synth::OscillatorBank& bank) {
    char line[64];
    std::snprintf(line, sizeof line, "sizeof_envelope_table : %f", bank.sizeof_envelope_table);
    return line;
}

std::string terminal_refusal(const char* program) {
    return std::string(program) +
           ": standard output is a terminal, where the audio's binary bytes would be taken as control codes; "
           "redirect it to a file (> song.raw) or into a player (| aplay -q -t raw -f U8 -r " +
           std::to_string(synth::SAMPLE_RATE) + " -c 1)";
}

}  // namespace driver
