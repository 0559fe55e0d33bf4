// tncc PROG.BAS: compiles BASIC source into the program image PROG.TNC.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tas/cli.h"
#include "tncc/tncc.h"

namespace {

// Drives a compilation from the command line: arguments become an encoding, an output name and a
// choice between image and text, then the whole source goes through the compiler in one call.
// Arguments are offered to the shared option parser first, then to the options handled here, and
// last taken as the source name. Diagnostics are printed from the compilation result, which also
// carries the decoded source lines, and output is written only when there are no errors.
constexpr char const* USAGE =
    "usage: tncc [-o IMAGE] [--encoding utf-8|shift_jis] [--tas] SOURCE\n"
    "       tncc --help | --version\n"
    "Compiles the BASIC program SOURCE ('-' reads standard input) into a program\n"
    "image for run: PROG.BAS gives PROG.TNC beside it, -o IMAGE names the image\n"
    "('-' writes standard output). The source is UTF-8 or Shift_JIS (found out\n"
    "from its bytes unless --encoding says); strings are stored as Shift_JIS.\n"
    "--tas writes the program in the image's text form (for tncasm) instead.\n"
    "Errors are reported as file:line:column: message on standard error, with\n"
    "the line, a caret under the column and perhaps a hint; then no image is\n"
    "written. Warnings (file:line:column: warning: message) leave it written.\n"
    "The language: basic.md. Exit status: 0 success, 1 source or file error,\n"
    "2 bad usage.\n";


// The quoted line comes from result.lines, not from the file's bytes, since the compiler has
// already turned a Shift_JIS source into UTF-8 there. A line number outside that list prints the
// message without a quotation.
void report(std::string const& shown, tncc::Compilation const& result, tncc::Diagnostic const& d, char const* what) {
    std::fprintf(stderr, "%s:%d:%d: %s%s\n", shown.c_str(), d.line, d.column, what, d.message.c_str());
    if (d.line >= 1 && static_cast<std::size_t>(d.line) <= result.lines.size()) {
        std::string const& source = result.lines[static_cast<std::size_t>(d.line - 1)];
        if (!source.empty() || d.column > 1) {
            std::string caret;
            // The width is in screen cells: behind one full-width character the second column
            // needs two blanks, not one.
            int const width = tncc::display_width(source, d.column);
            for (int i = 0; i < width; ++i)
                caret +=
                    i < static_cast<int>(source.size()) && source[static_cast<std::size_t>(i)] == '\t' ? '\t' : ' ';
            std::fprintf(stderr, "%s\n%s^\n", source.c_str(), caret.c_str());
        }
    }
    if (!d.hint.empty()) std::fprintf(stderr, "hint: %s\n", d.hint.c_str());
}

// PROG.BAS -> PROG.TNC; a name without an extension gets .TNC.
std::string image_name_for(std::string const& source) {
    // A dot counts only behind the last slash: dir.d/PROG has its dot in the directory and becomes
    // dir.d/PROG.TNC, where cutting at the dot would give dir.TNC.
    std::size_t const slash = source.find_last_of('/');
    std::size_t const dot = source.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return source.substr(0, dot) + ".TNC";
    return source + ".TNC";
}

}  // namespace

int main(int argc, char** argv) {
    tas::cli::Options options("tncc", USAGE);
    bool as_text = false;
    tncc::Encoding encoding = tncc::Encoding::AUTO;
    for (int i = 1; i < argc; ++i) {
        int status = 0;
        auto const step = options.take(argc, argv, i, true, status);
        if (step == tas::cli::Options::Step::EXIT) return status;
        if (step == tas::cli::Options::Step::TAKEN) continue;
        std::string const arg = argv[i];
        if (arg == "--encoding" || arg.starts_with("--encoding=")) {
            std::string value;
            if (arg == "--encoding") {
                if (i + 1 >= argc) return options.usage_error("--encoding needs utf-8 or shift_jis");
                value = argv[++i];
            } else {
                // The prefix --encoding= has 11 characters; an empty rest matches no spelling
                // below and is refused as unknown.
                value = arg.substr(11);
            }
            // Lower case and _ for - fold the spellings together: UTF-8 becomes utf_8 and
            // Shift-JIS becomes shift_jis before the comparisons.
            for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c == '-' ? '_' : c);
            if (value == "utf_8" || value == "utf8")
                encoding = tncc::Encoding::UTF8;
            else if (value == "shift_jis" || value == "sjis" || value == "cp932")
                encoding = tncc::Encoding::SHIFT_JIS;
            else
                return options.usage_error("unknown encoding " + value + " (utf-8 or shift_jis)");
        } else if (arg == "--tas") {
            as_text = true;
        } else if (options.take_operand(arg, "SOURCE", status) == tas::cli::Options::Step::EXIT) {
            return status;
        }
    }
    if (!options.have_operand) return options.usage_error("no SOURCE given");
    std::string const& source_name = options.operand;
    std::string image_name = options.output;
    if (!options.have_output) {
        if (source_name == "-") return options.usage_error("reading standard input needs -o IMAGE");
        // The derived name ends in .TNC, so cutting four characters leaves the stem: PROG.BAS
        // gives PROG.TNC, then PROG, then PROG.tas.
        image_name = as_text ? image_name_for(source_name).substr(0, image_name_for(source_name).size() - 4) + ".tas"
                             : image_name_for(source_name);
    }

    std::optional<std::string> const input = options.read_input(source_name);
    if (!input) return 1;
    std::string const& text = *input;
    std::string const shown = source_name == "-" ? "<stdin>" : source_name;

    tncc::Compilation const result = tncc::compile(text, encoding);
    for (auto const& warning : result.warnings) report(shown, result, warning, "warning: ");
    if (!result.ok()) {
        for (auto const& error : result.errors) report(shown, result, error, "");
        std::fprintf(stderr, "tncc: %zu error%s; no image written\n", result.errors.size(),
                     result.errors.size() == 1 ? "" : "s");
        return 1;
    }
    // This view points into result, which must therefore stay alive until the write is done.
    std::string_view const bytes =
        as_text ? std::string_view(result.assembly)
                : std::string_view(reinterpret_cast<char const*>(result.image.data()), result.image.size());
    return options.write_output(image_name, bytes);
}
