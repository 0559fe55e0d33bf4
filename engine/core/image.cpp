// The code image with its two cursors, and the reads of the program image
// file. Internal errors raised here carry the module label RUN.
#include "engine/core/image.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/core/restart.h"
#include "engine/platform/platform.h"
#include "engine/text/paths.h"

namespace run {

std::uint8_t code_image[65536];
std::uint32_t code_size = 0;
std::uint16_t pc = 3;
std::uint16_t data_pc = 3;

[[noreturn]] void fetch_outside() { internal_error(site::FETCH_OUTSIDE); }

// ---------------------------------------------------------------- image file

namespace {
std::FILE* program_file = nullptr;
// The file is read front to back only, so its position is counted here
// instead of being asked of the system for every record.
long program_position = 0;

RestartHook const restart_image{[] {
    if (program_file != nullptr) (void)std::fclose(program_file);
    program_file = nullptr;
    program_position = 0;
    std::memset(code_image, 0, std::min<std::uint32_t>(code_size, sizeof code_image));
    code_size = 0;
    pc = 3;
    data_pc = 3;
}};
}  // namespace

std::string program_image_path(char const* name) {
    PathParts parts = split_path(name);
    if (!parts.extension.empty()) {
        std::string upper = parts.extension;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (upper != ".TNC") startup_error(RunError::BAD_PROGRAM_NAME);
    }
    parts.extension = ".TNC";
    return normalise_path(join_path(parts));
}

void open_program_image(std::string const& path) {
    program_file = platform::file_system().open(path.c_str(), "rb");
    if (program_file == nullptr) startup_error(RunError::PROGRAM_NOT_FOUND);
    program_position = 0;
    if (read_byte() != IMAGE_SIGNATURE) startup_error(RunError::NOT_A_PROGRAM_IMAGE);
}

std::uint8_t read_byte() {
    int const c = std::fgetc(program_file);
    if (c == EOF) startup_error(RunError::PROGRAM_READ_FAILED);
    ++program_position;
    return static_cast<std::uint8_t>(c);
}

std::uint16_t read_word() {
    int const low = std::fgetc(program_file);
    int const high = low == EOF ? EOF : std::fgetc(program_file);
    if (std::ferror(program_file)) startup_error(RunError::PROGRAM_READ_FAILED);
    program_position += (low != EOF) + (high != EOF);
    if (high == EOF) return 0xFFFF;
    return static_cast<std::uint16_t>(low | (high << 8));
}

void read_block(void* destination, std::uint32_t count) {
    std::size_t const got = std::fread(destination, 1, count, program_file);
    program_position += static_cast<long>(got);
    if (got != count) startup_error(RunError::PROGRAM_READ_FAILED);
}

std::uint16_t file_position() {
    auto const low = static_cast<std::uint16_t>(program_position & 0xFFFF);
    if (low == 0xFFFF) startup_error(RunError::PROGRAM_READ_FAILED);
    return low;
}

void close_program_file() {
    if (std::fclose(program_file) != 0) startup_error(RunError::PROGRAM_READ_FAILED);
    program_file = nullptr;
}

void load_code() {
    std::uint16_t const s = read_word();
    if (s == 0) {
        platform::err("Error:Not enough memory.\n");
        platform::exit_process(1);
    }
    code_size = s;
    // The original reads in pieces of at most 32,767 bytes.
    for (std::uint32_t k = 3; k < s; k += 0x7FFF) read_block(code_image + k, std::min<std::uint32_t>(s - k, 0x7FFF));
}

}  // namespace run
