// The rule language of record filters: a text of statements separated by ';'
// or line breaks. A rule is [~][!]NAME OPCODE VALUE ('~' disables it, '!'
// negates it), a directive is [~]@NAME VALUE, '#' starts a comment that runs
// to the end of the line or the next ';', and a statement that begins with a
// single quote is skipped up to the next single quote.
//
// qparser_parse reads the text character by character and hands every
// finished statement to a callback; the first error ends the parse with its
// message in the caller's error buffer (QPARSER_ERR_SIZE bytes), and the
// statements finished before it have already reached the callback. Names and
// values hold at most 255 characters and opcodes 63; a longer one is an
// error. qparser_format's result is a new text freed with os_free. No state,
// no locks.
#pragma once

#include <cstddef>

constexpr size_t QPARSER_ERR_SIZE = 4096;
constexpr size_t QPARSER_NAME_MAX = 255;
constexpr size_t QPARSER_OPCODE_MAX = 63;
constexpr size_t QPARSER_VALUE_MAX = 255;

// Statement kinds.
constexpr int QEXPR_KIND_RULE = 0;
constexpr int QEXPR_KIND_NOT = 1;        // negated rule
constexpr int QEXPR_KIND_DIRECTIVE = 2;  // '@'

// Operator ids; the case-insensitive form of an operator is its id + 2.
enum {
    QEXPR_OP_FINDHEX = 0,
    QEXPR_OP_NOT_FINDHEX = 1,
    QEXPR_OP_EQ = 2,
    QEXPR_OP_NE = 3,
    QEXPR_OP_LT = 6,
    QEXPR_OP_GT = 7,
    QEXPR_OP_LE = 10,
    QEXPR_OP_GE = 11,
    QEXPR_OP_FIND = 14,
    QEXPR_OP_NOT_FIND = 15,
    QEXPR_OP_GFIND = 18,
    QEXPR_OP_NOT_GFIND = 19,
    QEXPR_OP_STARTSWITH = 22,
    QEXPR_OP_NOT_STARTSWITH = 23,
    QEXPR_OP_ENDSWITH = 26,
    QEXPR_OP_NOT_ENDSWITH = 27,
    QEXPR_OP_GLOB = 30,
    QEXPR_OP_NOT_GLOB = 31,
    QEXPR_OP_MATCH = 34,
    QEXPR_OP_NOT_MATCH = 35,
    QEXPR_OP_COUNT = 38,  // ids from here on hold for nothing
};

// One finished statement: value has its escapes decoded; expand is 1 for a
// rule whose value was not single-quoted; op is 0 for a directive. 0 or more
// to go on, -2 when the name is refused, another negative value on failure.
using qexpr_stmt_proc = int (*)(void *user, int enabled, const char *name, int op, const char *value, int expand,
                                int kind);

// 0, or a negative value with the message in err.
int qparser_parse(const char *text, qexpr_stmt_proc proc, void *user, char *err);
// The syntax and operator check alone.
int qparser_check(const char *text, char *err);
// One line per statement in canonical form; none after an error.
char *qparser_format(const char *text, char *err);
// The file's text checked / formatted; "file open failed" (and -1 or none)
// when it cannot be read.
int qparser_check_file(const char *path, char *err);
char *qparser_format_file(const char *path, char *err);

// The id of an operator name (exact case), or -1.
int qexpr_opcode_id(const char *name);
// The name of an id; "unkown(%d)" for an id without one.
const char *qexpr_opcode_name(int id);
