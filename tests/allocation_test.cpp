// Rendering allocates nothing: this binary replaces the global operator new
// and the C allocator with counting versions and renders the whole built-in
// song into a sink between two readings of the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <numeric>
#include <vector>

#include "data/song.h"
#include "data/wavetables.h"
#include "driver/driver.h"
#include "driver/sample_format.h"
#include "player/cues.h"
#include "synth/expressive_bank.h"
#include "synth/instruments.h"

namespace {
// Allocations made while `counting` is set.
bool counting = false;
long allocations = 0;

void count() {
    if (counting) {
        ++allocations;
    }
}
}  // namespace

// The C allocator: every entry point that hands out memory is counted, then
// served by the C library's own allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, std::size_t size) {
    count();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? ENOMEM : 0;
}
void free(void* pointer) { __libc_free(pointer); }
}

// operator new, in all its forms, goes through the counted malloc.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Counts the allocations `work` makes.
template <class Work>
long allocations_of(Work work) {
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}

// Kept out of the optimiser's sight, so that the allocations below happen.
void* volatile escape;

TEST(Allocations, TheCounterSeesNewAndMalloc) {
    EXPECT_EQ(allocations_of([] {
                  auto* p = new std::uint64_t[4];
                  escape = p;
                  delete[] p;
              }),
              1);
    EXPECT_EQ(allocations_of([] {
                  void* p = std::malloc(16);
                  escape = p;
                  p = std::realloc(p, 64);
                  escape = p;
                  std::free(p);
              }),
              2);
}

TEST(Allocations, RenderingTheSongAllocatesNothing) {
    static synth::OscillatorBank bank;
    std::uint64_t bytes = 0;
    driver::MixBytes made_bytes;
    std::uint8_t byte_block[driver::BLOCK_SAMPLES];
    const long made = allocations_of([&] {
        bank.start(tables::wt_attack);
        driver::Driver driver(driver::Song{tables::times, tables::pitches, tables::event_count}, bank);
        driver::play(driver, [&](const double* block, int count) {
            made_bytes(block, count, byte_block);
            bytes += static_cast<std::uint64_t>(count);
            return true;
        });
    });
    EXPECT_EQ(bytes, 82u * tables::times[tables::event_count - 1]);
    EXPECT_EQ(made, 0);
}

// The built-in song's notes as cues, with releases, the pedal, bends and
// volume changes; with `instruments`, every eighth note on the drum channel
// and a program change every tenth note.
std::vector<player::Cue> song_cues(bool instruments) {
    std::vector<player::Cue> cues;
    for (std::uint32_t k = 0; k + 1 < tables::event_count; ++k) {
        const std::uint32_t tick = tables::times[k];
        const auto key = static_cast<std::uint8_t>(tables::pitches[k] + 12);
        const auto channel = static_cast<std::uint8_t>(instruments && k % 8 == 0 ? 9 : 0);
        if (instruments && k % 10 == 0) {
            cues.push_back({tick, player::Gesture::program, 0, 0, static_cast<std::uint8_t>(k % 128), 0, 0.0f});
        }
        cues.push_back({tick, player::Gesture::note_on, channel, key, 100, tables::pitches[k], 0.0f});
        if (k % 50 == 0)
            cues.push_back({tick, player::Gesture::pedal, 0, 0, std::uint8_t(k % 100 == 0 ? 127 : 0), 0, 0.0f});
        if (k % 7 == 0) cues.push_back({tick, player::Gesture::bend, 0, 0, 0, 0, 0.5f * (k % 3)});
        if (k % 30 == 0) cues.push_back({tick, player::Gesture::volume, 0, 0, std::uint8_t(127 - k % 64), 0, 0.0f});
        cues.push_back({tick + 20u, player::Gesture::note_off, channel, key, 0, 0, 0.0f});
    }
    cues.push_back({tables::times[tables::event_count - 1], player::Gesture::end, 0, 0, 0, 0, 0.0f});
    std::stable_sort(cues.begin(), cues.end(),
                     [](const player::Cue& a, const player::Cue& b) { return a.tick < b.tick; });
    return cues;
}

// Played as written, from its cues, with releases, the pedal, bends and
// volume, and more voices than notes, on the built-in instrument and on
// those of --instruments with the drum kit: once the bank has its voices,
// nothing more.
TEST(Allocations, PlayingAsWrittenAllocatesNothingOnceTheVoicesAreMade) {
    static synth::OscillatorBank tables_bank;
    tables_bank.start(tables::wt_attack);
    const synth::InstrumentSet instruments(tables_bank.pitch_table);
    for (const bool with_instruments : {false, true}) {
        const std::vector<player::Cue> cues = song_cues(with_instruments);
        synth::ExpressiveBank bank(tables_bank.pitch_table, tables_bank.instrument(), 64,
                                   tables_bank.wavetable_frequency, with_instruments ? &instruments : nullptr);
        std::uint64_t bytes = 0;
        driver::MixBytes made_bytes;
        std::uint8_t byte_block[driver::BLOCK_SAMPLES];
        const long made = allocations_of([&] {
            player::play_cues(cues, bank, [&](const double* block, int count) {
                made_bytes(block, count, byte_block);
                bytes += static_cast<std::uint64_t>(count);
                return true;
            });
        });
        EXPECT_EQ(bytes, 82u * tables::times[tables::event_count - 1]);
        EXPECT_GT(bank.counts().releases, 400u);
        EXPECT_GT(bank.counts().pedal_held, 400u);
        EXPECT_GT(bank.counts().bends, 100u);
        EXPECT_GT(bank.counts().mix_changes, 50u);
        if (with_instruments) {
            const auto& hits = bank.counts().drum_hits;
            EXPECT_GT(std::accumulate(std::begin(hits), std::end(hits), std::uint64_t{0}), 100u);
            EXPECT_GT(bank.counts().family_notes[5], 0u);
        }
        EXPECT_EQ(made, 0) << with_instruments;
    }
}

}  // namespace
