/*
 * Parses argument lists against a table of options and builds the usage and help text from tables
 * of the same type. Parsing runs through getopt_long(): the option structures are built from the
 * table, each option met calls its entry's `take`, and the first problem is held until the scan
 * ends, so that a request for help can override it. The MIDI programs' parser adds the converter's
 * options to the program's own and then checks the operands. The entries' callbacks write straight
 * into structures of the caller, which must outlive the table. The scan uses getopt's global
 * variables, so two parses must not run at once.
 */
#include "midi/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "midi/messages.h"

#ifndef RENDER_VERSION
#error "RENDER_PACKAGE and RENDER_VERSION name the package and its version: the build defines them"
#endif

namespace midi {
namespace {

// The options every program that reads its arguments takes.
const OptionSpec HELP = {"--help", "", "show this text and exit", nullptr, 'h'};
// HELP and VERSION have no `take`: parse_arguments() knows them by address and never calls one for
// them.
const OptionSpec VERSION = {"--version", "", "show the program's name and version, and exit", nullptr, 0};
// Only for display: the parser's table leaves it out, since getopt_long() handles "--" itself.
const OptionSpec END_OF_OPTIONS = {"--", "", "end the options: what follows is no option, even if it starts with '-'",
                                   nullptr, 0};

// The codes getopt_long() returns for the long options, the table's index
// added: past every character.
constexpr int FIRST_LONG_CODE = 0x100;

// A value given on the command line, in a message: in double quotes, or as
// shown_name() shows it when a byte of it does not print.
std::string quoted(const std::string& text) {
    const std::string name = shown_name(text);
    return name == text ? "\"" + text + "\"" : name;
}

}  // namespace

int integer_value(const std::string& name, const std::string& text, int low, int high) {
    // The index of the first digit, past a leading '-'. Requiring more characters than that
    // refuses both "" and "-".
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    const bool digits = text.size() > first && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(first),
                                                           text.end(), [](char c) { return c >= '0' && c <= '9'; });
    long long value = 0;
    // Stops once the value passes the bound, so that no run of digits overflows the long long. For
    // -5 to 5 the bound is 11: "9999" stops at 99, which the range check below refuses.
    for (std::size_t i = first; digits && i < text.size() && value <= high + 1LL - low; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    value = first == 1 ? -value : value;
    // Without `digits` the loop never ran and the value is 0, which may lie in the range, so the
    // flag has to be tested too.
    if (!digits || value < low || value > high) {
        // An empty text is not quoted back: parse_arguments() passes "" when the value is missing,
        // and this message then serves for that case as well.
        throw UsageError(name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         (text.empty() ? "" : ", not " + quoted(text)));
    }
    return static_cast<int>(value);
}

// Scans the text before converting it, because strtod() alone would also take exponents,
// hexadecimal, "inf", "nan" and leading spaces. "5." and ".5" pass; "." has no digit and "1e3"
// stops at the 'e', so both are refused.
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
    // Written as a negated "within" test so that a comparison with a NaN would count as out of
    // range.
    if (digits == 0 || at != text.size() || !(value >= low && value <= high)) {
        // snprintf() cuts the text to this buffer, so a long `unit` shortens the message rather
        // than overrunning it.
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
    // Each callback holds a reference to `options`, not a copy: the table must not be used after
    // that object is gone.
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
        {"--cut", "", "stop at 172 s, the reach of the song tables, and count the notes dropped",
         [&options](const std::string&) { options.cut = true; }},
    };
}

}  // namespace

std::vector<OptionSpec> option_table(Options& options, const std::vector<OptionSpec>& own) {
    std::vector<OptionSpec> specs = conversion_options(options);
    specs.insert(specs.end(), own.begin(), own.end());
    return specs;
}

// The callbacks keep a reference to `choices`, which must live until parsing is over.
std::vector<OptionSpec> output_options(OutputChoices& choices) {
    return {
        {"--output", "FILE", "write to FILE as the shell's > would (- is standard output)",
         [&choices](const std::string& v) {
             // Reached by "--output=" and also by a missing value, which parse_arguments() hands
             // over as "".
             if (v.empty()) {
                 throw UsageError("--output takes a file name, not an empty one");
             }
             // An empty name stands for standard output from here on, which is why an empty name
             // from the user has to be refused first.
             choices.output = v == "-" ? "" : v;
         },
         'o'},
        {"--quiet", "", "say only warnings and errors", [&choices](const std::string&) { choices.quiet = true; }, 'q'},
    };
}

