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
    return {program + ": " + error.what(), usage_line(program, own, operand)};
}

}  // namespace midi
