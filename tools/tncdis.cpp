// tncdis IMAGE: prints a program image in the .tas text form ('-' reads
// standard input); with --basic as BASIC source for tncc.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decomp/decompiler.h"
#include "tas/cli.h"
#include "tas/tas.h"
#include "tas/code_table.h"
#include "tncc/text.h"
#include "tncc/tncc.h"

namespace {

constexpr char const* USAGE =
    "usage: tncdis [--encoding utf-8|shift_jis] IMAGE\n"
    "       tncdis --basic [--names FILE] [--stats] [--encoding utf-8|shift_jis] IMAGE\n"
    "       tncdis --help | --version\n"
    "Prints the program image IMAGE ('-' reads standard input) in the .tas text\n"
    "form on standard output; tncasm turns that text back into the same bytes. Parts of a damaged image\n"
    "that do not decode are printed as raw .byte lines, with a warning on\n"
    "standard error for each; the exit status is still 0.\n"
    "--basic prints BASIC source instead, which tncc compiles back into a program\n"
    "that runs as IMAGE does; --names FILE renames its variables and labels\n"
    "(lines 'V14% SCORE%', '*L120 *DRAW'); --stats writes a table of what was\n"
    "recovered on standard error.\n"
    "Text in Shift_JIS is written as UTF-8 when the locale is UTF-8 (LC_ALL,\n"
    "LC_CTYPE or LANG), else as it stands (--basic) or as \\x escapes;\n"
    "--encoding chooses.\n"
    "Exit status: 0 printed (perhaps with warnings), 1 the file cannot be read\n"
    "or written as BASIC, 2 bad usage.\n";

// "cannot read NAME: reason", the reason from errno when it has one.
int cannot_read(std::string const& name, int error) {
    // Returns the exit status 1, so that main can report and leave in one statement.
    if (error != 0)
        std::fprintf(stderr, "tncdis: cannot read %s: %s\n", name.c_str(), std::strerror(error));
    else
        std::fprintf(stderr, "tncdis: cannot read %s\n", name.c_str());
    return 1;
}

// UTF-8 where the locale's character set is UTF-8.
bool utf8_locale() {
    for (char const* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        char const* value = std::getenv(name);
        // The first variable that is set and not empty decides, as in POSIX: with LC_ALL=C and
        // LANG=ja_JP.UTF-8 the answer is no.
        if (value == nullptr || *value == 0) continue;
        std::string text = value;
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
    }
    return false;
}

bool read_file(std::string const& name, std::string& text) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // False both when the file does not open and when the stream went bad while reading; the
    // caller takes the reason from errno.
    return !in.bad();
}

