/*
 * Plays unsigned 8-bit mono sound through an ALSA playback stream. open() creates the handle and
 * configures the stream; write(), delay(), drain() and drop() all work on that handle, so an
 * open() that returned an empty string must come first. open() reports failure as text, write() as
 * a negative errno.
 */
#include "audio/pcm.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "synth/tuning.h"

namespace audio {
namespace {

extern "C" void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_alsa() { snd_lib_error_set_handler(quiet_alsa_error); }

struct Pcm::Handle {
    snd_pcm_t* pcm = nullptr;
    ~Handle() {
        if (pcm != nullptr) {
            snd_pcm_close(pcm);
        }
    }
};

Pcm::Pcm() = default;
// Defined here because deleting the handle needs the full Handle type, which the header only
// declares.
Pcm::~Pcm() = default;

std::string Pcm::open(const std::string& device, unsigned buffer_us) {
    quiet_alsa();
    // Replacing an earlier handle closes its stream before the new one is opened.
    handle_ = std::make_unique<Handle>();
    device_ = device;
    int status = snd_pcm_open(&handle_->pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (status < 0) {
        handle_->pcm = nullptr;
        return "no sound device: ALSA cannot open \"" + device + "\" (" + snd_strerror(status) +
               "): start PulseAudio or PipeWire, which give ALSA its default device, or pass --device NAME "
               "(aplay -L lists them)";
    }
    // Soft resampling on: where the device does not take SAMPLE_RATE,
    // ALSA converts the rate itself.
    status = snd_pcm_set_params(handle_->pcm, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1, synth::SAMPLE_RATE,
                                1, buffer_us);
    if (status < 0) {
        return "the sound device \"" + device + "\" does not take unsigned 8-bit mono at " +
               std::to_string(synth::SAMPLE_RATE) + " Hz, even through ALSA's conversion (" + snd_strerror(status) +
               "): pass --device plughw:CARD or another name aplay -L lists";
    }
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    snd_pcm_get_params(handle_->pcm, &buffer, &period);
    buffer_ = static_cast<unsigned>(buffer);
    period_ = static_cast<unsigned>(period);
    return "";
}

int Pcm::write(const std::uint8_t* bytes, std::size_t count, std::uint64_t& written) {
    std::size_t done = 0;
    while (done < count) {
        // A mono 8-bit frame is one byte, so frame counts serve as offsets: if 600 of 1000 bytes
        // are taken, the next call offers 400 from byte 600.
        const snd_pcm_sframes_t wrote = snd_pcm_writei(handle_->pcm, bytes + done, count - done);
        if (wrote >= 0) {
            done += static_cast<std::size_t>(wrote);
            written += static_cast<std::uint64_t>(wrote);
        } else if (wrote == -EINTR) {
            // Caught before snd_pcm_recover(), which would also absorb an interruption and hide
            // the signal from the caller.
            return -EINTR;
        } else if (snd_pcm_recover(handle_->pcm, static_cast<int>(wrote), 1) == 0) {
            ++underruns_;
        } else {
            return static_cast<int>(wrote);
        }
    }
    return 0;
}

std::uint64_t Pcm::delay() const {
    snd_pcm_sframes_t frames = 0;
    // A negative delay would turn into a huge unsigned number, so it counts as 0, as does a failed
    // query.
    if (snd_pcm_delay(handle_->pcm, &frames) < 0 || frames < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(frames);
}

void Pcm::drain() { snd_pcm_drain(handle_->pcm); }

void Pcm::drop() { snd_pcm_drop(handle_->pcm); }

std::string Pcm::describe() const {
    // A long device name is cut so that the text fits in 199 characters.
    char text[200];
    std::snprintf(text, sizeof text, "%s: a buffer of %u samples (%.1f ms) in periods of %u", device_.c_str(), buffer_,
                  1000.0 * buffer_ / synth::SAMPLE_RATE, period_);
    return text;
}

}  // namespace audio
