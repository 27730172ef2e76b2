// The lua command: Lua's stand-alone interpreter behind the shell's `lua`
// row, on the host (luabox.h). Its options run chunks, require modules,
// run a script with its arguments (files through the virtual streams, so
// "0:/..." names an archive script) and the interactive loop. Its own
// messages, prompts and interactive input use the C library's standard
// streams; what scripts print goes through the virtual ones.
//
// The program name of messages, the state a SIGINT interrupts and the SIGINT
// action are process-wide; SIGINT is the interpreter's only while a chunk
// runs, and the action before it comes back afterwards.
#pragma once

#include <lua.hpp>

// The command: sets the host up (and tears it down again when this call set
// it up), runs the options and the script in a new state. 0, or 1 after a
// bad option, an error or a lack of memory.
int luabox_lua_main(int argc, char **argv);

// The banner line on the C library's standard output.
void luabox_print_version(void);
