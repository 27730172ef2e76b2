// File-system names by statfs type number, from a constant table.
// The names are static texts.
#pragma once

#include <cstdint>

// "UNKOWN" (logged at verbose) for a number not in the table.
const char *os_fs_type(uint32_t magic);
