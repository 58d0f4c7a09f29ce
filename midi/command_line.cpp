#include "midi/command_line.h"

#include "midi/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace midi {
namespace {

// The option that asks for the usage text.
const char* const HELP = "--help";
// The argument that ends the options.
const char* const END_OF_OPTIONS = "--";

std::string shown(const OptionSpec& spec) { return spec.value.empty() ? spec.name : spec.name + " " + spec.value; }

// A value given on the command line, in a message: in double quotes, or as
// shown_name() shows it when a byte of it does not print.
std::string quoted(const std::string& text) {
    const std::string name = shown_name(text);
    return name == text ? "\"" + text + "\"" : name;
}

}  // namespace

int integer_value(const std::string& name, const std::string& text, int low, int high) {
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool digits = text.size() > first && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(first),
                                                           text.end(), [](char c) { return c >= '0' && c <= '9'; });
    long long value = 0;
    for (std::size_t i = first; digits && i < text.size() && value <= high + 1LL - low; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    value = first == 1 ? -value : value;
    if (!digits || value < low || value > high) {
        throw UsageError(name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         (text.empty() ? "" : ", not " + quoted(text)));
    }
    return static_cast<int>(value);
}

double decimal_value(const std::string& name, const std::string& text, double low, double high, const char* unit) {
    std::size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (text[at] >= '0' && text[at] <= '9') {
            ++digits;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    const double value = digits > 0 && at == text.size() ? std::strtod(text.c_str(), nullptr) : 0.0;
    if (digits == 0 || at != text.size() || !(value >= low && value <= high)) {
        char range[100];
        std::snprintf(range, sizeof range, " takes %s from %g to %g, such as -3 or 2.5", unit, low, high);
        throw UsageError(name + range + (text.empty() ? "" : ", not " + quoted(text)));
    }
    return value;
}

namespace {

// The converter's options, storing what they are given into `options`.
std::vector<OptionSpec> conversion_options(Options& options) {
    using synth::MAX_PITCH;
    using synth::OCTAVE_UP;
    // The shift's bounds are as wide as every shift that leaves some MIDI
    // note, 0 to 127, within the table (-127 to 131) and symmetric; past
    // those, only --fold-octaves brings the notes in.
    constexpr int SHIFT_BOUND = MAX_PITCH + OCTAVE_UP;
    constexpr int MAX_TAIL = static_cast<int>(driver::MAX_TICK);
    return {
        {"--shift", "N",
         "add N semitones to every note (default " + std::to_string(Options{}.shift) +
             ": the synthesizer sounds each an octave up)",
         [&options](const std::string& v) { options.shift = integer_value("--shift", v, -SHIFT_BOUND, SHIFT_BOUND); }},
        {"--percussion", "", "play channel 10, percussion, which is dropped by default",
         [&options](const std::string&) { options.keep_percussion = true; }},
        {"--fold-octaves", "",
         "move notes outside the table (0 to " + std::to_string(MAX_PITCH) +
             " after the shift) by octaves instead of failing, as a piece played at run time always does",
         [&options](const std::string&) { options.fold_octaves = true; }},
        {"--tail", "TICKS",
         "song ticks from the last note to the end (default " + std::to_string(Options{}.tail) + ", 1 to " +
             std::to_string(MAX_TAIL) + ")",
         [&options](const std::string& v) { options.tail = integer_value("--tail", v, 1, MAX_TAIL); }},
        {"--cut", "", "drop the notes past the song tables' reach (172 s) instead of failing",
         [&options](const std::string&) { options.cut = true; }},
    };
}

}  // namespace

std::vector<OptionSpec> option_table(Options& options, const std::vector<OptionSpec>& own) {
    std::vector<OptionSpec> specs = conversion_options(options);
    specs.insert(specs.end(), own.begin(), own.end());
    return specs;
}

CommandLine parse_command_line(int argc, char** argv, const std::vector<OptionSpec>& own, const Operand& operand) {
    CommandLine line;
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    const auto end_of_options = std::find(args.begin(), args.end(), END_OF_OPTIONS);
    if (std::find(args.begin(), end_of_options, HELP) != end_of_options) {
        line.help = true;
        return line;
    }
    const std::vector<OptionSpec> specs = option_table(line.options, own);
    std::set<std::string> given;
    std::vector<std::string> operands;
    for (auto arg = args.begin(); arg != args.end(); ++arg) {
        if (arg == end_of_options) {
            operands.insert(operands.end(), arg + 1, args.end());
            break;
        }
        if (arg->size() < 2 || (*arg)[0] != '-') {
            operands.push_back(*arg);
            continue;
        }
        const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == *arg; });
        if (spec == specs.end()) {
            throw UsageError("unknown option " + shown_name(*arg));
        }
        if (!given.insert(spec->name).second) {
            throw UsageError(spec->name + " given twice: give each option once");
        }
        if (spec->value.empty()) {
            spec->take("");
        } else {
            spec->take(arg + 1 == args.end() ? "" : *++arg);
        }
    }
    if (operand.shown.empty()) {
        if (!operands.empty()) {
            throw UsageError("no file is taken, but \"" + operands[0] + "\" was given");
        }
        return line;
    }
    if (!operand.instead.empty() && given.count(operand.instead) > 0) {
        if (!operands.empty()) {
            throw UsageError(operand.instead + " stands for the file: leave out \"" + operands[0] + "\", or " +
                             operand.instead);
        }
        return line;
    }
    if (operands.empty()) {
        throw UsageError(std::string("no MIDI file given (\"-\" reads standard input)"));
    }
    if (operands.size() > 1) {
        throw UsageError("one MIDI file at a time");
    }
    if (operands[0].empty()) {
        throw UsageError("an empty file name: name a MIDI file, or \"-\" for standard input");
    }
    line.input = operands[0];
    return line;
}

std::string usage_line(const std::string& program, const std::vector<OptionSpec>& own, const Operand& operand) {
    Options unused;
    std::string line = "usage: " + program;
    for (const OptionSpec& spec : option_table(unused, own)) {
        line += " [" + shown(spec) + "]";
    }
    if (operand.shown.empty()) {
        return line;
    }
    return line + " [" + END_OF_OPTIONS + "] " + operand.shown;
}

std::string help_text(const std::string& program, const std::string& about, const std::vector<OptionSpec>& own,
                      const std::string& after, const Operand& operand) {
    Options unused;
    std::vector<OptionSpec> specs = option_table(unused, own);
    specs.push_back({HELP, "", "show this text and exit", nullptr});
    if (!operand.shown.empty()) {
        specs.push_back(
            {END_OF_OPTIONS, "", "end the options: what follows is the file, even if it starts with '-'", nullptr});
    }
    std::size_t width = 0;
    for (const OptionSpec& spec : specs) width = std::max(width, shown(spec).size());
    std::string text = usage_line(program, own, operand) + "\n\n" + about + "\n\nOptions:\n";
    for (const OptionSpec& spec : specs) {
        text += "  " + shown(spec) + std::string(width + 2 - shown(spec).size(), ' ') + spec.help + "\n";
    }
    return text + "\n" + after;
}

}  // namespace midi
