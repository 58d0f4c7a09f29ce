/*
 * Builds the text lines a program reports with: warnings, errors, the summary and usage errors.
 * File names pass through shown_name(), which tests them with printable_at() and, if some byte
 * does not print, goes through the name again to quote it, with escaped() for the bytes that fail.
 * The wording itself comes from describe(), summary() and usage_lines().
 */
#include "midi/messages.h"

#include <cstdint>

namespace midi {
namespace {

// The length of the UTF-8 sequence that starts `text` at `at` and prints:
// 1 for a printable ASCII character, 2 to 4 for a well-formed sequence of a
// code point from U+00A0 on (no overlong form, no surrogate), 0 otherwise.
std::size_t printable_at(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    // C0 and C1 could only start overlong forms, and leads above F4 only code points past
    // U+10FFFF, so they get 0 like stray continuation bytes.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    // Keeps the lead's payload bits: five for length 2, four for 3, three for 4. C3 A9 gives 3,
    // then 3 << 6 | 0x29 = 0xE9, which prints, so the result is 2.
    std::uint32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length, the smallest code point accepted. Two bytes start at 0xA0 rather than
    // 0x80 to keep out the C1 controls: C2 9B decodes to 0x9B and is refused.
    const std::uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
    const bool fits = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return fits ? length : 0;
}

// A byte that does not print, as a C escape.
std::string escaped(unsigned char c) {
    switch (c) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: {
            // Always three octal digits: 0x1B becomes \033. The array has no terminating null,
            // hence the explicit length 4.
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7))};
            return std::string(digits, 4);
        }
    }
}

}  // namespace

std::string shown_name(const std::string& name) {
    bool prints = true;
    for (std::size_t at = 0; at < name.size() && prints;) {
        const std::size_t length = printable_at(name, at);
        prints = length > 0;
        at += length;
    }
    if (prints) {
        return name;
    }
    std::string shown = "'";
    bool quoted = true;  // within '...', or else $'...'
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printable_at(name, at);
        if (length > 0) {
            // After an escape, the first quote closes $'...' and the second opens '...'.
            shown += quoted ? "" : "''";
            quoted = true;
            // A single quote cannot stand inside '...', so it closes the quoting, adds an escaped
            // quote and opens it again.
            shown += name[at] == '\'' ? std::string("'\\''") : name.substr(at, length);
            at += length;
        } else {
            shown += quoted ? "'$'" : "";
            quoted = false;
            shown += escaped(static_cast<unsigned char>(name[at]));
            // Steps one byte even within a broken sequence, so the bytes after it are judged
            // afresh: C3 followed by "a" shows as \303 and then a plain a.
            at += 1;
        }
    }
    return shown + "'";
}

std::string warning_line(const std::string& program, const std::string& input, const Warning& warning) {
    return program + ": " + shown_name(input) + ": warning: " + describe(warning);
}

std::string error_line(const std::string& program, const std::string& input, const Error& error) {
    return program + ": " + shown_name(input) + ": " + describe(error);
}

std::string summary_line(const std::string& program, const Conversion& song) { return program + ": " + summary(song); }

std::vector<std::string> usage_error_lines(const std::string& program, const UsageError& error,
                                           const std::vector<OptionSpec>& own, const Operand& operand) {
    // Only there to build the option table from; no option is read back from it.
    Options unused;
    std::vector<std::string> lines = usage_lines(program, option_table(unused, own), operand.shown);
    lines.insert(lines.begin(), program + ": " + error.what());
    return lines;
}

}  // namespace midi
