// Start-up, the command line and the statement loop.
//
// Statement header (5 bytes), then the opcode's operands:
//   word  source line number, which becomes current_line
//   word  offset of the next statement (RESUME NEXT, the skip statement)
//   byte  opcode (codes.def)
// Internal errors raised here carry the module label RUN, and R_VAL for a
// subscript of a decoded assignment.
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
#include "engine/core/image.h"
#include "engine/core/restart.h"
#include "engine/codes.h"
#include "engine/platform/platform.h"

namespace run {


namespace {

using platform::err;

std::FILE* banner_stream = nullptr;  // nullptr: standard error

constexpr char const* BANNER =
    "RUN  TARNIC BASIC execution engine  ver.1.32T\n"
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
    struct Whole { char const* word; std::uint8_t EngineOptions::*flag; };
    static constexpr Whole WHOLE_OPTIONS[] = {
        {"-NOCOPYRIGHT", &EngineOptions::no_copyright},
        {"-COPYRIGHTONLY", &EngineOptions::copyright_only},
        {"-NOINITVAL", &EngineOptions::no_init_values},
        {"-98", &EngineOptions::option_98},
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

void write_usage() {
    char drive_line[64];
    std::snprintf(drive_line, sizeof drive_line, "%c>RUN [option] [filename]\n\n",
                  'A' + platform::file_system().current_drive() - 1);
    err("----------------------------------------------------\n");
    err("[Usage]\n");
    err(drive_line);
    err("[Option]\n");
    err("-NOCOPYRIGHT    :Don't display copyright.\n");
    err("-COPYRIGHTONLY  :Display copyright and terminte.\n");
    err("-NOINITVAL      :Don't initialize valiable.\n");
    err("-CTRLCHK        :Check ^C at each commands.\n");
    err("-COMMONxxxx:xxxx:Set common address. \n");
}

// ---------------------------------------------------------------- the loop

struct ErrorTrap {
    std::uint16_t resume_statement = 0;
    std::uint16_t resume_next = 0;
    std::uint16_t handler_target = 0;
    std::uint8_t handler_enabled = 0;
    std::uint8_t in_handler = 0;
} trap;

// What the loop knows of the statement being run.
struct Statement {
    std::uint16_t start;
    std::uint16_t next;
    int result;
    bool running;
};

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

// ---------------------------------------------------------------- quick statements
//
// The statements that dominate running time (assignments of numbers, the
// conditional jumps, GOTO, GOSUB, RETURN and NEXT) are decoded once, on
// their first execution, with their variable resolved and their expression
// in its quick form. They then run without reading their bytes again. They
// do what their handlers do, in the same order, with the same errors; any
// other statement, and any whose bytes do not decode cleanly, is marked
// once and always goes through its handler.

enum class QuickKind : std::uint8_t { SLOW, GOTO, GOSUB, RETURN, NEXT, LET_SINGLE, LET_INTEGER, LET_ELEMENT, JUMP_IF_ZERO };

struct QuickStatement {
    QuickKind kind;
    std::uint8_t ref_type;
    std::int16_t variable;
    std::uint16_t line;
    std::uint16_t next;      // the header's next-statement offset
    std::uint16_t target;
    std::uint16_t after;     // behind the operands: where a jump not taken goes on
    std::uint8_t* address;
    QuickOp const* expression;
    std::uint8_t subscript_count;         // an array element: at most two
    QuickOp const* subscripts[2];
};

constexpr std::uint32_t QUICK_STATEMENTS = 16384;
QuickStatement quick_statements[QUICK_STATEMENTS];
std::uint32_t quick_statements_used = 0;
// Per code offset: 0 not seen, 1 through its handler, else the index + 2.
std::uint16_t quick_statement_at[65536];

RestartHook const restart_loop{[] {
    if (banner_stream != nullptr) (void)std::fclose(banner_stream);
    banner_stream = nullptr;
    trap = ErrorTrap{};
    quick_statements_used = 0;
    std::memset(quick_statement_at, 0, sizeof quick_statement_at);
}};

std::uint16_t word_at(std::uint32_t at) { return static_cast<std::uint16_t>(code_image[at] | (code_image[at + 1] << 8)); }

// The offset behind the numeric expression at `at`, if it has a quick form.
QuickOp const* expression_at(std::uint32_t at, std::uint32_t& end) {
    if (at + 3 > code_size) return nullptr;
    QuickOp const* form = quick_form(static_cast<std::uint16_t>(at));
    if (form == nullptr) return nullptr;
    // The form's end operation knows where the code goes on.
    QuickOp const* last = form;
    while (last->op != Quick::END) ++last;
    end = static_cast<std::uint32_t>(last->address - code_image);
    return form;
}

std::uint16_t decode_statement(std::uint16_t start) {
#ifdef RUN_TRACE
    return 1;  // a traced run shows every statement through its handler
#endif
    if (quick_statements_used == QUICK_STATEMENTS || start + 5u > code_size) return 1;
    QuickStatement q{};
    q.line = word_at(start);
    q.next = word_at(start + 2u);
    std::uint8_t const opcode = code_image[start + 4];
    std::uint32_t const operands = start + 5u;
    std::uint32_t end = 0;
    switch (opcode) {
    case OP_GOTO:
    case OP_GOSUB:
    case OP_NEXT:
        if (operands + 2 > code_size) return 1;
        q.kind = opcode == OP_GOTO ? QuickKind::GOTO : opcode == OP_GOSUB ? QuickKind::GOSUB : QuickKind::NEXT;
        q.target = word_at(operands);
        q.after = static_cast<std::uint16_t>(operands + 2);
        break;
    case OP_RETURN:
        q.kind = QuickKind::RETURN;
        break;
    case OP_LET: {
        if (operands + 3 > code_size) return 1;
        std::uint8_t const type = code_image[operands];
        auto const number = static_cast<std::int16_t>(word_at(operands + 1));
        if (number < 0 || number >= variable_count) return 1;
        VarDesc const& v = variables[number];
        bool const scalar = v.type == VT_SINGLE || v.type == VT_INTEGER || v.type == VT_STRING;
        std::uint32_t at = operands + 3;
        // A reference of another type than its variable's goes to the
        // handler, which refuses it.
        if (type != v.type) return 1;
        if (type == VT_SINGLE || type == VT_INTEGER) {
            if (!scalar) return 1;
            q.kind = type == VT_SINGLE ? QuickKind::LET_SINGLE : QuickKind::LET_INTEGER;
            q.address = address_space() + v.data;
        } else if (type == VT_SINGLE_ARRAY || type == VT_INTEGER_ARRAY) {
            if (scalar || at >= code_size) return 1;
            q.subscript_count = code_image[at++];
            if (q.subscript_count == 0 || q.subscript_count > 2 || q.subscript_count != v.dimension_count) return 1;
            for (int i = 0; i < q.subscript_count; ++i) {
                q.subscripts[i] = expression_at(at, end);
                if (q.subscripts[i] == nullptr) return 1;
                at = end;
            }
            q.kind = QuickKind::LET_ELEMENT;
        } else {
            return 1;
        }
        q.expression = expression_at(at, end);
        if (q.expression == nullptr) return 1;
        q.ref_type = type;
        q.variable = number;
        break;
    }
    case OP_JZ:
    case OP_JZ26:
    case OP_JZ54:
        q.expression = expression_at(operands, end);
        if (q.expression == nullptr || end + 2 > code_size) return 1;
        q.kind = QuickKind::JUMP_IF_ZERO;
        q.target = word_at(end);
        q.after = static_cast<std::uint16_t>(end + 2);
        break;
    default:
        return 1;
    }
    quick_statements[quick_statements_used] = q;
    return static_cast<std::uint16_t>(quick_statements_used++ + 2);
}

// Runs decoded statements one after another, from the one at pc, until a
// statement has no decoded form (pc then stands on it). Each statement ends
// with a dispatch of its own, so the processor learns which statement
// follows which. `polled` tells whether the keyboard was polled for the
// statement at pc already.
void run_decoded(Statement& s, bool ctrl_check, bool& polled) {
    static void* const at_kind[] = {&&slow, &&go_to, &&gosub, &&do_return, &&next, &&let_single,
                                    &&let_integer, &&let_element, &&jump_if_zero};
    static_assert(sizeof at_kind / sizeof at_kind[0] == std::size_t(QuickKind::JUMP_IF_ZERO) + 1);
    QuickStatement const* q = nullptr;
    float value = 0.0f;
    std::uint8_t* target = nullptr;
    polled = true;

#define DISPATCH_HERE()                                                   \
    do {                                                                  \
        s.start = get_pc();                                               \
        std::uint16_t& quick = quick_statement_at[s.start];               \
        if (quick == 0) quick = decode_statement(s.start);                \
        if (quick == 1) return;                                           \
        q = &quick_statements[quick - 2];                                 \
        s.next = q->next;                                                 \
        current_line = q->line;                                           \
        goto* at_kind[std::size_t(q->kind)];                              \
    } while (0)
#define DISPATCH()                                                        \
    do {                                                                  \
        if (ctrl_check) (void)platform::keyboard().key_waiting();         \
        DISPATCH_HERE();                                                  \
    } while (0)
#define FAIL_IF(condition)                                                \
    do {                                                                  \
        if (condition) [[unlikely]] {                                     \
            enter_handler(s);                                             \
            DISPATCH();                                                   \
        }                                                                 \
    } while (0)

    DISPATCH_HERE();  // the caller has polled for this one
slow:
    return;
go_to:
    set_pc(q->target);
    DISPATCH();
gosub:
    FAIL_IF(gosub_to(q->target, q->after) < 0);
    DISPATCH();
do_return:
    FAIL_IF(stmt_RETURN() < 0);
    DISPATCH();
next:
    set_pc(q->after);  // into the body, unless the loop ends
    FAIL_IF(loop_next(q->target) < 0);
    DISPATCH();
let_single:
    // The handler leaves its reference in stmt_ref; so does this.
    stmt_ref.type = q->ref_type;
    stmt_ref.number = q->variable;
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    store_single(q->address, value);
    DISPATCH();
let_integer:
    stmt_ref.type = q->ref_type;
    stmt_ref.number = q->variable;
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    FAIL_IF(store_whole(q->address, value) < 0);
    DISPATCH();
let_element:
    // As the handler decodes its reference: the subscripts in order, then
    // the element's address, then the value.
    stmt_ref.type = q->ref_type;
    stmt_ref.number = q->variable;
    for (int i = 0; i < q->subscript_count; ++i) {
        FAIL_IF(run_quick_form(q->subscripts[i], value) < 0);
        if (!(value >= 0.0f && value <= 32767.0f)) internal_error(site::BAD_SUBSCRIPTS);
        stmt_ref.subscripts[i] = static_cast<std::int16_t>(value);
    }
    target = q->subscript_count == 1 ? vector_element(variables[q->variable], stmt_ref.subscripts[0])
                                     : array_element_address(stmt_ref);
    FAIL_IF(target == nullptr);
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    if (q->ref_type == VT_SINGLE_ARRAY) {
        store_single(target, value);
        DISPATCH();
    }
    FAIL_IF(store_whole(target, value) < 0);
    DISPATCH();
jump_if_zero:
    FAIL_IF(run_quick_form(q->expression, value) < 0);
    set_pc(value == 0.0f ? q->target : q->after);
    DISPATCH();
#undef FAIL_IF
#undef DISPATCH
#undef DISPATCH_HERE
}

#ifdef RUN_TRACE
void trace(Statement const& s, std::uint8_t opcode) {
    OpcodeInfo const* info = find_opcode(opcode);
    char line[96];
    std::snprintf(line, sizeof line, "[%5u @%04X %s]\n", current_line, s.start, info ? info->mnemonic : "?");
    err(line);
}
#endif

}  // namespace

void banner_write(char const* text) {
    if (banner_stream == nullptr) {
        err(text);
    } else {
        std::fputs(text, banner_stream);
    }
}

void run_statements(EngineOptions const& options) {
    set_pc(3);
    set_data_pc(3);
    error_mode = ErrorMode::FATAL;
    bool const ctrl_check = options.ctrl_check != 0;
    Statement s{0, 0, 0, true};
    bool polled = false;
    while (s.running) {
        if (ctrl_check && !polled) (void)platform::keyboard().key_waiting();
        polled = false;
        s.start = get_pc();
        std::uint16_t& quick = quick_statement_at[s.start];
        if (quick == 0) quick = decode_statement(s.start);
        if (quick != 1) {
            run_decoded(s, ctrl_check, polled);
            continue;
        }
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
#define OPCODE_USED(name) case OP_##name: s.result = stmt_##name(); break;
#define OPCODE_DROPPED(name) case OP_##name: (void)stmt_##name(); break;
#define OPCODE_INLINE(name) case OP_##name: inline_##name(s); break;
#define OPCODE(code, name, mnemonic, layout, by, state) OPCODE_##by(name)
#include "engine/codes.def"
#undef OPCODE_USED
#undef OPCODE_DROPPED
#undef OPCODE_INLINE
        default: internal_error(site::BAD_OPCODE);
        }
        if (s.result == -1) [[unlikely]] enter_handler(s);
    }
}

[[noreturn]] void engine_main(int argc, char const* const* argv) {
    platform::start_host();
    run_engine(argc, argv);
}

[[noreturn]] void run_engine(int argc, char const* const* argv) {
    // Word 0 is the engine's real location in DOS form.
    std::string const engine = platform::file_system().engine_path(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(i == 0 ? engine : platform::file_system().program_word(argv[i]));
    std::vector<char const*> word_pointers;
    for (auto const& w : words) word_pointers.push_back(w.c_str());
    if (word_pointers.empty()) word_pointers.push_back(engine.c_str());
    int const count = static_cast<int>(word_pointers.size());
    char const* const* const args = word_pointers.data();

    load_catalogue(args[0]);
    EngineOptions const options = parse_options(count, args);
    banner_write(BANNER);
    if (options.copyright_only) platform::exit_process(1);
    int name_index = 1;
    while (name_index < count && args[name_index][0] == '-') ++name_index;
    if (name_index >= count) {
        write_usage();
        platform::exit_process(1);
    }
    std::string const name = platform::file_system().dos_form(args[name_index]);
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
