// Start-up, the command line and the statement loop.
//
// Statement header (5 bytes), then the opcode's operands:
//   word  source line number, which becomes current_line
//   word  offset of the next statement (RESUME NEXT, the skip statement)
//   byte  opcode (codes.def)
// Internal errors raised here carry the module label RUN.
#include "engine/engine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text/paths.h"
#include "engine/eval/evaluator.h"
#include "engine/statements/statements.h"
#include "engine/io/channels.h"
#include "engine/core/string_pool.h"
#include "engine/core/variables.h"
#include "engine/core/version.h"
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/codes.h"
#include "engine/fast/statements.h"
#include "engine/platform/platform.h"

namespace run {


namespace {

using platform::err;

std::FILE* banner_stream = nullptr;  // nullptr: standard error

constexpr char const* BANNER = "RUN  TARNIC BASIC execution engine  " RUN_VERSION_TEXT
                               "\n"
                               "Copyright (C) 2026 the run developers\n";

bool same_ignoring_case(char const* word, char const* option) {
    for (; *word != '\0' && *option != '\0'; ++word, ++option) {
        char c = *word;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != *option) return false;
    }
    return *word == '\0' && *option == '\0';
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// -COMMONssss:oooo, exactly 16 characters.
void parse_common(char const* word) {
    std::size_t const length = std::strlen(word);
    for (std::size_t i = 7; i <= 15; ++i) {
        char const c = i < length ? word[i] : '\0';
        bool const ok = i == 11 ? c == ':' : is_hex_digit(c);
        if (!ok) {
            err("Error Illegal option [-COMMON].\n");
            platform::exit_process(1);
        }
    }
    if (length != 16) {
        err("Error Illegal option [-COMMON].\n");
        platform::exit_process(1);
    }
    auto const hex = [&](std::size_t from) {
        return static_cast<std::uint16_t>(std::strtoul(std::string(word + from, 4).c_str(), nullptr, 16));
    };
    common_address.segment = hex(7);
    common_address.offset = hex(12);
}

EngineOptions parse_options(int argc, char const* const* argv) {
    EngineOptions options;
    struct Whole {
        char const* word;
        std::uint8_t EngineOptions::*flag;
    };
    static constexpr Whole WHOLE_OPTIONS[] = {
        {"-NOCOPYRIGHT", &EngineOptions::no_copyright}, {"-COPYRIGHTONLY", &EngineOptions::copyright_only},
        {"-NOINITVAL", &EngineOptions::no_init_values}, {"-98", &EngineOptions::option_98},
        {"-CTRLCHK", &EngineOptions::ctrl_check},
    };
    for (int i = 1; i < argc; ++i) {
        char const* const word = argv[i];
        if (word[0] != '-') continue;
        bool matched = false;
        for (auto const& option : WHOLE_OPTIONS) {
            if (same_ignoring_case(word, option.word)) {
                options.*option.flag = 1;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (std::strlen(word) >= 7 && same_ignoring_case(std::string(word, 7).c_str(), "-COMMON")) {
            parse_common(word);
            continue;
        }
        err(std::string("Error:Undefined option [") + word + "].\n");
        platform::exit_process(1);
    }
    if (options.no_copyright) {
        banner_stream = platform::file_system().open("NUL", "wt");
        if (banner_stream == nullptr) {
            err("Error:Can't operate [NUL] for internal use.\n");
            platform::exit_process(1);
        }
    }
    return options;
}

// The usage text, to standard error (the engine's own) or to standard
// output (--help).
void write_usage(void (*write)(std::string_view)) {
    char drive_line[64];
    std::snprintf(drive_line, sizeof drive_line, "%c>RUN [option] [filename]\n\n",
                  'A' + platform::file_system().current_drive() - 1);
    write("----------------------------------------------------\n");
    write("[Usage]\n");
    write(drive_line);
    write("[Option]\n");
    write("-NOCOPYRIGHT    :Don't display copyright.\n");
    write("-COPYRIGHTONLY  :Display copyright and terminte.\n");
    write("-NOINITVAL      :Don't initialize valiable.\n");
    write("-CTRLCHK        :Check ^C at each commands.\n");
    write("-COMMONxxxx:xxxx:Set common address. \n");
}

void write_out(std::string_view text) { platform::out(text); }
void write_err(std::string_view text) { err(text); }

// --help and --version, the host's own words, answered before anything else.
void host_options(int argc, char const* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            write_usage(write_out);
            platform::out(
                "\n[Host]\n"
                "--help          :Display this text.\n"
                "--version       :Display the version.\n"
                "Ctrl-\\          :End the program from any state (status 131).\n"
                "Ctrl-C          :A key; in keyboard input it ends the program.\n"
                "RUN_MESSAGES    :english or japanese picks the message catalogue.\n"
                "RUN_CONSOLE     :raw keeps every byte as it is, utf8 converts,\n"
                "                 text writes plain text (for scripts and logs).\n"
                "RUN_FKEYS       :hide leaves out the function-key line.\n"
                "RUN_DRIVES, RUN_DRIVE, RUN_PRINTER: see run(1).\n");
            platform::exit_process(0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::string_view const banner = BANNER;
            platform::out(banner.substr(0, banner.find('\n') + 1));
            platform::exit_process(0);
        }
    }
}

// ---------------------------------------------------------------- the loop

// What the loop knows of the statement being run.
struct Statement {
    std::uint16_t start;
    std::uint16_t next;
    int result;
    bool running;
};

struct ErrorTrap {
    std::uint16_t resume_statement = 0;
    std::uint16_t resume_next = 0;
    std::uint16_t handler_target = 0;
    std::uint8_t handler_enabled = 0;
    std::uint8_t in_handler = 0;
} trap;

RestartHook const restart_loop{[] {
    if (banner_stream != nullptr) (void)std::fclose(banner_stream);
    banner_stream = nullptr;
    trap = ErrorTrap{};
}};


void inline_END(Statement& s) { s.running = false; }
void inline_FINALEND(Statement& s) { s.running = false; }
void inline_GOTO(Statement&) { set_pc(fetch_word()); }
void inline_DATA(Statement& s) { set_pc(s.next); }

// The three forms of RESUME share their checks.
bool may_resume(Statement& s) {
    if (trap.handler_enabled == 0 || trap.in_handler == 0) {
        s.result = run_error(RunError::RESUME_WITHOUT_ERROR);
        return false;
    }
    error_mode = ErrorMode::TRAP;
    trap.in_handler = 0;
    return true;
}
void inline_RESUME(Statement& s) {
    if (may_resume(s)) set_pc(trap.resume_statement);
}
void inline_RESUMENEXT(Statement& s) {
    if (may_resume(s)) set_pc(trap.resume_next);
}
void inline_RESUMELABEL(Statement& s) {
    std::uint16_t const target = fetch_word();
    if (may_resume(s)) set_pc(target);
}
void inline_ONERROR(Statement&) {
    std::uint16_t const target = fetch_word();
    if (trap.in_handler == 1) {
        (void)run_error(RunError::ON_ERROR_IN_HANDLER);  // fatal: a handler is running
        return;
    }
    if (target == 0) {
        trap.handler_enabled = 0;
        error_mode = ErrorMode::FATAL;
    } else {
        trap.handler_enabled = 1;
        trap.handler_target = target;
        error_mode = ErrorMode::TRAP;
    }
}


#ifdef RUN_TRACE
void trace(Statement const& s, std::uint8_t opcode) {
    OpcodeInfo const* info = find_opcode(opcode);
    char line[96];
    std::snprintf(line, sizeof line, "[%5u @%04X %s]\n", current_line, s.start, info ? info->mnemonic : "?");
    err(line);
}
#endif

// A statement failed: enter the program's error handler.
void enter_handler(Statement const& s) {
    if (error_mode == ErrorMode::FATAL) {
        // A statement failed without a new raise (a channel that carries its
        // error mark) while no handler is armed: the error it repeats is
        // fatal now.
        repeat_last_error();
    }
    trap.resume_statement = s.start;
    trap.resume_next = s.next;
    trap.in_handler = 1;
    error_mode = ErrorMode::FATAL;
    set_pc(trap.handler_target);
}

}  // namespace

void banner_write(char const* text) {
    if (banner_stream == nullptr) {
        err(text);
    } else {
        std::fputs(text, banner_stream);
    }
}

namespace {

// -CTRLCHK: the break is looked for by a poll of the keyboard, a system
// call. Statements poll by a countdown (a break is still seen within a
// fraction of a millisecond), except those that may read the keyboard,
// which poll first, as every statement once did: a Ctrl-C waiting is the
// break, never a key the statement reads. Per code offset: 0 not looked at
// yet, 1 polls by the countdown, 2 polls first.
std::uint8_t keyboard_use[65536];
RestartHook const restart_keyboard_use{[] { std::memset(keyboard_use, 0, sizeof keyboard_use); }};

// Whether the statement at `start` may read the keyboard: its opcode or an
// element of its bytes has the keyboard column READS in codes.def (a
// statement of keyboard or console input, one that runs a program or waits
// for a port; INKEY$, INPUT$, POS, CSRLIN, TAB, a channel's INPUT$ or EOF).
// The bytes are looked at as pairs, whatever they encode: a pair that only
// looks like such an element costs a poll, never a missed one. A header
// that does not read cleanly polls.
bool may_read_keyboard(std::uint16_t start) {
    std::uint8_t& use = keyboard_use[start];
    if (use != 0) return use == 2;
    use = 2;
    CodeReader header{start + 2u};
    std::uint16_t const next = header.word();
    std::uint8_t const opcode = header.byte();
    if (!header.ok() || next < header.at() || next > code_size) return true;
    if (opcode_reads_keyboard(opcode)) return true;
    for (CodeReader bytes{header.at()}; bytes.at() + 1 < next;) {
        std::uint8_t const code = bytes.byte();
        if (element_reads_keyboard(code, bytes.peek())) return true;
    }
    use = 1;
    return false;
}

}  // namespace

bool statement_may_read_keyboard(std::uint16_t start) { return may_read_keyboard(start); }

void run_statements(EngineOptions const& options) {
    set_pc(3);
    set_data_pc(3);
    error_mode = ErrorMode::FATAL;
    bool const ctrl_check = options.ctrl_check != 0;
    // A Ctrl-C right behind a key the program read is known at once.
    if (ctrl_check) platform::keyboard().watch_for_break();
    // A break typed before the start stops the program before its first
    // statement runs (once that statement is translated).
    bool poll_first = ctrl_check;
    Statement s{0, 0, 0, true};
    // After threaded code hands a statement over, that statement runs
    // through its handler (the threaded code gave up on it, or it has none).
    bool hand_over = false;
    while (s.running) {
        // The break waits behind a key already read: it stops the program
        // before this statement, in threaded code as in a handler (threaded
        // code reads no keys, so it cannot come in between).
        if (ctrl_check && platform::break_waiting) [[unlikely]]
            (void)platform::keyboard().key_waiting();
        s.start = get_pc();
        if (!hand_over) {
            if (Op const* entry = translated_entry(s.start)) {
                if (poll_first) [[unlikely]] {
                    poll_first = false;
                    (void)platform::keyboard().key_waiting();
                }
#ifdef RUN_TRACE
                char line[48];
                std::snprintf(line, sizeof line, "[      @%04X threaded]\n", unsigned(s.start));
                err(line);
#endif
                hand_over = run_translated(entry, ctrl_check);
                continue;
            }
        }
        hand_over = false;
        // The handler statements' poll point: output waiting for the screen,
        // and with -CTRLCHK a Ctrl-C typed meanwhile.
        bool const poll_due = handler_poll_due();
        if (poll_due) [[unlikely]]
            platform::console().show_output_when_due();
        if (ctrl_check && (poll_first || poll_due || may_read_keyboard(s.start))) {
            poll_first = false;
            (void)platform::keyboard().key_waiting();
        }
        platform::check_quit();
        std::uint8_t opcode;
        if (s.start + 5u <= code_size) {
            // The whole header lies inside the code: read it at once.
            std::uint8_t const* header = code_image + s.start;
            current_line = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
            s.next = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
            opcode = header[4];
            set_pc(static_cast<std::uint16_t>(s.start + 5));
        } else {
            // Near the end the checked reads report the first byte outside.
            current_line = fetch_word();
            s.next = fetch_word();
            opcode = fetch_byte();
        }
        s.result = 0;
#ifdef RUN_TRACE
        trace(s, opcode);
#endif
        switch (opcode) {
// clang-format off
#define OPCODE_USED(name) case OP_##name: s.result = stmt_##name(); break;
#define OPCODE_DROPPED(name) case OP_##name: (void)stmt_##name(); break;
#define OPCODE_INLINE(name) case OP_##name: inline_##name(s); break;
#define OPCODE(code, name, mnemonic, layout, by, state, keyboard) OPCODE_##by(name)
#include "engine/codes.def"
// clang-format on
#undef OPCODE_USED
#undef OPCODE_DROPPED
#undef OPCODE_INLINE
        default: internal_error(site::BAD_OPCODE);
        }
        if (s.result == -1) [[unlikely]]
            enter_handler(s);
    }
}

[[noreturn]] void engine_main(int argc, char const* const* argv) {
    platform::start_host();
    report_refused_memory();
    run_engine(argc, argv);
}

[[noreturn]] void run_engine(int argc, char const* const* argv) {
    reset_machine_statements();
    reset_program_statements();
    // Word 0 is the engine's real location in DOS form.
    std::string const engine = platform::file_system().engine_path(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(i == 0 ? engine : platform::file_system().program_word(argv[i]));
    std::vector<char const*> word_pointers;
    for (auto const& w : words) word_pointers.push_back(w.c_str());
    if (word_pointers.empty()) word_pointers.push_back(engine.c_str());
    int const count = static_cast<int>(word_pointers.size());
    char const* const* const args = word_pointers.data();

    host_options(argc, argv);
    load_catalogue(args[0]);
    EngineOptions const options = parse_options(count, args);
    banner_write(BANNER);
    if (options.copyright_only) platform::exit_process(1);
    int name_index = 1;
    while (name_index < count && args[name_index][0] == '-') ++name_index;
    if (name_index >= count) {
        write_usage(write_err);
        platform::exit_process(1);
    }
    std::string const name = platform::file_system().dos_form(args[name_index]);
    if (name.empty()) {
        // A host path outside every drive: refused, never taken as a path
        // on one of them.
        platform::err(std::string("Error:No drive holds [") + args[name_index] + "]; map one with RUN_DRIVES.\n");
        platform::exit_process(1);
    }
    std::string const path = program_image_path(name.c_str());
    banner_write(("[" + path + "]\n").c_str());
    open_program_image(path);
    load_code();
    load_string_pool();
    load_variables();
    if (!options.no_init_values) {
        banner_write("Initializing...\n");
        init_variables();
    }
    pass_arguments(count, args);
    close_program_file();
    reset_channels();
    run_statements(options);
    platform::exit_process(0);
}

}  // namespace run