// The string constants of the text form with their Shift_JIS characters in
// UTF-8; bytes that are no character keep their escapes. Nothing when the
// text would then not assemble to the same image.
std::optional<std::string> utf8_constants(std::string const& text, std::vector<std::uint8_t> const& image) {
    // Works line by line: a `.str` line with a `\x` escape is decoded to bytes and written anew,
    // and other lines are copied. The result is then assembled again as proof.
    std::string out;
    bool changed = false;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        // On a last line without a newline this goes past the size and ends the loop.
        begin = end + 1;
        std::size_t const quote = line.find('"');
        if (line.starts_with(".str ") && quote != std::string::npos && line.find("\\x", quote) != std::string::npos) {
            // The bytes of the literal.
            std::string bytes;
            // The bound leaves out the last character of the line, which is taken to be the
            // closing quote.
            for (std::size_t i = quote + 1; i + 1 < line.size(); ++i) {
                char c = line[i];
                if (c == '\\') {
                    char const e = line[++i];
                    if (e == 'x') {
                        // Reads exactly two hex digits; with the loop's own step, `i` then lands
                        // on the character after them.
                        c = static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                        i += 2;
                    } else {
                        // An escape letter not listed stands for itself, which covers `\"` and
                        // `\\`.
                        c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'e' ? '\x1B' : e;
                    }
                }
                bytes += c;
            }
            // Characters are sought in the decoded bytes, not in the escapes, because the second
            // byte of a pair can be printable ASCII: the pair 83 41 may stand in the text as
            // `\x83A`.
            std::string literal = "\"";
            for (std::size_t i = 0; i < bytes.size();) {
                auto const b = static_cast<unsigned char>(bytes[i]);
                // These are the lead bytes of two-byte characters. 0xA1 to 0xDF, the half-width
                // katakana, lie between the two ranges and count as one byte.
                std::size_t const length = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
                // A lead byte at the very end of the literal has no partner, so it goes to the
                // escape below.
                if (b >= 0x80 && i + length <= bytes.size()) {
                    std::size_t bad = 0;
                    auto character = tncc::shift_jis_to_utf8(std::string_view(bytes).substr(i, length), &bad);
                    // A high byte that converts to something starting with ASCII is not replaced,
                    // since in the text it could not be told from the plain ASCII character.
                    if (character && !character->empty() && static_cast<unsigned char>((*character)[0]) >= 0x80) {
                        literal += *character;
                        i += length;
                        continue;
                    }
                }
                // tas::quote puts quotes round its result, and they are cut off here. After a
                // failed pair only one byte is consumed, so the second is looked at afresh and may
                // begin a character itself.
                std::string const one = tas::quote(std::string_view(bytes).substr(i, 1));
                literal += one.substr(1, one.size() - 2);
                ++i;
            }
            line = line.substr(0, quote) + literal + "\"";
            changed = true;
        }
        out += line;
        if (end < text.size()) out += '\n';
    }
    // With nothing rewritten the caller can print the text it already has, and the assembly below
    // is spared.
    if (!changed) return std::nullopt;
    tas::Assembly const again = tas::assemble(out);
    // Needed because CP932 has more than one code for some characters: the way back from UTF-8
    // picks one of them, and the image could differ from the one given. The caller then prints the
    // escapes instead.
    if (!again.ok() || again.image != image) return std::nullopt;
    return out;
}

