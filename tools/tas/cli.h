// The command-line conventions the tools share: --help (-h) prints the
// usage and exits 0, --version prints the tool's name and version, -o FILE
// names the output at most once, and every usage error is "tool: message"
// then the usage on standard error, with exit status 2.
#pragma once

#include <cstdio>
#include <string>

namespace tas::cli {

class Options {
public:
    Options(char const* tool, char const* usage) : tool_(tool), usage_(usage) {}

    // Reports a usage error; the tool's exit status follows.
    int usage_error(std::string const& message) const {
        std::fprintf(stderr, "%s: %s\n%s", tool_, message.c_str(), usage_);
        return 2;
    }

    enum class Step { NONE, TAKEN, EXIT };

    // Looks at argv[i]: --help and --version end the run (EXIT, status 0),
    // a repeated or incomplete -o too (EXIT, status 2); a first -o FILE is
    // TAKEN (i moves past the name) where the tool has an output. Anything
    // else is the tool's own (NONE).
    Step take(int argc, char** argv, int& i, bool with_output, int& status) {
        std::string const arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_, stdout);
            status = 0;
            return Step::EXIT;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", tool_, RUN_VERSION);
            status = 0;
            return Step::EXIT;
        }
        if (with_output && arg == "-o") {
            if (i + 1 >= argc) return fail("-o needs a file name", status);
            if (have_output) return fail("-o given twice", status);
            output = argv[++i];
            have_output = true;
            return Step::TAKEN;
        }
        return Step::NONE;
    }

    // An argument that begins with '-' and is not a bare '-' (standard input).
    static bool is_option(std::string const& arg) { return arg.size() > 1 && arg[0] == '-'; }

    std::string output;
    bool have_output = false;

private:
    Step fail(char const* message, int& status) const {
        status = usage_error(message);
        return Step::EXIT;
    }

    char const* tool_;
    char const* usage_;
};

}  // namespace tas::cli
