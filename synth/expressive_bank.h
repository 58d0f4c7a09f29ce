// The synthesizer played as written: the same voice as the oscillator bank's
// (synth/voice.h), but each note ends where its note-off says, with a short
// release; its velocity sets its loudness, and its channel's volume and
// expression scale it; the sustain pedal holds it; pitch bends move it; and
// a new note takes a silent voice before a sounding one. Given the
// instruments of --instruments (synth/instruments.h), each channel plays the
// family of its program, and channel 10 the drum kit. Any number of voices
// up to MAX_VOICES: an event costs in proportion to the voices sounding on
// its channel, not to those allocated (synth/voice_roster.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/instruments.h"
#include "synth/pitch_table.h"
#include "synth/sustain_paths.h"
#include "synth/voice.h"
#include "synth/voice_roster.h"

namespace synth {

// What the bank did with the notes it was given.
struct ExpressiveCounts {
    std::uint64_t notes = 0;
    std::uint64_t stolen_sounding = 0;   // notes that took a voice still sounding and not released
    std::uint64_t stolen_releasing = 0;  // notes that cut short a voice in its release
    std::uint64_t releases = 0;          // note-offs that started a release at once
    std::uint64_t pedal_held = 0;        // note-offs held by the pedal, released when it was lifted
    std::uint64_t bends = 0;             // pitch-bend changes followed
    std::uint64_t peak_voices = 0;       // the most voices sounding at once
    std::uint64_t voice_samples = 0;     // samples made by sounding voices, summed over the voices
    std::uint64_t mix_changes = 0;       // changes of a channel's volume or expression followed
    // With instruments: the notes each family played, and the programs
    // they came from (bit p % 64 of word p / 64 for program p); the hits of
    // each drum voice and the keys they came from; the hits of keys outside
    // the kit, played as the nearest key's.
    std::uint64_t family_notes[FAMILIES] = {};
    std::uint64_t programs_heard[PROGRAMS / 64] = {};
    std::uint64_t drum_hits[DRUM_VOICES] = {};
    std::uint64_t drum_keys_heard[2] = {};
    std::uint64_t keys_outside_kit = 0;
    std::uint64_t chokes = 0;  // open hi-hats stopped by a closed one
};

// One voice as the voice choice sees it, read entry by entry, not found
// through the roster's lists, bits and heap: what a test checks the choices
// against.
struct VoiceView {
    bool sounding = false;
    bool releasing = false;
    bool held = false;  // its note-off came while the pedal was down
    int channel = 0;
    int key = 0;
    std::uint64_t started = 0;   // note-on order, counted from 0
    std::uint64_t released = 0;  // the sample its release began at
};

class ExpressiveBank {
public:
    // Plays `instrument` with `voices` voices (1 to MAX_VOICES), a note's
    // increment its frequency in `pitches` over `wavetable_frequency`
    // (note_increment()); or, given `instruments`, each channel's program's
    // family, and the drum kit on channel 10. The tables must outlive the
    // bank. Allocates every voice here; nothing after this allocates. The
    // loops read the attack, the sustain and the envelope only through the
    // Instrument a voice is given at its note-on.
    ExpressiveBank(const PitchTable& pitches, const Instrument& instrument, int voices, double wavetable_frequency,
                   const InstrumentSet* instruments = nullptr);

    // A copy plays on exactly as the bank would from here, its voices
    // reading its own tables where the bank's read the bank's.
    ExpressiveBank(const ExpressiveBank&) = default;
    ExpressiveBank& operator=(const ExpressiveBank&) = delete;

    int voices() const { return roster_.voices(); }
    // The memory the bank holds, itself and its voices.
    std::size_t bytes() const;
    const ExpressiveCounts& counts() const { return counts_; }
    VoiceView view(int voice) const;

    // Starts note `pitch` (at most MAX_PITCH) for key `key` of `channel`,
    // at velocity 1 to 127, on the lowest-numbered silent voice; else on
    // the one released longest ago; else on the one sounding longest.
    // Returns the voice it took. With instruments, a note of channel 10 is
    // a hit of the drum kit's key `key`, and a closed hi-hat chokes the open
    // ones sounding.
    int note_on(int channel, int key, int pitch, int velocity);
    // Releases the longest-sounding unreleased note of that key and channel,
    // or, while the channel's pedal is down, marks it to be released when
    // it is lifted. A key with no such note is left alone, and so is a drum
    // hit, which ends by itself.
    void note_off(int channel, int key);
    // The sustain pedal of `channel` down or up; lifting it releases the
    // notes it held.
    void pedal(int channel, bool down);
    // Bends every note of `channel`, sounding or to come, by `semitones`
    // from its written pitch; the phases run on unbroken.
    void bend(int channel, double semitones);
    // The channel's volume (controller 7) or expression (controller 11),
    // 0 to 127: each scales its notes, sounding and to come, by
    // velocity_db() of its value, from the next sample on; 0 is silence.
    // Both start at 127, which scales nothing.
    void volume(int channel, int value);
    void expression(int channel, int value);
    // With instruments: the channel's notes from now on play `program`'s
    // family (0 to 127; 0 until set).
    void program(int channel, int program);
    // Releases every note of a family that holds still sounding unreleased
    // (held by the pedal or not): the end of the file, past which nothing
    // would release them.
    void release_holding();

