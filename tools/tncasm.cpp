// tncasm SOURCE -o IMAGE: assembles the text form into a program image.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tas/tas.h"

namespace {

constexpr char const* USAGE =
    "usage: tncasm SOURCE -o IMAGE\n"
    "Assembles the .tas text SOURCE ('-' reads standard input) into the program\n"
    "image IMAGE. Source errors are reported as file:line:column: message on\n"
    "standard error; then no image is written and the exit status is 1.\n"
    "Exit status: 0 success, 1 source or file error, 2 bad usage.\n";

int usage_error(char const* message) {
    std::fprintf(stderr, "tncasm: %s\n%s", message, USAGE);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source_name, image_name;
    bool have_source = false, have_image = false;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "-o") {
            if (i + 1 >= argc) return usage_error("-o needs a file name");
            if (have_image) return usage_error("-o given twice");
            image_name = argv[++i];
            have_image = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(("unknown option " + arg).c_str());
        } else {
            if (have_source) return usage_error("more than one SOURCE");
            source_name = arg;
            have_source = true;
        }
    }
    if (!have_source) return usage_error("no SOURCE given");
    if (!have_image) return usage_error("no -o IMAGE given");

    std::string text;
    std::string shown = source_name;
    if (source_name == "-") {
        shown = "<stdin>";
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(source_name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tncasm: cannot read %s\n", source_name.c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    tas::Assembly const result = tas::assemble(text);
    if (!result.ok()) {
        for (auto const& error : result.errors)
            std::fprintf(stderr, "%s:%d:%d: %s\n", shown.c_str(), error.line, error.column, error.message.c_str());
        return 1;
    }
    std::ofstream out(image_name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(result.image.data()), static_cast<std::streamsize>(result.image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "tncasm: cannot write %s\n", image_name.c_str());
        std::remove(image_name.c_str());
        return 1;
    }
    return 0;
}
