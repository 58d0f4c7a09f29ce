// The drum kit that channel 10 plays under --instruments: a handful of
// voices made, hit by hit, from a tone whose pitch sweeps and a noise from a
// linear-feedback shift register, each under a decay of its own; and every
// key of the General MIDI kit mapped to the voice nearest its sound. A hit
// is worked out from integers and products alone, so it is the same samples
// every time, on every path.
#pragma once

#include <cstdint>

namespace synth {

// MIDI's percussion channel, 10, counted from 0.
inline constexpr int DRUM_CHANNEL = 9;

enum class DrumVoice : std::uint8_t {
    kick,
    snare,
    side_stick,
    clap,
    tom,
    closed_hat,
    pedal_hat,
    open_hat,
    crash,
    ride,
    bell,
    shaker,
    block,
    hand_drum,
    triangle,
};
inline constexpr int DRUM_VOICES = 15;

// The tone cycles a drum's tone reads (tables::cycles after the families').
enum class DrumTone : std::uint8_t { sine, square };

// One voice of the kit. Its tone starts at `tone_hz` and glides, falling or
// rising by the same factor each sample, to `tone_end_hz` in `sweep_ms`,
// then stays there; its noise is the register's lowest bit as +1 or -1,
// the register stepped `noise_hz` times a second, minus `highpass` times
// its previous value (which takes away the low end: 0 leaves the noise
// white, nearly 1 leaves its highs). Each part starts at its level in
// decibels from full scale and falls 60 dB in its time; a part at NO_PART
// is left out. The hit is silent once both parts have fallen 60 dB.
struct DrumModel {
    const char* name;
    DrumTone tone;
    double tone_hz;
    double tone_end_hz;
    double sweep_ms;
    double tone_db;
    double tone_ms;
    double noise_db;
    double noise_ms;
    double noise_hz;
    double highpass;
};
inline constexpr double NO_PART = -1000.0;

// clang-format off
inline constexpr DrumModel DRUM_MODELS[DRUM_VOICES] = {
    // name          tone              Hz      end Hz   sweep ms  tone dB   tone ms  noise dB  noise ms  noise Hz  highpass
    {"kick",         DrumTone::sine,    150.0,   48.0,   45.0,     0.0,    380.0,   -16.0,     25.0,    6000.0,  0.0},
    {"snare",        DrumTone::sine,    210.0,  170.0,   25.0,    -5.0,    140.0,    -2.0,    240.0,   31250.0,  0.5},
    {"side stick",   DrumTone::sine,    820.0,  700.0,    6.0,    -5.0,     45.0,    -7.0,     30.0,   31250.0,  0.7},
    {"clap",         DrumTone::sine,      0.0,    0.0,    0.0,  NO_PART,     0.0,    -1.0,    190.0,   14000.0,  0.6},
    {"tom",          DrumTone::sine,    140.0,  105.0,   70.0,    -1.0,    480.0,   -18.0,     40.0,    5000.0,  0.0},
    {"closed hat",   DrumTone::sine,      0.0,    0.0,    0.0,  NO_PART,     0.0,    -6.0,     60.0,   31250.0,  0.9},
    {"pedal hat",    DrumTone::sine,      0.0,    0.0,    0.0,  NO_PART,     0.0,    -8.0,     90.0,   31250.0,  0.9},
    {"open hat",     DrumTone::sine,      0.0,    0.0,    0.0,  NO_PART,     0.0,    -7.0,    520.0,   31250.0,  0.9},
    {"crash",        DrumTone::sine,      0.0,    0.0,    0.0,  NO_PART,     0.0,    -5.0,   1700.0,   31250.0,  0.75},
    {"ride",         DrumTone::sine,   3100.0, 3100.0,    0.0,   -16.0,    700.0,   -11.0,   1300.0,   31250.0,  0.85},
    {"bell",         DrumTone::square,  560.0,  560.0,    0.0,    -6.0,    320.0,  NO_PART,     0.0,       0.0,  0.0},
    {"shaker",       DrumTone::sine,      0.0,    0.0,    0.0,  NO_PART,     0.0,   -10.0,    130.0,   31250.0,  0.95},
    {"block",        DrumTone::sine,   1800.0, 1700.0,    4.0,    -5.0,     70.0,   -16.0,      8.0,   31250.0,  0.5},
    {"hand drum",    DrumTone::sine,    300.0,  270.0,   20.0,    -3.0,    220.0,   -20.0,     15.0,    9000.0,  0.3},
    {"triangle",     DrumTone::sine,   4600.0, 4600.0,    0.0,   -10.0,   1100.0,  NO_PART,     0.0,       0.0,  0.0},
};
// clang-format on

// What a key of the kit plays: a voice, its frequencies (tone and noise
// rate) times `tune` and its times times `length`.
struct DrumKey {
    DrumVoice voice;
    double tune;
    double length;
};

// The keys the kit defines, FIRST_DRUM_KEY to LAST_DRUM_KEY: General MIDI's
// 35 to 81 and, around them, the keys its later level added (27 to 34,
// 82 to 87). A key outside them plays as the nearest of them.
inline constexpr int FIRST_DRUM_KEY = 27;
inline constexpr int LAST_DRUM_KEY = 87;
// The General MIDI kit's own keys.
inline constexpr int FIRST_GM_DRUM_KEY = 35;
inline constexpr int LAST_GM_DRUM_KEY = 81;

// clang-format off
inline constexpr DrumKey DRUM_KEYS[LAST_DRUM_KEY - FIRST_DRUM_KEY + 1] = {
    {DrumVoice::block, 1.6, 0.6},        // 27 high Q
    {DrumVoice::clap, 1.3, 0.4},         // 28 slap
    {DrumVoice::shaker, 0.6, 1.6},       // 29 scratch push
    {DrumVoice::shaker, 0.5, 1.8},       // 30 scratch pull
    {DrumVoice::block, 1.2, 0.5},        // 31 sticks
    {DrumVoice::block, 2.0, 0.3},        // 32 square click
    {DrumVoice::block, 1.4, 0.4},        // 33 metronome click
    {DrumVoice::bell, 2.2, 0.8},         // 34 metronome bell
    {DrumVoice::kick, 0.85, 1.1},        // 35 acoustic bass drum
    {DrumVoice::kick, 1.0, 1.0},         // 36 bass drum 1
    {DrumVoice::side_stick, 1.0, 1.0},   // 37 side stick
    {DrumVoice::snare, 1.0, 1.0},        // 38 acoustic snare
    {DrumVoice::clap, 1.0, 1.0},         // 39 hand clap
    {DrumVoice::snare, 1.15, 0.85},      // 40 electric snare
    {DrumVoice::tom, 0.62, 1.2},         // 41 low floor tom
    {DrumVoice::closed_hat, 1.0, 1.0},   // 42 closed hi-hat
    {DrumVoice::tom, 0.72, 1.15},        // 43 high floor tom
    {DrumVoice::pedal_hat, 1.0, 1.0},    // 44 pedal hi-hat
    {DrumVoice::tom, 0.84, 1.1},         // 45 low tom
    {DrumVoice::open_hat, 1.0, 1.0},     // 46 open hi-hat
    {DrumVoice::tom, 0.97, 1.0},         // 47 low-mid tom
    {DrumVoice::tom, 1.12, 0.95},        // 48 hi-mid tom
    {DrumVoice::crash, 1.0, 1.0},        // 49 crash cymbal 1
    {DrumVoice::tom, 1.3, 0.9},          // 50 high tom
    {DrumVoice::ride, 1.0, 1.0},         // 51 ride cymbal 1
    {DrumVoice::crash, 0.8, 0.8},        // 52 Chinese cymbal
    {DrumVoice::bell, 3.9, 1.6},         // 53 ride bell
    {DrumVoice::shaker, 1.0, 1.2},       // 54 tambourine
    {DrumVoice::crash, 1.0, 0.45},       // 55 splash cymbal
    {DrumVoice::bell, 1.0, 1.0},         // 56 cowbell
    {DrumVoice::crash, 0.9, 1.1},        // 57 crash cymbal 2
    {DrumVoice::shaker, 0.7, 3.0},       // 58 vibraslap
    {DrumVoice::ride, 0.9, 1.1},         // 59 ride cymbal 2
    {DrumVoice::hand_drum, 1.45, 0.7},   // 60 hi bongo
    {DrumVoice::hand_drum, 1.12, 0.8},   // 61 low bongo
    {DrumVoice::hand_drum, 1.0, 0.5},    // 62 mute hi conga
    {DrumVoice::hand_drum, 0.93, 1.0},   // 63 open hi conga
    {DrumVoice::hand_drum, 0.72, 1.1},   // 64 low conga
    {DrumVoice::hand_drum, 1.7, 0.9},    // 65 high timbale
    {DrumVoice::hand_drum, 1.3, 1.0},    // 66 low timbale
    {DrumVoice::bell, 1.6, 0.9},         // 67 high agogo
    {DrumVoice::bell, 1.2, 1.0},         // 68 low agogo
    {DrumVoice::shaker, 1.0, 0.7},       // 69 cabasa
    {DrumVoice::shaker, 1.0, 0.5},       // 70 maracas
    {DrumVoice::triangle, 0.5, 0.3},     // 71 short whistle
    {DrumVoice::triangle, 0.45, 0.8},    // 72 long whistle
    {DrumVoice::shaker, 0.6, 0.9},       // 73 short guiro
    {DrumVoice::shaker, 0.55, 2.2},      // 74 long guiro
    {DrumVoice::block, 1.35, 0.7},       // 75 claves
    {DrumVoice::block, 1.0, 1.0},        // 76 hi wood block
    {DrumVoice::block, 0.78, 1.1},       // 77 low wood block
    {DrumVoice::hand_drum, 1.6, 0.6},    // 78 mute cuica
    {DrumVoice::hand_drum, 1.25, 1.0},   // 79 open cuica
    {DrumVoice::triangle, 1.0, 0.15},    // 80 mute triangle
    {DrumVoice::triangle, 1.0, 1.0},     // 81 open triangle
    {DrumVoice::shaker, 1.2, 0.8},       // 82 shaker
    {DrumVoice::shaker, 1.4, 1.6},       // 83 jingle bell
    {DrumVoice::triangle, 0.8, 1.5},     // 84 belltree
    {DrumVoice::block, 1.7, 0.4},        // 85 castanets
    {DrumVoice::tom, 0.55, 0.6},         // 86 mute surdo
    {DrumVoice::tom, 0.55, 1.3},         // 87 open surdo
};
// clang-format on

// The key of the kit that key `key` (0 to 127) plays as: itself, or the
// nearest the kit defines.
constexpr int kit_key(int key) {
    return key < FIRST_DRUM_KEY ? FIRST_DRUM_KEY : key > LAST_DRUM_KEY ? LAST_DRUM_KEY : key;
}
constexpr const DrumKey& drum_key(int key) { return DRUM_KEYS[kit_key(key) - FIRST_DRUM_KEY]; }

// A closed or pedal hi-hat stops an open one still sounding, as one pair
// of cymbals does, falling 60 dB in CHOKE_MS.
inline constexpr double CHOKE_MS = 12.0;
constexpr bool chokes(DrumVoice voice) { return voice == DrumVoice::closed_hat || voice == DrumVoice::pedal_hat; }
constexpr bool choked(DrumVoice voice) { return voice == DrumVoice::open_hat; }

// A hit of one key, worked out from its voice's model, in the units the
// bank plays it in: the tone's increment in 2^32ths of a cycle a sample,
// its glide and its levels as factors a sample, the noise register's step
// in 2^32ths of a step a sample.
struct DrumHit {
    DrumVoice voice = DrumVoice::kick;
    const std::int8_t* cycle = nullptr;  // the tone's, CYCLE_SAMPLES + 1 samples
    double tone_increment = 0.0;
    double tone_glide = 1.0;
    std::uint32_t glide_samples = 0;
    double tone_level = 0.0;
    double tone_ratio = 1.0;
    double noise_level = 0.0;
    double noise_ratio = 1.0;
    std::uint64_t noise_step = 0;
    double highpass = 0.0;
    std::uint32_t length = 0;  // samples until both parts have fallen 60 dB
};

// The noise register's state at every hit: fifteen bits, never all zero.
inline constexpr std::uint16_t NOISE_SEED = 0x4A3D;

}  // namespace synth
