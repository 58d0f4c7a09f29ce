// Folders of a test's own: made for a test suite or a test, named after it
// and the process, and removed with all they hold after.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "midi/writer.h"

// Makes the folder <temp>/<name>-test-<process id> and returns its path.
inline std::filesystem::path make_scratch_folder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      (name + "-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes `bytes` to the file `name` in `dir` and returns its path.
inline std::filesystem::path write_into(const std::filesystem::path& dir, const std::string& name,
                                        const midi::Bytes& bytes) {
    const std::filesystem::path path = dir / name;
    EXPECT_TRUE(midi::save(path.string(), bytes)) << path;
    return path;
}

// A fixture whose every test has a new folder, named after the test suite.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_scratch_folder(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
};
