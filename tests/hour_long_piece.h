// A piece of an hour, a note every half second (96 ticks at the default
// 96 a quarter and 120 quarters a minute): long enough to be stopped while
// a program prepares, writes or plays it.
#pragma once

#include "midi/writer.h"

inline midi::Bytes hour_long_piece() {
    midi::FileBuilder file;
    midi::TrackBuilder& t = file.add();
    for (int k = 0; k < 7200; ++k) t.note_on(k == 0 ? 0 : 96, 0, 60 + k % 12);
    t.end();
    return file.bytes();
}
