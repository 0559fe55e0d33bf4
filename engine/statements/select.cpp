// SELECT CASE, CASE and CASE ELSE. One selection state serves every
// selection: it is open from SELECT CASE until a CASE matches or CASE ELSE
// is reached. The code of a selection:
//
//   SELECT selector
//   CASE value, next1         not equal: on to next1
//   ...body...                equal: the selection closes, the body runs
//   GOTO after
//   next1: CASE value, else
//   ...
//   else: CASEELSE            closes the selection
//   ...body...
//   after:
//
// A SELECT CASE while the state is open, or a CASE or CASE ELSE while it is
// closed, means the code does not follow this form: an internal error.
// Internal errors raised here carry the module label R_CMD.

#include <cstring>

#include "engine/core/restart.h"
#include "engine/eval/evaluator.h"
#include "engine/statements/statements.h"

namespace run {

namespace {

std::uint8_t select_open = 0;
float select_number = 0.0f;
char select_string[256] = {};

RestartHook const restart_select{[] {
    select_open = 0;
    select_number = 0.0f;
    std::memset(select_string, 0, sizeof select_string);
}};

}  // namespace

// A failing selector leaves the selection open.
int stmt_SELECTN() {
    if (select_open != 0) internal_error(site::SELECT_NUMBER_WHILE_OPEN);
    select_open = 1;
    float value;
    if (eval_number(value) < 0) return -1;
    select_number = value;
    return 0;
}

int stmt_SELECTS() {
    if (select_open != 0) internal_error(site::SELECT_STRING_WHILE_OPEN);
    select_open = 1;
    if (eval_string(result_buffer) < 0) return -1;
    std::memcpy(select_string, result_buffer, sizeof select_string);
    return 0;
}

// Numbers match when the singles are equal; texts only when identical.
int stmt_CASEN() {
    if (select_open == 0) internal_error(site::CASE_NUMBER_NOT_OPEN);
    float value;
    if (eval_number(value) < 0) return -1;
    std::uint16_t const next_case = fetch_word();
    if (value == select_number) {
        select_open = 0;
    } else {
        set_pc(next_case);
    }
    return 0;
}

int stmt_CASES() {
    if (select_open == 0) internal_error(site::CASE_STRING_NOT_OPEN);
    if (eval_string(result_buffer) < 0) return -1;
    std::uint16_t const next_case = fetch_word();
    if (std::strncmp(result_buffer, select_string, sizeof select_string) == 0) {
        select_open = 0;
    } else {
        set_pc(next_case);
    }
    return 0;
}

int stmt_CASEELSE() {
    if (select_open == 0) internal_error(site::CASE_ELSE_NOT_OPEN);
    select_open = 0;
    return 0;
}

}  // namespace run
