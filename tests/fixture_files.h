// The whole main of a program that writes test fixtures: the MIDI files it
// makes, each under its name, into the one folder its command line names.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "midi/writer.h"

struct FixtureFile {
    const char* name;
    midi::Bytes bytes;
};

// Writes `files` into argv[1]; returns the program's exit status: 0, 1 when
// a file could not be written, 2 for a bad command line.
inline int write_fixture_files(int argc, char** argv, const char* program, const std::vector<FixtureFile>& files) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", program);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (const FixtureFile& file : files) {
        ok = midi::save(folder + "/" + file.name, file.bytes) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write into %s\n", program, folder.c_str());
        return 1;
    }
    return 0;
}
