// The dump engine behind od: bytes of one or more inputs turned into text by
// format groups in the hex-dump notation ("16/1 \" %02x\" \"\\n\"": repeat
// count, byte count, a printf-like format with the extra conversions _a, _A
// (addresses), _c, _p and _u).
//
// A context comes from dump_new; the caller sets skip, length, duplicate
// mode and end text, adds format texts (each one group) and runs it once.
// Everything lives in the applet pool. Named inputs are read through streams
// of their own, closed before the next one; "-" and an empty name list read
// kx_stdin, which is never closed. Output goes to kx_stdout. One thread.
#pragma once

#include <cstdint>

#include "applets/libap/applet_outbuf.h"

struct kxfile;

// Kinds of a print record.
constexpr uint32_t DUMP_ADDRESS = 1;
constexpr uint32_t DUMP_PAD = 2;
constexpr uint32_t DUMP_CHAR_NAMED = 4;  // _c
constexpr uint32_t DUMP_BYTE = 8;        // %c
constexpr uint32_t DUMP_FLOAT = 16;
constexpr uint32_t DUMP_SIGNED = 32;
constexpr uint32_t DUMP_PRINTABLE = 64;  // _p
constexpr uint32_t DUMP_STRING = 128;
constexpr uint32_t DUMP_CHAR_NAME = 256;  // _u
constexpr uint32_t DUMP_UNSIGNED = 512;
constexpr uint32_t DUMP_TEXT = 1024;

// Unit flags.
constexpr uint32_t DUMP_UNIT_IGNORE = 1;  // printed only at the end (the _A unit)
constexpr uint32_t DUMP_UNIT_REPEAT = 2;  // a repeat count was given

// One conversion as the formatter reads it.
struct dump_spec {
    uint8_t flags;  // DUMP_F_* below
    char conv;      // d i o u x X c s e E f g G
    int width;
    int prec;  // -1: none
};
constexpr uint8_t DUMP_F_LEFT = 1, DUMP_F_PLUS = 2, DUMP_F_SPACE = 4, DUMP_F_ALT = 8, DUMP_F_ZERO = 16;

struct dump_item {
    dump_item *next;
    uint32_t kind;
    int bcnt;
    int conv_pos;  // of the conversion character in fmt
    char *fmt;     // the record's text: literal, %spec, literal
    char *cut_ws;  // trailing whitespace left out on the last repetition, or none
    int lead_len;  // literal bytes before the '%'
    dump_spec spec;
};

struct dump_unit {
    dump_unit *next;
    dump_item *items;
    uint32_t flags;
    int reps;
    int bcnt;  // 0: not given
    char *fmt;
};

struct dump_group {
    dump_group *next;
    dump_unit *units;
    int bcnt;
};

struct dump_ctx {
    int64_t skip;
    int32_t length;      // -1: no limit
    uint8_t dup_mode;    // 0 every block, 1 inside a run, 2 first block, 3 a run may start
    dump_group *groups;
    const char *end_text;  // written in place of the padded rest of the last line
    uint64_t address;
    char **inputs;
    dump_unit *end_unit;
    uint64_t saved_address;
    uint64_t end_address;  // 0 until the last block is read
    int block_size;
    uint8_t exit_value;
    uint8_t done;
    uint8_t at_end;
    unsigned char *cur, *prev;
    // The input being read and its name for messages.
    kxfile *in;
    const char *in_name;
    ap_out out;  // to kx_stdout
};

dump_ctx *dump_new(void);
// Dies on a malformed text with "bad format {%s}".
void dump_add_format(dump_ctx *ctx, const char *text);
// Sizes and prepares the groups (the dies of the conversion table), then
// dumps names (none-ended; empty: kx_stdin). 0, or 1 when an input could not
// be opened.
int dump_run(dump_ctx *ctx, char **names);
// The bytes one pass over the group consumes, as the formats count them.
int dump_group_size(const dump_group *g);
void dump_prepare_group(dump_ctx *ctx, dump_group *g);