namespace {

// The option `text` names on the command line ("--gain=3" names --gain), or
// why it names none.
std::string unknown_long_option(const std::string& text, const std::vector<const OptionSpec*>& specs) {
    // Without a '=' find() gives npos and substr() takes the whole text.
    const std::string name = text.substr(0, text.find('='));
    std::string matches;
    int count = 0;
    for (const OptionSpec* spec : specs) {
        // A prefix test: if the table held --fold-octaves and --format, "--fo=1" would match both
        // and be reported as ambiguous.
        if (spec->name.compare(0, name.size(), name) == 0) {
            matches += (count++ == 0 ? "" : ", ") + spec->name;
        }
    }
    return count > 1 ? shown_name(name) + " is short for more than one option (" + matches + "): give more of its name"
                     : "unknown option " + shown_name(name);
}

}  // namespace

// Works on pointers into `options` and on the C strings of its names, so the table must stay
// unchanged during the scan; a `take` must not alter it.
Arguments parse_arguments(int argc, char** argv, const std::vector<OptionSpec>& options) {
    std::vector<const OptionSpec*> specs;
    for (const OptionSpec& spec : options) specs.push_back(&spec);
    specs.push_back(&HELP);
    specs.push_back(&VERSION);
    std::vector<option> longs;
    std::string letters = ":";  // a missing value is told apart from an unknown option
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const bool valued = !specs[i]->value.empty();
        // Skips the leading "--", which getopt_long() expects to be absent, so every name in the
        // table must begin with it. The entry's code carries its index: entry 3 returns 0x103, and
        // index_of() turns that back into 3.
        longs.push_back({specs[i]->name.c_str() + 2, valued ? required_argument : no_argument, nullptr,
                         FIRST_LONG_CODE + static_cast<int>(i)});
        if (specs[i]->letter != 0) {
            // In getopt's string a ':' after a letter means that it needs a value: 'o' with a
            // value becomes "o:".
            letters += std::string(1, specs[i]->letter) + (valued ? ":" : "");
        }
    }
    // getopt_long() finds the end of the table by this entry of zeros.
    longs.push_back({nullptr, 0, nullptr, 0});
    // getopt_long() moves the operands behind the options: it is handed a
    // copy of argv.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    // Maps a long code or a letter to the same index, so that "-o a --output b" is caught as one
    // option given twice. A code that matches nothing would give specs.size(), past the end; the
    // loop calls it only with codes built from the table.
    const auto index_of = [&specs](int code) {
        if (code >= FIRST_LONG_CODE) return static_cast<std::size_t>(code - FIRST_LONG_CODE);
        const auto found = std::find_if(specs.begin(), specs.end(),
                                        [code](const OptionSpec* s) { return s->letter != 0 && s->letter == code; });
        return static_cast<std::size_t>(found - specs.begin());
    };

    Arguments result;
    std::string error;  // the first thing wrong; a request for help still wins
    std::vector<bool> given(specs.size(), false);
    optind = 0;  // starts a new scan, in glibc as in musl
    // Keeps getopt_long() from printing its own messages: problems leave here only as UsageError.
    opterr = 0;
    for (int code; (code = getopt_long(argc, args.data(), letters.c_str(), longs.data(), nullptr)) != -1;) {
        std::string problem;
        // For '?', optopt tells the cases apart: a long option's code means a flag was given a
        // value ("--quiet=1"), another nonzero value is an unknown letter, and 0 is a long name
        // that is unknown or ambiguous. In the last case optind has already moved on, so the
        // culprit is the argument before it.
        if (code == '?') {
            problem = optopt >= FIRST_LONG_CODE ? specs[index_of(optopt)]->name + " takes no value"
                      : optopt != 0 ? "unknown option " + shown_name(std::string("-") + static_cast<char>(optopt))
                                    : unknown_long_option(args[optind - 1], specs);
        } else {
            // For ':' the code says only that a value is missing; optopt holds the option it
            // belongs to.
            const std::size_t i = index_of(code == ':' ? optopt : code);
            const OptionSpec& spec = *specs[i];
            // Compared by address, which works because the table holds pointers to these very
            // constants. The scan goes on after a match, so later options still reach their
            // `take`.
            if (&spec == &HELP) {
                result.help = true;
            } else if (&spec == &VERSION) {
                result.version = true;
            } else if (given[i]) {
                problem = spec.name + " given twice: give each option once";
            } else {
                given[i] = true;
                try {
                    // A missing value is still passed on, as "", so that the option's own message,
                    // with its range, is used if it refuses that. If it accepts "", the next line
                    // supplies a general message. optarg is null for a flag.
                    spec.take(code == ':' || optarg == nullptr ? "" : optarg);
                    if (code == ':') problem = spec.name + " needs its value: " + spec.name + " " + spec.value;
                } catch (const UsageError& e) {
                    problem = e.what();
                }
            }
        }
        // Keeps the first problem; later ones are often consequences of it.
        if (error.empty()) error = problem;
    }
    if (!result.help && !result.version && !error.empty()) {
        throw UsageError(error);
    }
    // By now getopt_long() has moved the operands to the end of the copy, from optind on. Ending
    // at argc leaves out the null pointer added above.
    result.operands.assign(args.begin() + optind, args.begin() + argc);
    return result;
}

