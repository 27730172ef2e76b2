// The typed value record: one number or one text carried between a producer
// (the number parser, a record reader, a settable variable) and a consumer
// (the rule engine, the shell's set command). A text is only pointed to; the
// record owns nothing. No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

// Value-type codes; the odd code one above a type reaches it through a pointer.
constexpr uint32_t VT_U8 = 2;
constexpr uint32_t VT_U16 = 6;
constexpr uint32_t VT_I32 = 8;
constexpr uint32_t VT_U32 = 10;
constexpr uint32_t VT_I64 = 12;
constexpr uint32_t VT_U64 = 14;
constexpr uint32_t VT_CHAR = 16;
constexpr uint32_t VT_INT = 22;
constexpr uint32_t VT_PINT = 23;
constexpr uint32_t VT_PTR = 24;
constexpr uint32_t VT_DOUBLE = 26;
constexpr uint32_t VT_STR = 28;

struct value2 {
    uint32_t type;
    uint32_t reserved;  // zero
    union {
        uint8_t u8;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        int i;
        int *pi;
        double d;
        const char *str;
    } v;
    // Filled by the rule engine only: a number's decimal text, a text's value.
    union {
        const char *text;
        uint64_t u64;
    } v2;
};

// The int of a settable variable: type 22 holds it, type 23 points to it.
// set reads the text as a signed 32-bit decimal (str_atoi); get writes "%d"
// (strict, so a buffer too small is left empty). 0, or -1 with "unsupport
// type=%d" for any other type (a type 23 without pointer fails its check).
int value2_set_str(value2 *val, const char *text);
int value2_get_str(const value2 *val, char *buf, size_t size);

// Conversions of the number types (8, 10, 12, 14, 26); any other type logs
// "unsupport type=%d" and gives all ones, -1 or -1.0.
uint64_t value2_get_u64(const value2 *val);
int64_t value2_get_i64(const value2 *val);
double value2_get_double(const value2 *val);
// Negates in place: -2 when a signed or double value was below zero before
// (the most negative integer stays as it is), 0 otherwise, -1 for a type
// that is not a number (value unchanged).
int value2_minus(value2 *val);
