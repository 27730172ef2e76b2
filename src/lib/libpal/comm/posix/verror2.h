// Texts of errno values.
#pragma once

#include <cstddef>

// "ok" for 0, else the C library's text, trimmed; "unkown os_errno=%u (0x%x)"
// when nothing is left. Returns buf.
char *os_errno_str(int eno, char *buf, size_t size);
// "ok" or the C library's text of errno (shared static text, not re-entrant).
const char *os_last_error_str(void);
const char *os_error_str(int eno);
