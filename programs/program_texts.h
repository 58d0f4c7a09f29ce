// What each installed program says of itself: its purpose, its operands,
// its options (from the tables its command line is read with), what it
// writes, its environment and its exit statuses. The one source of its
// --help, its usage and, through tools/make_manual, its manual page and its
// bash completion.
#pragma once

#include <vector>

#include "midi/command_line.h"

// The most tracks write_song_midi deals the notes over.
inline constexpr int MAX_NOTE_TRACKS = 16;

midi::ProgramText render_text();
midi::ProgramText render_midi_text();
midi::ProgramText midi_to_song_text();
midi::ProgramText write_song_midi_text();
// Where play_live is built (RENDER_HAVE_PLAY_LIVE).
midi::ProgramText play_live_text();

// Every program installed, in the order above.
std::vector<midi::ProgramText> installed_programs();
