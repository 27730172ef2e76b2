// Unix-domain socket addresses: a path, or a name in the abstract namespace.
// Plain values, no state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OS_UNIXADDR_CSTR_MAXN = 108;
// The longest texts a socket address holds: a path with its NUL, an
// abstract name after its leading NUL byte.
constexpr size_t OS_UNIXADDR_PATH_MAX = 107;
constexpr size_t OS_UNIXADDR_ABSTRACT_MAX = 106;

struct os_unixaddr {
    uint8_t abstract;  // non-zero: a name in the abstract namespace
    char path[108];    // NUL-terminated
};

// Empties the path; the abstract flag stays.
void os_unixaddr_clear(os_unixaddr *ua);
int os_unixaddr_is_abstract(const os_unixaddr *ua);
// The paths compare equal as texts (the flags are not compared).
int os_unixaddr_is_equal(const os_unixaddr *a, const os_unixaddr *b);
// The path into buf (at least OS_UNIXADDR_CSTR_MAXN bytes); buf, or none.
char *os_unixaddr_cstr(const os_unixaddr *ua, char *buf, size_t size);
// The flag and the text: 1, or 0 (ua unchanged) for no text or a text too
// long for a socket address (OS_UNIXADDR_PATH_MAX, OS_UNIXADDR_ABSTRACT_MAX).
int os_unixaddr_cstr_set(os_unixaddr *ua, const char *text, int abstract);
