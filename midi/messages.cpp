#include "midi/messages.h"

namespace midi {
namespace {

// The limit as messages say it: in MiB when it is a whole number of them.
std::string limit_text(std::size_t limit) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    return limit % MIB == 0 ? std::to_string(limit / MIB) + " MiB" : plural(limit, "byte", "bytes");
}

}  // namespace

std::string warning_line(const std::string& program, const std::string& input, const Warning& warning) {
    return program + ": " + input + ": warning: " + describe(warning);
}

std::string error_line(const std::string& program, const std::string& input, const Error& error) {
    return program + ": " + input + ": " + describe(error);
}

std::string summary_line(const std::string& program, const Conversion& song) { return program + ": " + summary(song); }

std::vector<std::string> usage_error_lines(const std::string& program, const UsageError& error,
                                           const std::vector<OptionSpec>& own) {
    return {program + ": " + error.what(), usage_line(program, own)};
}

Error too_large(std::size_t limit, const char* what) {
    return Error("more than " + limit_text(limit) + what + ", the most a MIDI file may hold here: not a song file");
}

Error broken_gzip(const std::string& reason) { return Error("broken gzip stream: " + reason); }

}  // namespace midi