CommandLine parse_command_line(int argc, char** argv, const std::vector<OptionSpec>& own, const Operand& operand) {
    CommandLine line;
    // The converter's callbacks write into line.options, so `line` is declared before the table
    // and outlives it.
    std::vector<OptionSpec> table = option_table(line.options, own);
    bool instead = false;  // the option that stands for the files was given
    for (OptionSpec& spec : table) {
        if (!operand.instead.empty() && spec.name == operand.instead) {
            // Arguments does not say which options were given, so this option's callback is
            // wrapped to record it. The original is copied into the capture before the assignment
            // replaces it, so the wrapper does not call itself.
            spec.take = [&instead, take = spec.take](const std::string& value) {
                instead = true;
                take(value);
            };
        }
    }
    const Arguments arguments = parse_arguments(argc, argv, table);
    line.help = arguments.help;
    line.version = arguments.version;
    // Returns before the operands are checked, so that "--help" works without a file; `inputs`
    // stays empty.
    if (line.help || line.version) {
        return line;
    }
    const std::vector<std::string>& inputs = arguments.operands;
    if (operand.shown.empty()) {
        if (!inputs.empty()) {
            throw UsageError("no file is taken, but " + quoted(inputs[0]) + " was given");
        }
        return line;
    }
    if (instead) {
        if (!inputs.empty()) {
            throw UsageError(operand.instead + " stands for the file: leave out " + quoted(inputs[0]) + ", or " +
                             operand.instead);
        }
        return line;
    }
    if (inputs.empty()) {
        throw UsageError(std::string("no MIDI file given (\"-\" reads standard input)"));
    }
    if (inputs.size() > 1 && !operand.several) {
        throw UsageError("one MIDI file at a time");
    }
    if (std::find(inputs.begin(), inputs.end(), "") != inputs.end()) {
        throw UsageError("an empty file name: name a MIDI file, or \"-\" for standard input");
    }
    // Can only be met when several files are allowed, as a second operand is otherwise refused
    // above.
    if (std::count(inputs.begin(), inputs.end(), "-") > 1) {
        throw UsageError("standard input (\"-\") named twice: it can be read once");
    }
    line.inputs = inputs;
    // front() is valid because an empty list was refused above.
    line.input = inputs.front();
    return line;
}

std::vector<OptionSpec> listed_options(const ProgramText& program) {
    std::vector<OptionSpec> specs = program.options;
    specs.push_back(HELP);
    specs.push_back(VERSION);
    if (!program.operand.shown.empty()) {
        specs.push_back(END_OF_OPTIONS);
    }
    return specs;
}

std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last word has no space after it: find() gives npos, and the minimum makes the word
        // end with the text.
        const std::size_t space = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, space - at);
        at = space + 1;
        // Runs of spaces give empty words; skipping them joins the words with single spaces.
        if (word.empty()) continue;
        // Testing that the line is not empty lets a word longer than the width stand alone instead
        // of pushing an empty line. At width 7, "ab cde fgh" becomes "ab cde" and "fgh".
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // An empty text still gives one empty line; listing() relies on that to print a term that has
    // no text.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

