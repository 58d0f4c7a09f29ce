#include "midi/messages.h"

namespace midi {

std::string warning_line(const std::string& program, const std::string& input, const Warning& warning) {
    return program + ": " + input + ": warning: " + describe(warning);
}

std::string error_line(const std::string& program, const std::string& input, const Error& error) {
    return program + ": " + input + ": " + describe(error);
}

std::string summary_line(const std::string& program, const Conversion& song) { return program + ": " + summary(song); }

std::vector<std::string> usage_error_lines(const std::string& program, const UsageError& error,
                                           const std::vector<OptionSpec>& own, const Operand& operand) {
    Options unused;
    std::vector<std::string> lines = usage_lines(program, option_table(unused, own), operand.shown);
    lines.insert(lines.begin(), program + ": " + error.what());
    return lines;
}

}  // namespace midi
