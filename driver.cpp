/*
 * Plays a song's event tables as output bytes. start_synth readies the bank, then play()
 * alternates between start_event for due events and blocks from next_samples for the gap before
 * the next one. Clock and event cursor live in the Driver, so a run cannot be repeated on the same
 * one.
 */
#include "driver.h"

#include <algorithm>

double envelope_table_size() {
    double size = SAMPLE_RATE;
    size *= ENVELOPE_MS;
    size /= 1000.0;
    return size;
}

float sustain_frequency() {
    const std::uint32_t sample_rate = SAMPLE_RATE;
    return static_cast<float>(sample_rate / sizeof_wt_sustain);
}

void start_synth(PitchTable& pitch_table, const std::int8_t* attack, OscillatorBank& bank) {
    pitch_table.build();
    bank.pitch_table = &pitch_table;
    bank.attack = attack;
    bank.sizeof_envelope_table = envelope_table_size();
    bank.prepare_envelope();
    bank.sustainfreq = sustain_frequency();
    bank.reset();
}

// 300.0 gives 255, -200.5 gives 1 and silence gives 128.
std::uint8_t to_byte(double value) {
    auto intvalue = static_cast<std::int16_t>(value);
    if (intvalue > 127) {
        intvalue = 127;
    } else if (value < -127.0) {
        intvalue = -127;
    }
    return static_cast<std::uint8_t>(intvalue + 128);
}

bool Driver::start_event() {
    bank_.note_on(next_osc, song_.pitches[event_index]);
    next_osc += 1;
    if (next_osc > OSC_COUNT - 1) {
        next_osc = 0;
    }
    event_index += 1;
    return event_index < song_.event_count;
}

double Driver::next_sample() {
    ticks += 1;
    if (ticks >= TICKS_LIMIT) {
        ticks = 0;
        time += 1;
    }
    return bank_.mix() / 8.0;
}

bool write_song(Driver& driver, std::FILE* out) {
    // A refused byte skips the flush, so errno still describes the failed write.
    return play(driver, [out](std::uint8_t byte) { return std::fputc(byte, out) != EOF; }) &&
           std::fflush(out) == 0;
}

int Driver::next_block_length() const {
    return static_cast<int>(std::min<std::uint32_t>(samples_to_next_event(), BLOCK_SAMPLES));
}

void Driver::next_samples(double* out, int count) {
    // With ticks at 80 and a count of 256, total is 336: time gains 4 and ticks becomes 8.
    const std::uint32_t total = ticks + static_cast<std::uint32_t>(count);
    time += total / TICKS_LIMIT;
    ticks = total % TICKS_LIMIT;
    bank_.mix_block(out, count);
    for (int i = 0; i < count; ++i) {
        out[i] = out[i] / 8.0;
    }
}