namespace {

// The longest name a continuation of the usage lines up under; past it,
// they are indented by CONTINUED columns.
constexpr std::size_t MOST_USAGE_INDENT = 32;
constexpr std::size_t CONTINUED = 8;
// The column a list's text starts at, at most: a longer term stands on a
// line of its own.
constexpr std::size_t MOST_TERM_COLUMN = 24;

// An option as the usage line shows it: its letter, if it has one.
std::string in_usage(const OptionSpec& spec) {
    const std::string form = spec.letter != 0 ? std::string("-") + spec.letter : spec.name;
    return "[" + form + (spec.value.empty() ? "" : " " + spec.value) + "]";
}

// An option as the help text lists it: "-o, --output FILE", or
// "    --shift N" under the others' long names.
std::string in_list(const OptionSpec& spec) {
    // The four spaces are as wide as "-o, ", which lines up the long names.
    const std::string letter = spec.letter != 0 ? std::string("-") + spec.letter + ", " : "    ";
    return letter + spec.name + (spec.value.empty() ? "" : " " + spec.value);
}

// A list of terms and their text, the texts in one column, within
// TEXT_WIDTH.
std::string listing(const std::vector<Entry>& entries) {
    std::size_t column = 0;
    // Two columns of indent, the term, and at least two of space: a longest term of 10 gives
    // column 14. With the cap of 24, terms up to 20 long share a line with their text.
    for (const Entry& e : entries) column = std::max(column, 2 + e.term.size() + 2);
    column = std::min(column, MOST_TERM_COLUMN);
    std::string text;
    for (const Entry& e : entries) {
        std::string line = "  " + e.term;
        // A term too long for the column goes out at once, and the emptied line makes its text
        // start at the column on the next one. This also keeps `column - line.size()` below from
        // wrapping around.
        if (line.size() + 2 > column) {
            text += line + "\n";
            line.clear();
        }
        for (const std::string& part : wrap(e.text, TEXT_WIDTH - column)) {
            text += line + std::string(column - line.size(), ' ') + part + "\n";
            line.clear();
        }
    }
    return text;
}

std::string paragraphs(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& paragraph : texts) {
        text += "\n";
        for (const std::string& line : wrap(paragraph, TEXT_WIDTH)) text += line + "\n";
    }
    return text;
}

}  // namespace

std::vector<std::string> usage_lines(const std::string& program, const std::vector<OptionSpec>& options,
                                     const std::string& operands) {
    std::vector<std::string> items;
    for (const OptionSpec& spec : options) items.push_back(in_usage(spec));
    if (!operands.empty()) {
        items.push_back("[" + END_OF_OPTIONS.name + "]");
        items.push_back(operands);
    }
    const std::string first = "usage: " + program + " ";
    // `first` ends in a space, so its size is the column of the first item: 14 for "usage: render
    // ".
    const std::size_t indent = first.size() <= MOST_USAGE_INDENT ? first.size() : CONTINUED;
    std::vector<std::string> lines{first.substr(0, first.size() - 1)};
    for (const std::string& item : items) {
        const bool fresh = lines.size() > 1 && lines.back().size() == indent;
        // Items are moved whole, so an option is never parted from the name of its value.
        if (!fresh && lines.back().size() + 1 + item.size() > TEXT_WIDTH) {
            lines.push_back(std::string(indent, ' ') + item);
        } else {
            lines.back() += (fresh ? "" : " ") + item;
        }
    }
    return lines;
}

std::string value_note(const ProgramText& program) {
    // The first option with a value serves as the example in the sentence, so the example is one
    // the program really takes.
    const auto valued = std::find_if(program.options.begin(), program.options.end(),
                                     [](const OptionSpec& spec) { return !spec.value.empty(); });
    if (valued == program.options.end()) {
        return "";
    }
    const std::string& name = valued->name;
    return "A value follows its option as the next argument or after '=' (" + name + " " + valued->value + " or " +
           name + "=" + valued->value + "); a long option may be shortened to any beginning that names no other.";
}

std::string help_text(const ProgramText& program) {
    std::string text;
    // The program's own options only: -h/--help and --version appear in the list below but not in
    // the usage.
    for (const std::string& line : usage_lines(program.name, program.options, program.operand.shown))
        text += line + "\n";
    text += paragraphs(program.about);
    if (!program.arguments.empty()) {
        text += "\nArguments:\n" + listing(program.arguments);
    }
    std::vector<Entry> options;
    // listed_options() adds at least help and version, so this section is never empty, unlike the
    // others, whose headings are left out when they have no entries.
    for (const OptionSpec& spec : listed_options(program)) options.push_back({in_list(spec), spec.help});
    text += "\nOptions:\n" + listing(options);
    const std::string note = value_note(program);
    if (!note.empty()) text += paragraphs({note});
    text += paragraphs(program.after);
    if (!program.environment.empty()) {
        text += "\nEnvironment:\n" + listing(program.environment);
    }
    if (!program.exit_status.empty()) {
        text += "\nExit status:\n" + listing(program.exit_status);
    }
    return text;
}

const char* package_name() { return RENDER_PACKAGE; }
const char* package_version() { return RENDER_VERSION; }

std::string version_line(const std::string& program) {
    return program + " (" + package_name() + ") " + package_version();
}

}  // namespace midi
