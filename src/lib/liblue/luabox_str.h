// The str table of every state: text and data functions over the platform
// library (digests, Base64, hex and URL coding, searches, trimming, CSV
// splitting), the sed and awk text interfaces and the cipher registry.
//
// Texts are taken with Lua's string check (a number becomes its text). The
// data functions (digests, coders of bytes, remove_utf8bom, sort, bwith's
// prefix) take the string's whole length; the others see it up to its first
// NUL byte. Every block a worker returns is copied into a Lua string and
// freed at once. Failures of a worker return nothing, nil or "" as each
// function says; only bad arguments raise. No locks: sed and awk runs use
// the applet runner's process-wide state, so str runs on the program's one
// thread.
#pragma once

#include <lua.hpp>

// The twenty-two functions, in table order; ends with an all-none row.
extern const luaL_Reg luabox_str_funcs[];
