// The Lua library on the virtual streams: Lua 5.4 as it is, with every road
// to files, standard streams, memory, the environment and processes bound
// to the platform library. A state allocates through os_realloc and
// os_free; its panic and warning messages go to kx_stderr; print writes to
// kx_stdout and print2 to kx_stderr; files load through kxfile_open, so
// names on a volume ("0:/base/x.lua") and through archives load like plain
// paths; os.remove, os.rename, os.getenv, os.exit and os.execute call the
// platform. The io library is luabox_io.h.
//
// Files are read byte-exact: the loader and the io library open every
// stream in binary mode whatever the mode letter.
//
// The openers replace standard functions in the tables Lua's own openers
// make; they are called through luaL_requiref like those. No locks: a state
// is used on one thread.
#pragma once

#include <lua.hpp>

#include <cstddef>

// Accounting of a state with a memory limit: bytes in use and the limit
// (0: none). The caller owns it and keeps it until the state is closed.
struct luabox_mem {
    size_t used;
    size_t limit;
};

// A state without a limit, or none without memory.
lua_State *luabox_newstate(void);
// A state that counts its bytes in mem (none: no count) and refuses an
// allocation beyond its limit, which Lua reports as "not enough memory".
lua_State *luabox_newstate2(luabox_mem *mem);

// 1: the library's file access runs on the virtual streams.
int luaL_isvfile(void);

// luaL_loadfilex on the streams: no name reads kx_stdin as "=stdin"; a first
// line beginning with '#' and a leading UTF-8 byte-order mark are skipped.
// LUA_OK with the chunk pushed, or an error code with the message pushed
// (LUA_ERRFILE: "cannot open|read NAME: TEXT").
int luabox_loadfilex(lua_State *L, const char *filename, const char *mode);

// The results of a file operation: true, or fail, "[NAME: ]TEXT" and the
// errno (as it is at entry).
int luabox_fileresult(lua_State *L, int stat, const char *fname);
// The results of a command run: stat is a wait status, or -1 for a command
// that could not be run (then as luabox_fileresult). true|fail, "exit" or
// "signal", the code.
int luabox_execresult(lua_State *L, int stat);
// The same for a command that ended with exit code code (-1: not run or not
// reaped).
int luabox_exitresult(lua_State *L, int code);

// A block of the platform library held in a to-be-closed slot of the
// stack: whatever it holds when the calling C function returns or raises is
// freed with its free function, so a Lua error never leaks it.
struct luabox_guard {
    void *block;
    void (*free_fn)(void *);
};
// Pushes an empty guard that frees with free_fn (none: os_free).
luabox_guard *luabox_push_guard(lua_State *L, void (*free_fn)(void *) = nullptr);
// Pushes len bytes of the guard's block as a string ("" for none) and frees
// the block at once.
void luabox_push_guarded(lua_State *L, luabox_guard *g, size_t len);

// A command run that captures its output: text and input in; its status,
// new standard output and error texts (os_free) with their byte counts out.
using luabox_run_fn = int (*)(const char *text, const char *input, char **out, char **err, size_t *out_len,
                              size_t *err_len);
// Pushes the run's status (-1 without a text: nothing runs) and its
// standard output and error ("" for none): 3.
int luabox_push_run(lua_State *L, luabox_run_fn run, const char *text, const char *input);

// The base library with print, print2, loadfile and dofile on the streams.
int luabox_open_base(lua_State *L);
// The package library whose file searcher and searchpath open through the
// streams.
int luabox_open_package(lua_State *L);
// The os library with remove, rename, getenv, exit and execute on the
// platform, execute2 (a command's status and texts), sleep, and clock on the
// monotonic clock.
int luabox_open_os(lua_State *L);
