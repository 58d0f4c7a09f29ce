// The sound card through ALSA: a playback stream of unsigned 8-bit mono
// samples at SAMPLE_RATE, converted by ALSA (its "plug" layer: rate,
// format and channels) where the device plays another way, and the loop
// that plays a song's mixes into it. No ALSA header is needed to use it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/output.h"

namespace audio {

// ALSA's name for the default device.
inline constexpr const char* DEFAULT_DEVICE = "default";

// ALSA prints its own errors on standard error unless told otherwise; the
// programs say them in their own words. Tells it not to.
void quiet_alsa();

class Pcm {
public:
    Pcm();
    ~Pcm();
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;

    // Opens `device` with about `buffer_us` microseconds of buffer. Returns
    // an empty string, or why it could not: no such device (the words
    // start "no sound device"), or one that will not take the stream.
    std::string open(const std::string& device, unsigned buffer_us);

    // Writes `count` bytes, waiting for room, and adds those written to
    // `written`. Returns 0, or the negative errno of the write that failed:
    // -EINTR when a signal interrupted it. An underrun is recovered from,
    // and counted, and the write goes on.
    int write(const std::uint8_t* bytes, std::size_t count, std::uint64_t& written);
    // Samples written and not yet played.
    std::uint64_t delay() const;
    // Plays out what is buffered, or drops it at once.
    void drain();
    void drop();

    std::uint64_t underruns() const { return underruns_; }
    unsigned buffer_samples() const { return buffer_; }
    unsigned period_samples() const { return period_; }
    // "DEVICE: a buffer of N samples (M ms) in periods of P", for the lines
    // that say where the sound goes.
    std::string describe() const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string device_;
    unsigned buffer_ = 0;
    unsigned period_ = 0;
    std::uint64_t underruns_ = 0;
};

// Plays into `pcm` the mixes that `play` hands to the sink it is called
// with, as driver::write_mixes_fd() writes them: each made a byte by
// `bytes`, whose gain and counts `play` may set between two blocks;
// `samples` is how many it makes. Stops
// at the first write that fails, or at once, dropping what is buffered,
// when `*stop` holds a signal number. `progress(played)` is called after
// each block with the samples played so far. The result counts the
// samples played, heard or about to be, as those written.
template <class Play, class Progress>
driver::SongWrite play_mixes(Pcm& pcm, std::uint32_t samples, driver::MixBytes& bytes, Play&& play,
                             const volatile std::sig_atomic_t* stop, Progress&& progress) {
    driver::SongWrite result;
    result.samples_total = samples;
    std::uint8_t block[1024];
    std::size_t used = 0;
    std::uint64_t written = 0;
    const auto flush = [&] {
        const std::uint64_t before = written;
        while (written - before < used) {
            const std::size_t done = static_cast<std::size_t>(written - before);
            const int status = pcm.write(block + done, used - done, written);
            if (status == -EINTR && *stop == 0) {
                continue;
            }
            if (status < 0) {
                result.error = status == -EINTR ? 0 : -status;
                return false;
            }
        }
        used = 0;
        progress(written - pcm.delay());
        return true;
    };
    const bool played = play([&](const double* mixes, int count) {
        if (*stop != 0) {
            return false;
        }
        while (count > 0) {
            const int n = std::min(count, static_cast<int>(sizeof block - used));
            bytes(mixes, n, block + used);
            used += static_cast<std::size_t>(n);
            mixes += n;
            count -= n;
            if (used == sizeof block && !flush()) {
                return false;
            }
        }
        return true;
    });
    result.complete = played && flush();
    result.signal = result.complete ? 0 : *stop;
    const std::uint64_t heard = written - (result.complete ? 0 : pcm.delay());
    if (result.complete) {
        pcm.drain();
    } else {
        pcm.drop();
    }
    result.samples_written = static_cast<std::uint32_t>(heard);
    result.bytes = bytes;
    return result;
}

}  // namespace audio
