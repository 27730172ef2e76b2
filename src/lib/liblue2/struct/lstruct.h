// The struct module: binary records packed into and unpacked from Lua
// strings by a format text, preloaded as "struct":
//   struct.pack(fmt, v1, v2, ...)      -> string
//   struct.unpack(fmt, s [, i])        -> v1, v2, ..., next position
//   struct.size(fmt)                   -> bytes
// Format letters: '>' big-endian, '<' little-endian, '![n]' alignment (no
// n: the host's largest), 'x' a zero byte, 'b'/'B' signed/unsigned char,
// 'h'/'H' short, 'l'/'L' long, 'T' size_t, 'i[n]'/'I[n]' integers of n
// bytes (1..16; no n: int), 'f' float, 'd' double, 's' a zero-terminated
// string, 'c[n]' n bytes (no n: 1), 'c0' a string whose length is the
// packed string's own, or when unpacking the value unpacked just before
// (which is then not returned), ' ' nothing. Widths are the host's; the
// byte order is the host's until '<' or '>'.
//
// Errors (a bad letter, a count too large, data shorter than the format, a
// value of the wrong type) are raised as Lua errors. The module holds no
// state of its own.
#pragma once

#include <lua.hpp>

#include <cstddef>

// One option of a format, as lstruct_next reads it.
struct lstruct_opt {
    char letter;   // the option letter; 0 at the end of the format
    size_t size;   // bytes of the item (0 for 's' and 'c0'; their size is the data's)
    size_t align;  // padding bytes before the item
};

// Byte order and alignment, changed by the options as the format is read.
struct lstruct_header {
    bool little;
    size_t align;
};

// The defaults every format starts from: the host's byte order, alignment 1.
void lstruct_header_init(lstruct_header *h);
// Reads the next option from *fmt (advanced past it) for an item placed at
// offset pos; '<', '>', '!' and ' ' change h and give letter ' '. 0, or -1
// with the reason in err (a bad letter, a count past its limit, an
// alignment that is no power of 2).
constexpr size_t LSTRUCT_ERR_SIZE = 80;
int lstruct_next(const char **fmt, lstruct_header *h, size_t pos, lstruct_opt *opt, char err[LSTRUCT_ERR_SIZE]);

int luaopen_struct(lua_State *L);