    // The sample after the last one a voice has sounded in: while no voice
    // sounds, where the sound ended.
    std::uint64_t sound_end() const { return sound_end_; }
    int sounding() const { return roster_.sounding(); }

    // Sets out[0..count) to the next `count` samples of every voice added
    // in order of voice, unscaled, as the oscillator bank's mix is.
    void mix_block(double* out, int count);
    // Moves the bank on by `count` samples as mix_block() does, every voice
    // starting, handing off, releasing and falling silent where it would,
    // but makes only the attacks' samples (into scratch[0..count)), not the
    // sustains': what finding where the sound ends needs, at a fraction of
    // the cost. The samples after it are not those mix_block() would make.
    void advance_block(double* scratch, int count);

private:
    enum Stage : std::uint8_t { silent, attack, sustain };
    // The sustain runs of a block waiting to be made together, and their
    // exponents.
    struct SustainRuns {
        SineBatch batch;
        double exponents[MAX_SINES][SUSTAIN_RUN];
    };
    // Takes a voice's phase back from the sustain stage.
    struct PhaseBack {
        std::vector<double>& phases;
        void operator()(int voice, double phase, int) const { phases[static_cast<std::size_t>(voice)] = phase; }
    };

    // The voice a new note takes, counting it if it was sounding.
    int choose_voice();
    // The voice's attack from its phase on, up to and including the
    // hand-off, into out[0..count); returns the samples it made, fewer when
    // its release runs out first and it falls silent.
    int attack_run(int voice, double* out, int count, SustainRuns& runs);
    // The voice's sustain from sample `from` of the block, through its
    // release's end if that comes first; returns the sample it stopped at.
    int sustain_runs(int voice, double* out, int from, int count, SustainRuns& runs);
    // A cycle voice's sustain from sample `from`, or a drum hit's; returns
    // the sample it stopped at, short of `count` when it fell silent.
    int cycle_runs(int voice, double* out, int from, int count);
    int drum_run(int voice, double* out, int from, int count);
    // The voice's sustain from its hand-off on, at `phase`.
    void start_cycle(int voice, double phase);
    void release(int voice, std::uint64_t at);
    // The voice falls silent at sample `at` of the block.
    void silence(int voice, int at);
    double bend_factor(int channel) const;
    // Sets the channel's gain from its volume and expression, and that of
    // its sounding voices.
    void channel_gain(int channel);
    void set_level(int voice, int channel);
    bool drums(int channel) const { return instruments_ != nullptr && channel == DRUM_CHANNEL; }

    // The instrument the bank was given, and what each voice plays, often
    // that one: a copy's voices play the copy's own.
    struct Played {
        Instrument own;
        std::vector<const Instrument*> by_voice;
        Played(const Instrument& instrument, int voices)
            : own(instrument), by_voice(static_cast<std::size_t>(voices), &own) {}
        Played(const Played& other);
        Played& operator=(const Played&) = delete;
        const Instrument*& operator[](std::size_t voice) { return by_voice[voice]; }
        const Instrument* operator[](std::size_t voice) const { return by_voice[voice]; }
    };

    const PitchTable& pitches_;
    double wavetable_frequency_;
    double release_step_;
    std::vector<double> release_ramp_;  // release_step_ x k for the k-th sample of a run
    const InstrumentSet* instruments_;
    bool dry_ = false;  // in advance_block(): the sustains make no samples
    VoiceRoster roster_;
    // One entry a voice.
    std::vector<double> increment_;       // the bent increment the voice plays at
    std::vector<double> base_increment_;  // the unbent one, of the written pitch
    std::vector<double> phase_;
    std::vector<std::uint32_t> position_;  // decaying samples so far, as the bank counts them
    std::vector<std::uint32_t> age_;       // samples since the release began
    Played played_;                        // what the voice plays
    std::vector<double> level_;            // amplitude of velocity, family and channel, 0 to 1
    std::vector<double> log_level_;        // its natural logarithm
    std::vector<double> note_log_level_;   // that of velocity and family alone
    // Cycle voices: the sustain's phase and level, the envelope's stage and
    // the samples left in it, and the note's envelope. Drum voices: the hit.
    enum Segment : std::uint8_t { onset, decay };
    std::vector<std::uint32_t> cycle_phase_;
    std::vector<double> envelope_;
    std::vector<Segment> segment_;
    std::vector<std::uint32_t> segment_left_;
    std::vector<const NoteShape*> shape_;
    std::vector<DrumState> drum_;
    std::vector<std::uint64_t> started_;  // note-on order
    std::vector<Stage> stage_;
    std::vector<std::uint8_t> releasing_;
    std::vector<std::uint8_t> held_;  // note-off came while the pedal was down
    std::vector<std::uint8_t> key_;
    // One entry a channel.
    bool pedal_down_[CHANNELS] = {};
    double bend_[CHANNELS] = {};  // semitones
    std::uint8_t volume_[CHANNELS];
    std::uint8_t expression_[CHANNELS];
    double channel_log_gain_[CHANNELS] = {};  // natural log of volume and expression's gain
    std::uint8_t program_[CHANNELS] = {};
    std::uint64_t note_ons_ = 0;
    std::uint64_t clock_ = 0;  // samples mixed so far
    std::uint64_t sound_end_ = 0;
    ExpressiveCounts counts_;
};

}  // namespace synth
