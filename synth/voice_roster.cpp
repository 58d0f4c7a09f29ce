/*
 * Keeps a fixed set of voices indexed by state, so that finding one to start or reuse needs no
 * scan. start() clears a voice's free bit and appends it to both the start-order list and its
 * channel's list; release() adds it to the heap but leaves it in both lists; silence() takes it
 * out of all three and sets the bit again. These must change together, because start() goes by the
 * free bit alone to tell whether old entries have to be removed.
 */
#include "synth/voice_roster.h"

namespace synth {

static_assert(MAX_VOICES <= 64 * 64, "the free voices' words must fit the bits of one word");

VoiceLists::VoiceLists(int voices, int lists)
    : prev_(static_cast<std::size_t>(voices), -1),
      next_(static_cast<std::size_t>(voices), -1),
      head_(static_cast<std::size_t>(lists), -1),
      tail_(static_cast<std::size_t>(lists), -1) {}

// Overwrites the voice's links, so a voice already in one of these lists must be erased first, or
// its old neighbours would still point at it.
void VoiceLists::push_back(int list, int voice) {
    const auto l = static_cast<std::size_t>(list);
    const auto v = static_cast<std::size_t>(voice);
    prev_[v] = tail_[l];
    next_[v] = -1;
    if (tail_[l] >= 0) {
        next_[static_cast<std::size_t>(tail_[l])] = voice;
    } else {
        head_[l] = voice;
    }
    tail_[l] = voice;
}

// `list` must be the one holding `voice`: at either end, that list's head_ or tail_ is rewritten.
void VoiceLists::erase(int list, int voice) {
    const auto l = static_cast<std::size_t>(list);
    const auto v = static_cast<std::size_t>(voice);
    if (prev_[v] >= 0) {
        next_[static_cast<std::size_t>(prev_[v])] = next_[v];
    } else {
        head_[l] = next_[v];
    }
    if (next_[v] >= 0) {
        prev_[static_cast<std::size_t>(next_[v])] = prev_[v];
    } else {
        tail_[l] = prev_[v];
    }
}

// 100 voices take two words, and last_word_ has its low 100 % 64 = 36 bits set. Multiples of 64
// are handled apart because shifting a 64-bit value by 64 is undefined.
VoiceRoster::VoiceRoster(int voices)
    : voices_(voices),
      free_bits_(static_cast<std::size_t>(voices + 63) / 64, ~std::uint64_t{0}),
      last_word_(voices % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (voices % 64)) - 1),
      started_(voices, 1),
      channels_(voices, CHANNELS),
      channel_(static_cast<std::size_t>(voices)),
      released_(static_cast<std::size_t>(voices)),
      heap_(static_cast<std::size_t>(voices)),
      heap_index_(static_cast<std::size_t>(voices), NOT_IN_HEAP) {
    // Without this mask, lowest_free() could return a number past the last voice.
    free_bits_.back() = last_word_;
    free_words_ = free_bits_.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << free_bits_.size()) - 1;
}

int VoiceRoster::lowest_free() const {
    if (free_words_ == 0) {
        return -1;
    }
    // With voices 0 to 69 sounding, word 0 has no free bit, so w is 1; the lowest bit set there is
    // 6, giving 64 + 6 = 70. The word found is never zero, as start() clears its summary bit with
    // its last free voice.
    const auto w = static_cast<std::size_t>(__builtin_ctzll(free_words_));
    return static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(free_bits_[w])));
}

int VoiceRoster::released_first() const { return heap_size_ > 0 ? heap_[0] : -1; }

void VoiceRoster::start(int voice, int channel) {
    const auto v = static_cast<std::size_t>(voice);
    if (is_free(voice)) {
        free_bits_[word(voice)] &= ~(std::uint64_t{1} << bit(voice));
        if (free_bits_[word(voice)] == 0) {
            free_words_ &= ~(std::uint64_t{1} << word(voice));
        }
        ++sounding_;
    } else {
        started_.erase(0, voice);
        // channel_ must still hold the old channel here; it is overwritten below.
        channels_.erase(channel_[v], voice);
        heap_erase(voice);
    }
    channel_[v] = static_cast<std::uint8_t>(channel);
    started_.push_back(0, voice);
    channels_.push_back(channel, voice);
}

void VoiceRoster::release(int voice, std::uint64_t at) {
    // Set before heap_up(), whose comparisons read it.
    released_[static_cast<std::size_t>(voice)] = at;
    heap_place(heap_size_++, voice);
    heap_up(heap_size_ - 1);
}

void VoiceRoster::silence(int voice) {
    started_.erase(0, voice);
    channels_.erase(channel_[static_cast<std::size_t>(voice)], voice);
    heap_erase(voice);
    free_bits_[word(voice)] |= std::uint64_t{1} << bit(voice);
    free_words_ |= std::uint64_t{1} << word(voice);
    --sounding_;
}

bool VoiceRoster::before(int a, int b) const {
    const std::uint64_t at_a = released_[static_cast<std::size_t>(a)];
    const std::uint64_t at_b = released_[static_cast<std::size_t>(b)];
    return at_a < at_b || (at_a == at_b && a < b);
}

void VoiceRoster::heap_place(std::size_t at, int voice) {
    heap_[at] = voice;
    heap_index_[static_cast<std::size_t>(voice)] = at;
}

void VoiceRoster::heap_up(std::size_t at) {
    const int voice = heap_[at];
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!before(voice, heap_[parent])) {
            break;
        }
        heap_place(at, heap_[parent]);
        at = parent;
    }
    heap_place(at, voice);
}

void VoiceRoster::heap_down(std::size_t at) {
    const int voice = heap_[at];
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= heap_size_) {
            break;
        }
        // The earlier child moves up, so that it also precedes its sibling.
        if (child + 1 < heap_size_ && before(heap_[child + 1], heap_[child])) {
            ++child;
        }
        if (!before(heap_[child], voice)) {
            break;
        }
        heap_place(at, heap_[child]);
        at = child;
    }
    heap_place(at, voice);
}

void VoiceRoster::heap_erase(int voice) {
    const std::size_t at = heap_index_[static_cast<std::size_t>(voice)];
    if (at == NOT_IN_HEAP) {
        return;
    }
    heap_index_[static_cast<std::size_t>(voice)] = NOT_IN_HEAP;
    --heap_size_;
    if (at == heap_size_) {
        return;
    }
    const int moved = heap_[heap_size_];
    heap_place(at, moved);
    // The moved entry may come from another branch and belong higher or lower. In a heap with
    // release samples 1, 10, 2, 11, 12, 3, 4, erasing 11 puts 4 under 10, so it must rise.
    // heap_down() then starts from wherever it ended.
    heap_up(at);
    heap_down(heap_index_[static_cast<std::size_t>(moved)]);
}

namespace {
template <class T>
std::size_t held(const std::vector<T>& v) {
    // Capacity, not size, is what the vector has allocated.
    return v.capacity() * sizeof(T);
}
}  // namespace

std::size_t VoiceLists::bytes() const { return held(prev_) + held(next_) + held(head_) + held(tail_); }

std::size_t VoiceRoster::bytes() const {
    return held(free_bits_) + started_.bytes() + channels_.bytes() + held(channel_) + held(released_) + held(heap_) +
           held(heap_index_);
}

}  // namespace synth
