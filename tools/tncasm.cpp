// tncasm SOURCE -o IMAGE: assembles the text form into a program image.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tas/cli.h"
#include "tas/tas.h"

namespace {

// Turns one text source into image bytes from the command line. main lets the shared option parser
// consume the arguments, reads the whole source as one string, assembles it in memory and writes
// the result only when the error list is empty. report quotes the faulty line by cutting it out of
// that same string, so the text handed to it must be the one that was assembled, or lines and
// columns would not match.
constexpr char const* USAGE =
    "usage: tncasm SOURCE -o IMAGE\n"
    "       tncasm --help | --version\n"
    "Assembles the .tas text SOURCE ('-' reads standard input) into the program\n"
    "image IMAGE ('-' writes standard output). Source errors are reported as\n"
    "file:line:column: message on standard error, with the line and a caret\n"
    "under the column; then no image is written and the exit status is 1.\n"
    "Warnings (file:line:column: warning: message) leave the image written.\n"
    "Exit status: 0 success, 1 source or file error, 2 bad usage.\n";


// file:line:column: message, then the source line and a caret under the
// column (tabs kept, so that the caret lines up).
void report(std::string const& shown, std::string_view text, tas::Diagnostic const& d, char const* what) {
    std::fprintf(stderr, "%s:%d:%d: %s%s\n", shown.c_str(), d.line, d.column, what, d.message.c_str());
    std::size_t begin = 0;
    // Afterwards begin stands just behind newline number d.line - 1, or is npos when the text has
    // fewer lines; then the message stands alone.
    for (int line = 1; line < d.line && begin != std::string_view::npos; ++line) {
        begin = text.find('\n', begin);
        if (begin != std::string_view::npos) ++begin;
    }
    if (begin == std::string_view::npos || begin > text.size()) return;
    // On a last line without a newline find gives npos, and substr cuts the huge count that
    // results down to the rest of the text.
    std::string_view source = text.substr(begin, text.find('\n', begin) - begin);
    if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
    if (source.empty() && d.column <= 1) return;
    std::string caret;
    // Column 5 gives four fill characters, so that the caret itself lands in the fifth place.
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(d.column); ++i)
        caret += i < source.size() && source[i] == '\t' ? '\t' : ' ';
    std::fprintf(stderr, "%.*s\n%s^\n", static_cast<int>(source.size()), source.data(), caret.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    tas::cli::Options options("tncasm", USAGE);
    for (int i = 1; i < argc; ++i) {
        int status = 0;
        auto const step = options.take(argc, argv, i, true, status);
        if (step == tas::cli::Options::Step::EXIT) return status;
        if (step == tas::cli::Options::Step::TAKEN) continue;
        if (options.take_operand(argv[i], "SOURCE", status) == tas::cli::Options::Step::EXIT) return status;
    }
    if (!options.have_operand) return options.usage_error("no SOURCE given");
    std::string const& source_name = options.operand;
    if (!options.have_output) return options.usage_error("no -o IMAGE given");
    std::string const& image_name = options.output;

    std::optional<std::string> const input = options.read_input(source_name);
    if (!input) return 1;
    std::string const& text = *input;
    std::string const shown = source_name == "-" ? "<stdin>" : source_name;

    tas::Assembly const result = tas::assemble(text);
    // Warnings come out before the error list is tested, so they show even when the run fails.
    for (auto const& warning : result.warnings) report(shown, text, warning, "warning: ");
    if (!result.ok()) {
        for (auto const& error : result.errors) report(shown, text, error, "");
        return 1;
    }
    return options.write_output(
        image_name, std::string_view(reinterpret_cast<char const*>(result.image.data()), result.image.size()));
}
