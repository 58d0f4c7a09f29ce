// Which of the expressive bank's voices sound, on which channel, and in what
// order they started and were released: what a note-on, a note-off, the
// pedal and a bend look up. Each lookup and change costs in proportion to
// the voices it concerns, a channel's sounding voices, or at most to the log
// of the voices allocated; none visits every voice. The free voices are
// bits, a word of words; the sounding ones a list in order of their start,
// and one such list a channel; the released ones still sounding a heap by
// the sample of their release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace synth {

// The most voices a bank may have.
inline constexpr int MAX_VOICES = 4096;
// MIDI channels, each with its own pedal and bend.
inline constexpr int CHANNELS = 16;

// Lists of voices, each voice in one list at most, appended at the tail
// and taken out from anywhere in constant time.
class VoiceLists {
public:
    VoiceLists(int voices, int lists);
    // The first voice of `list`, then the one after `voice`; -1 past the end.
    int head(int list) const { return head_[static_cast<std::size_t>(list)]; }
    int next(int voice) const { return next_[static_cast<std::size_t>(voice)]; }
    void push_back(int list, int voice);
    void erase(int list, int voice);
    // The memory the lists hold beside themselves.
    std::size_t bytes() const;

private:
    std::vector<int> prev_;
    std::vector<int> next_;
    std::vector<int> head_;
    std::vector<int> tail_;
};

class VoiceRoster {
public:
    // `voices` voices, 1 to MAX_VOICES, all free. Allocates everything it
    // will use here.
    explicit VoiceRoster(int voices);

    int voices() const { return voices_; }
    // The memory the roster holds beside itself: its lists and tables.
    std::size_t bytes() const;
    // Voices sounding now.
    int sounding() const { return sounding_; }
    bool is_free(int voice) const { return (free_bits_[word(voice)] >> bit(voice) & 1) != 0; }
    // The channel `voice` last started on.
    int channel(int voice) const { return channel_[static_cast<std::size_t>(voice)]; }
    // The sample at which `voice` was last released.
    std::uint64_t released_at(int voice) const { return released_[static_cast<std::size_t>(voice)]; }

    // The lowest-numbered free voice; -1 when every voice sounds.
    int lowest_free() const;
    // Of the released voices still sounding, the one released at the
    // earliest sample, the lowest-numbered when several were; -1 when none.
    int released_first() const;
    // The sounding voice started first; -1 when none sounds.
    int started_first() const { return started_.head(0); }

    // Starts `voice` on `channel` as the voice started last: a free voice
    // sounds from now; a sounding one leaves its channel and, released, the
    // released voices.
    void start(int voice, int channel);
    // `voice`, sounding and not released, is released at sample `at`.
    void release(int voice, std::uint64_t at);
    // `voice`, sounding, falls silent: free again.
    void silence(int voice);

    // The voices sounding on `channel`, first started first:
    //   for (int v = first(channel); v >= 0; v = next(v)) ...
    // Releasing a voice on the way keeps the walk; starting or silencing
    // one does not.
    int first(int channel) const { return channels_.head(channel); }
    int next(int voice) const { return channels_.next(voice); }

    // Calls f(voice) for every sounding voice, lowest-numbered first; f may
    // silence the voice it is given, and no other.
    template <class F>
    void for_each_sounding(F&& f) {
        for (std::size_t w = 0; w < free_bits_.size(); ++w) {
            std::uint64_t sounding = ~free_bits_[w] & (w + 1 < free_bits_.size() ? ~std::uint64_t{0} : last_word_);
            while (sounding != 0) {
                f(static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(sounding))));
                sounding &= sounding - 1;
            }
        }
    }

private:
    static std::size_t word(int voice) { return static_cast<std::size_t>(voice) / 64; }
    static unsigned bit(int voice) { return static_cast<unsigned>(voice) % 64; }
    // True when `a` was released before `b`, or at the same sample with a
    // lower number: the heap's order.
    bool before(int a, int b) const;
    void heap_place(std::size_t at, int voice);
    void heap_up(std::size_t at);
    void heap_down(std::size_t at);
    void heap_erase(int voice);

    int voices_;
    int sounding_ = 0;
    // Bit v % 64 of word v / 64 is set while voice v is free, and bit w of
    // free_words_ while word w has a free voice.
    std::vector<std::uint64_t> free_bits_;
    std::uint64_t free_words_ = 0;
    std::uint64_t last_word_;  // the bits of the last word that stand for voices
    VoiceLists started_;       // one list: every sounding voice, in order of start
    VoiceLists channels_;      // one list a channel, in order of start
    std::vector<std::uint8_t> channel_;
    std::vector<std::uint64_t> released_;
    // The released voices still sounding, the first heap_size_ entries
    // ordered by before(), and each voice's place there or NOT_IN_HEAP.
    std::vector<int> heap_;
    std::size_t heap_size_ = 0;
    std::vector<std::size_t> heap_index_;
    static constexpr std::size_t NOT_IN_HEAP = ~std::size_t{0};
};

}  // namespace synth
