// tncdis IMAGE: prints a program image in the .tas text form ('-' reads
// standard input).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tas/tas.h"

namespace {

constexpr char const* USAGE =
    "usage: tncdis IMAGE\n"
    "       tncdis --help | --version\n"
    "Prints the program image IMAGE ('-' reads standard input) in the .tas text\n"
    "form on standard output; tncasm turns that text back into the same bytes. Parts of a damaged image\n"
    "that do not decode are printed as raw .byte lines, with a warning on\n"
    "standard error for each; the exit status is still 0.\n"
    "Exit status: 0 printed (perhaps with warnings), 1 the file cannot be read,\n"
    "2 bad usage.\n";

// "cannot read NAME: reason", the reason from errno when it has one.
int cannot_read(std::string const& name, int error) {
    if (error != 0)
        std::fprintf(stderr, "tncdis: cannot read %s: %s\n", name.c_str(), std::strerror(error));
    else
        std::fprintf(stderr, "tncdis: cannot read %s\n", name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_name;
    bool have_image = false;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("tncdis " RUN_VERSION);
            return 0;
        }
        if ((arg.size() > 1 && arg[0] == '-') || have_image) {
            std::fprintf(stderr, "tncdis: %s\n%s", have_image ? "more than one IMAGE" : ("unknown option " + arg).c_str(), USAGE);
            return 2;
        }
        image_name = arg;
        have_image = true;
    }
    if (!have_image) {
        std::fprintf(stderr, "tncdis: no IMAGE given\n%s", USAGE);
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    std::string shown = image_name;
    if (image_name == "-") {
        shown = "<stdin>";
        char block[4096];
        std::size_t n = 0;
        errno = 0;
        while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) bytes.insert(bytes.end(), block, block + n);
        if (std::ferror(stdin)) return cannot_read("standard input", errno);
    } else {
        errno = 0;
        std::ifstream in(image_name, std::ios::binary);
        if (!in) return cannot_read(image_name, errno);
        errno = 0;
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (std::exception const&) {
            in.setstate(std::ios::badbit);
        }
        if (in.bad()) return cannot_read(image_name, errno);
    }
    tas::Disassembly const result = tas::disassemble(bytes);
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    for (auto const& warning : result.warnings)
        std::fprintf(stderr, "tncdis: %s: warning: %s\n", shown.c_str(), warning.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
