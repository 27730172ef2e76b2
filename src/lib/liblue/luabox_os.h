// The functions the opener adds to the os table: the program's pipelines
// (system3 in process, system2 through the system shell), file copy, the
// clocks in milliseconds, processes by pid and by name, SIGKILL, the power
// commands, the host's address and MAC texts, and the crash test.
//
// The address and MAC answers are cached process-wide after the first
// non-empty one; the caches have no lock, only the Lua thread fills them.
// Log tag "lue".
#pragma once

#include <lua.hpp>

// The fourteen functions, in table order; ends with an all-none row.
extern const luaL_Reg luabox_os_funcs[];
