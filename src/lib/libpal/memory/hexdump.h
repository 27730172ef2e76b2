// Hex dumps of byte buffers, as the log prints them:
//   "%08X " offset, up to 16 bytes " %02x" (one more blank after the eighth),
//   blanks to column 60, then the bytes as "|text|\n" ('.' outside 0x20..0x7e).
// The texts returned are freed with os_free.
#pragma once

#include <cstddef>

#define HEXDUMP_LINE_SIZE 80  // a full line and its NUL

// Writes the line at offset into out; the offset of the next line, or 0 when
// offset is at or past len.
size_t hexdump_line(const void *data, size_t len, size_t offset, char *out, size_t size);
// All lines as one text; none for len 0.
char *hexdump_text(const void *data, size_t len);
// "uint8_t name[len] = {...};" with sixteen values a row; none for len 0.
char *hexdump_c_array(const void *data, size_t len, const char *name);
