// The command-line conventions the tools share: --help (-h) prints the
// usage and exits 0, --version prints the tool's name and version, -o FILE
// names the output at most once, and every usage error is "tool: message"
// then the usage on standard error, with exit status 2. "-" as the input
// or the output is standard input or standard output.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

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

    // An argument no option of the tool took: an unknown option, or the one
    // operand the tool reads (what names it in the messages: SOURCE).
    Step take_operand(std::string const& arg, char const* what, int& status) {
        if (is_option(arg)) return fail(("unknown option " + arg).c_str(), status);
        if (have_operand) return fail((std::string("more than one ") + what).c_str(), status);
        operand = arg;
        have_operand = true;
        return Step::TAKEN;
    }

    // The whole of the input NAME. One that cannot be read is reported as
    // "tool: cannot read NAME: reason" and gives nothing (exit status 1).
    std::optional<std::string> read_input(std::string const& name) const {
        if (name == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        std::error_code ignored;
        int error = 0;
        if (std::filesystem::is_directory(name, ignored)) {
            error = EISDIR;
        } else {
            errno = 0;
            std::ifstream in(name, std::ios::binary);
            if (in) {
                std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
                if (!in.bad()) return text;
            }
            error = errno;
        }
        std::fprintf(stderr, "%s: cannot read %s%s%s\n", tool_, name.c_str(), error ? ": " : "",
                     error ? std::strerror(error) : "");
        return std::nullopt;
    }

    // BYTES as the output NAME; gives the exit status. A failed write is
    // reported, and a file left half written is removed; a device, a pipe
    // or a symbolic link named as the output stays where it is.
    int write_output(std::string const& name, std::string_view bytes) const {
        if (name == "-") {
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                std::fprintf(stderr, "%s: cannot write the image to standard output\n", tool_);
                return 1;
            }
            return 0;
        }
        errno = 0;
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            int const error = errno;
            std::fprintf(stderr, "%s: cannot write %s%s%s\n", tool_, name.c_str(), error ? ": " : "",
                         error ? std::strerror(error) : "");
            std::error_code ignored;
            if (std::filesystem::symlink_status(name, ignored).type() == std::filesystem::file_type::regular)
                std::filesystem::remove(name, ignored);
            return 1;
        }
        return 0;
    }

    // An argument that begins with '-' and is not a bare '-' (standard input).
    static bool is_option(std::string const& arg) { return arg.size() > 1 && arg[0] == '-'; }

    std::string output;
    bool have_output = false;
    std::string operand;
    bool have_operand = false;

private:
    Step fail(char const* message, int& status) const {
        status = usage_error(message);
        return Step::EXIT;
    }

    char const* tool_;
    char const* usage_;
};

}  // namespace tas::cli
