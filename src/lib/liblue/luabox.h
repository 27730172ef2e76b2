// The Lua host: the process set-up behind the lua command (the shell's
// private data, the mounted file systems, the script archive as a volume,
// LUA_EXE and LUA_PATH), the opener of every state (standard libraries on
// the virtual streams, preloaded modules, system globals, added function
// lists, the archive's own scripts) and the teardown after the command.
//
// The archive slot, the once flag and the volume of the archive are
// process-wide records without a lock: the host runs on the program's one
// thread. Log tag "lue".
#pragma once

#include <lua.hpp>

#include <cstddef>

// The archive luabox_init mounts: address and length of a ZIP in memory
// that stays as it is while the process lives.
void luabox_set_archive(const void *addr, size_t len);
// 1 while the host is set up.
int luabox_is_init(void);

// Does nothing while set up; else: the shell library, the mounted file
// systems with the stream layer's volume driver, LUA_EXE, the archive as the
// next volume and LUA_PATH over the program path and that volume. 0.
int luabox_init(int argc, char **argv);
// Nothing unless set up; else SQLite and libcurl shut down, the shell's
// private data freed and every volume unmounted. 0.
int luabox_uninit(void);

// Mounts the ZIP at address as the next volume and writes its number as
// text into volume (4096 bytes). A failed mount ends the process with 1.
int luabox_mount_zip_vfs(const void *address, size_t length, char *volume);
// Appends the search entries of root ("N:/" of a volume, or a path that
// must exist) to path (4096 bytes): "E/?.lua;E/?/init.lua;" per folder.
void add_env(char *path, const char *root);

// Opens a state with everything scripts are given. 0.
int luabox_openlibs(lua_State *L);
// Adds the functions of list to the global table name, which is made when
// it is nil.
void luabox_register_funcs(lua_State *L, const char *name, const luaL_Reg *list);
int luabox_panic(lua_State *L);
int luabox_close_hook(lua_State *L);

// Runs a file, or a chunk in memory, in a state of its own opened by
// luabox_openlibs; the extra texts (ending with none) are arg[1..n], the
// program path arg[-1], the name arg[0]. 0, or -1 (logged at dbg).
int luabox_dofile(const char *filename, ...);
int luabox_dobuffer(const char *name, const char *buffer, size_t length, ...);

// The values on the stack, on the C library's standard output (debugging).
void luabox_dump_stack(lua_State *L);
