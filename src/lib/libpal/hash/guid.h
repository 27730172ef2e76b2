// 128-bit GUIDs of random bytes from the kernel, and their text
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case, the words read in the
// machine's own byte order). Wrong sizes are programming errors and end the
// process.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PL_GUID_SIZE = 16;
constexpr size_t PL_GUID_MAX_STR = 40;

// len must be 16 (hard check).
void guid_get_buf(void *buf, size_t len);
// size must be at least PL_GUID_MAX_STR (hard check). Returns out.
char *guid_fmt_str(const uint8_t guid[16], char *out, size_t size);
// A new GUID as text. Returns out.
char *guid_new_str(char *out, size_t size);