// Goes to standard error so that the table does not mix with the BASIC source on standard output.
// The arguments must stay in the order of the rows; the IF row takes two.
void print_stats(decomp::Stats const& s) {
    std::fprintf(stderr,
                 "statements in the image   %d\n"
                 "lines of BASIC            %d\n"
                 "FOR loops                 %d\n"
                 "WHILE loops               %d\n"
                 "DO loops                  %d\n"
                 "IF blocks                 %d (ELSEIF %d)\n"
                 "SELECT CASE               %d\n"
                 "EXIT FOR/WHILE/DO         %d\n"
                 "GOSUB                     %d\n"
                 "ON GOTO/GOSUB tables      %d\n"
                 "GOTO left                 %d\n"
                 "ASM escapes               %d\n"
                 "same bytes when compiled  %s\n",
                 s.statements, s.lines, s.for_loops, s.while_loops, s.do_loops, s.ifs, s.elseifs, s.selects, s.exits,
                 s.gosubs, s.on_tables, s.gotos, s.raw, s.identical ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_name;
    bool have_image = false;
    bool basic = false, stats = false;
    // Three states: empty until --encoding is given, so that an explicit shift_jis is not mistaken
    // for no choice and overruled by the locale.
    std::optional<bool> utf8;
    std::string names_file;
    tas::cli::Options cli("tncdis", USAGE);
    for (int i = 1; i < argc; ++i) {
        int status = 0;
        // The shared option handling sees each argument first and can end the run with the status
        // it sets.
        if (cli.take(argc, argv, i, false, status) == tas::cli::Options::Step::EXIT) return status;
        std::string const arg = argv[i];
        if (arg == "--basic") {
            basic = true;
            continue;
        }
        if (arg == "--stats") {
            stats = true;
            continue;
        }
        if (arg == "--names" || arg == "--encoding") {
            if (i + 1 >= argc) return cli.usage_error(arg + " needs a value");
            // The next argument is the value whatever it looks like: `--names --stats` names a
            // file called `--stats`.
            std::string const value = argv[++i];
            if (arg == "--names") {
                names_file = value;
            } else if (value == "utf-8" || value == "utf8") {
                utf8 = true;
            } else if (value == "shift_jis" || value == "sjis") {
                utf8 = false;
            } else {
                std::fprintf(stderr, "tncdis: --encoding is utf-8 or shift_jis, not %s\n", value.c_str());
                return 2;
            }
            continue;
        }
        // The loop goes on after IMAGE, so options may stand before or after it.
        if (have_image) return cli.usage_error("more than one IMAGE");
        if (tas::cli::Options::is_option(arg)) return cli.usage_error("unknown option " + arg);
        image_name = arg;
        have_image = true;
    }
    if (!have_image) return cli.usage_error("no IMAGE given");
    // Tested only after the loop, because --basic may come later on the command line than the
    // options that need it.
    if (!basic && (stats || !names_file.empty())) {
        return cli.usage_error(std::string(stats ? "--stats" : "--names") + " goes with --basic");
    }
    decomp::Options options;
    options.utf8 = utf8.value_or(utf8_locale());
    if (!names_file.empty()) {
        std::string text;
        if (!read_file(names_file, text)) return cannot_read(names_file, errno);
        // read_names gives back a message on failure and nothing on success. A faulty names file
        // counts as bad usage, hence status 2, while one that cannot be read gives 1.
        if (auto error = decomp::read_names(text, options.names)) {
            std::fprintf(stderr, "tncdis: %s: %s\n", names_file.c_str(), error->c_str());
            return 2;
        }
    }
    std::vector<std::uint8_t> bytes;
    std::string shown = image_name;
    if (image_name == "-") {
        shown = "<stdin>";
        char block[4096];
        std::size_t n = 0;
        // Cleared so that a reason printed later belongs to this read; cannot_read leaves the
        // reason out when errno is still 0.
        errno = 0;
        while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) bytes.insert(bytes.end(), block, block + n);
        // fread returns 0 at the end of input and on an error alike, and ferror tells them apart.
        if (std::ferror(stdin)) return cannot_read("standard input", errno);
    } else {
        errno = 0;
        std::ifstream in(image_name, std::ios::binary);
        if (!in) return cannot_read(image_name, errno);
        // Cleared again, since even a successful open may leave errno set.
        errno = 0;
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (std::exception const&) {
            // The iterators work on the buffer beneath the stream, so an exception thrown there
            // does not mark the stream itself. Setting badbit turns it into the ordinary failure
            // tested below.
            in.setstate(std::ios::badbit);
        }
        if (in.bad()) return cannot_read(image_name, errno);
    }
    if (basic) {
        decomp::Result const result = decomp::decompile(bytes, options);
        // A refusal ends the run before anything is written to standard output.
        if (!result.ok()) {
            std::fprintf(stderr, "tncdis: %s: cannot be written as BASIC: %s\n", shown.c_str(), result.refusal.c_str());
            return 1;
        }
        std::fwrite(result.source.data(), 1, result.source.size(), stdout);
        // Only a warning: the source has been written, and the exit status does not change.
        if (!result.stats.identical)
            std::fprintf(stderr, "tncdis: %s: warning: the BASIC does not compile back to the same bytes\n",
                         shown.c_str());
        // Flushed before the table is printed, and checked because output held in the buffer may
        // fail only now, for instance on a full disk. That gives status 1.
        bool const written = std::fflush(stdout) == 0;
        if (stats) print_stats(result.stats);
        return written ? 0 : 1;
    }
    tas::Disassembly const result = tas::disassemble(bytes);
    // Empty when UTF-8 is not wanted, when no constant was rewritten, or when the rewritten text
    // did not assemble to the same bytes.
    std::optional<std::string> const readable = options.utf8 ? utf8_constants(result.text, bytes) : std::nullopt;
    // Both choices are const strings that live to the end of main, so the reference binds without
    // a copy.
    std::string const& text = readable ? *readable : result.text;
    std::fwrite(text.data(), 1, text.size(), stdout);
    for (auto const& warning : result.warnings)
        std::fprintf(stderr, "tncdis: %s: warning: %s\n", shown.c_str(), warning.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
