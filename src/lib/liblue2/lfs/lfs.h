// The lfs module, file-system interface 1.8.0: file attributes, directory
// iterators, links, record locks on Lua file handles, lock directories,
// times and the working directory, on the platform's file-system calls.
//
// Paths are the operating system's (volumes of the virtual streams are not
// seen here); file arguments are handles of the io library. Bad arguments
// and a directory that cannot be opened raise; other failures return nil, a
// message and mostly the error number. A directory object owns its reader
// until it is closed or collected; a lock object owns its lock link until
// free or collection removes it, once. No locks: a state is used on one
// thread.
#pragma once

#include <lua.hpp>

// The module table: the functions and _DESCRIPTION, _VERSION.
extern "C" int luaopen_lfs(lua_State *L);
