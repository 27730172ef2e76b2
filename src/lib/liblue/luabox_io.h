// The io library on the virtual streams: Lua's io functions and file
// methods with their standard arguments, results and messages, over kxfile
// streams. A file handle is a userdata of type "FILE*" that owns its stream
// (closed with it, or when the handle is collected); io.stdin, io.stdout and
// io.stderr stand for kx_stdin, kx_stdout and kx_stderr, which a handle
// never closes ("cannot close standard file"). Every stream is opened in
// binary mode: what a script reads is the file's bytes.
//
// io.popen runs its command at once and keeps its output ("r"); with "w"
// the command reads an empty input and writes to the handle fail.
#pragma once

#include <lua.hpp>

// The io table; for luaL_requiref under the name "io".
int luabox_open_io(lua_State *L);
