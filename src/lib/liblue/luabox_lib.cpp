/*
 * Sets up Lua states and replaces parts of the base, package and os libraries so that they work
 * through the platform's streams and calls. The luabox_open functions first run Lua's own opener
 * and then overwrite single entries, which leaves the rest of each library as Lua made it. Scripts
 * named to loadfile, dofile or require pass through luabox_loadfilex. Outcomes reach scripts
 * through luabox_fileresult, luabox_execresult and luabox_exitresult, and memory obtained outside
 * Lua is held by guards that free it when an error unwinds the stack.
 */
#include "liblue/luabox_lib.h"

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libpal/comm/posix/verror2.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/os_file.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/os/os_system.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/vfile/kxopen.h"

namespace {

// State memory ---------------------------------------------------------------

void *state_alloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    // mem comes from luabox_newstate2 and may be null, which turns the accounting off; otherwise
    // it must outlive the state.
    auto *mem = static_cast<luabox_mem *>(ud);
    size_t old = ptr ? osize : 0;  // without a block, osize names the kind of object
    if (nsize == 0) {
        if (mem) mem->used -= old;
        os_free(ptr);
        return nullptr;
    }
    // A limit of 0 means none, and a shrink passes even above the limit. With used 900, limit 1000
    // and a block growing from 100 to 250, 900 - 100 + 250 = 1050 is refused; Lua then collects
    // garbage and tries again before raising a memory error.
    if (mem && mem->limit && nsize > old && mem->used - old + nsize > mem->limit) return nullptr;
    void *p = os_realloc(ptr, nsize);
    // Counted after success, because a failed realloc leaves the old block in place.
    if (p && mem) mem->used = mem->used - old + nsize;
    return p;
}

int default_panic(lua_State *L)
{
    const char *msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
    kxfile_printf(kx_stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg);
    kxfile_flush(kx_stderr);
    return 0;
}

// Warnings: off until "@on"; a message may come in pieces, the first one
// prefixed, a newline after the last.
void warn_off(void *ud, const char *msg, int tocont);
void warn_on(void *ud, const char *msg, int tocont);
void warn_cont(void *ud, const char *msg, int tocont);

// A control message ("@on", "@off", '@' and anything else is ignored): true.
bool warn_control(lua_State *L, const char *msg, int tocont)
{
    // A piece of a longer message is not a control message. Unknown ones also return true, so they
    // are swallowed instead of printed.
    if (tocont || msg[0] != '@') return false;
    if (strcmp(msg + 1, "off") == 0)
        lua_setwarnf(L, warn_off, L);
    else if (strcmp(msg + 1, "on") == 0)
        lua_setwarnf(L, warn_on, L);
    return true;
}

void warn_off(void *ud, const char *msg, int tocont) { warn_control(static_cast<lua_State *>(ud), msg, tocont); }

void warn_cont(void *ud, const char *msg, int tocont)
{
    auto *L = static_cast<lua_State *>(ud);
    kxfile_printf(kx_stderr, "%s", msg);
    kxfile_flush(kx_stderr);
    // For warn("a", "b") warn_on prints the prefix and passes a on; this function then stays
    // installed for b, adds the newline and hands back to warn_on. A piece such as "@off" arriving
    // here is plain text.
    if (tocont) {
        lua_setwarnf(L, warn_cont, L);
        return;
    }
    kxfile_printf(kx_stderr, "\n");
    kxfile_flush(kx_stderr);
    lua_setwarnf(L, warn_on, L);
}

void warn_on(void *ud, const char *msg, int tocont)
{
    if (warn_control(static_cast<lua_State *>(ud), msg, tocont)) return;
    kxfile_printf(kx_stderr, "Lua warning: ");
    kxfile_flush(kx_stderr);
    warn_cont(ud, msg, tocont);
}

// Loading ----------------------------------------------------------------------

constexpr int k_load_block = 1024;

struct load_src {
    kxfile *f;
    size_t n;  // bytes of buf still to hand over
    char buf[k_load_block];
};

const char *load_read(lua_State *, void *ud, size_t *size)
{
    auto *src = static_cast<load_src *>(ud);
    if (src->n > 0) {
        *size = src->n;
        src->n = 0;
        return src->buf;
    }
    // Stops at a known end without another read, which on a terminal would wait for more input.
    if (kxfile_eof(src->f)) return nullptr;
    *size = kxfile_read(src->buf, 1, sizeof src->buf, src->f);
    return src->buf;
}

// The first bytes: a byte-order mark is dropped, a first line beginning with
// '#' gives way to its newline (line numbers stay right), unless a
// precompiled chunk follows it. What the parser must see goes into buf.
void load_start(load_src *src)
{
    static constexpr unsigned char k_bom[] = {0xEF, 0xBB, 0xBF};
    int c = kxfile_getc(src->f);
    size_t i = 0;
    // Matched bytes are kept as they are read, since a partial mark is part of the script: EF BB
    // followed by x hands over all three, while a full mark resets n to 0.
    for (; i < sizeof k_bom && c == k_bom[i]; i++) {
        src->buf[src->n++] = char(c);
        c = kxfile_getc(src->f);
    }
    if (i == sizeof k_bom) src->n = 0;
    bool comment = c == '#';
    if (comment) {
        while (c != EOF && c != '\n') c = kxfile_getc(src->f);
        if (c == '\n') c = kxfile_getc(src->f);
    }
    // A precompiled chunk must begin with its signature, so the newline standing for the first
    // line is left out. For "#!x\nprint" buf receives the newline and p.
    if (c == LUA_SIGNATURE[0])
        src->n = 0;
    else if (comment)
        src->buf[src->n++] = '\n';
    if (c != EOF) src->buf[src->n++] = char(c);
}

// "cannot WHAT NAME: TEXT" in place of the chunk name at index name_at.
int load_error(lua_State *L, const char *what, int name_at, int eno)
{
    // The first character is the chunk name's mark: "@a.lua" gives a.lua and "=stdin" gives stdin.
    // The name is removed once the message has its copy.
    const char *name = lua_tostring(L, name_at) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, name, os_error_str(eno));
    lua_remove(L, name_at);
    return LUA_ERRFILE;
}

// Module search --------------------------------------------------------------

bool readable(const char *name)
{
    kxfile *f = kxfile_open(name, "rb");
    if (!f) return false;
    kxfile_close(f);
    return true;
}

// The next template of a path (';' between them, empty ones skipped) with
// '?' replaced by name, pushed; false at the end.
bool push_next_name(lua_State *L, const char **path, const char *name)
{
    // For ";;a/?.lua;b" and the name m this pushes "a/m.lua" and leaves path at ";b", where the
    // next call resumes.
    const char *t = *path;
    while (*t == ';') t++;
    if (!*t) return false;
    const char *end = strchr(t, ';');
    size_t len = end ? size_t(end - t) : strlen(t);
    *path = t + len;
    lua_pushlstring(L, t, len);
    luaL_gsub(L, lua_tostring(L, -1), LUA_PATH_MARK, name);
    lua_remove(L, -2);
    return true;
}

// The first readable name of path for name (its seps turned into reps) is
// pushed: true. Else the list of the names tried ("no file 'A'\n\tno file
// 'B'") is pushed: false.
bool search_path(lua_State *L, const char *name, const char *path, const char *sep, const char *rep)
{
    // An empty sep is skipped because luaL_gsub would find it at the same place without end. The
    // result stays on the stack, which keeps name valid for both loops.
    if (*sep) name = luaL_gsub(L, name, sep, rep);
    for (const char *p = path; push_next_name(L, &p, name); lua_pop(L, 1))
        if (readable(lua_tostring(L, -1))) return true;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The names are built again for the message, so a successful search is spared that work. Each
    // later prefix closes the quote of the name before it; the last quote is added after the loop.
    for (const char *p = path; push_next_name(L, &p, name);) {
        lua_pushstring(L, luaL_bufflen(&b) ? "'\n\tno file '" : "no file '");
        lua_insert(L, -2);
        lua_concat(L, 2);
        luaL_addvalue(&b);
    }
    if (luaL_bufflen(&b)) luaL_addchar(&b, '\'');
    luaL_pushresult(&b);
    return false;
}

int pkg_searchpath(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    const char *path = luaL_checkstring(L, 2);
    const char *sep = luaL_optstring(L, 3, ".");
    const char *rep = luaL_optstring(L, 4, LUA_DIRSEP);
    if (search_path(L, name, path, sep, rep)) return 1;
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
}

// The file searcher of require: package.path through the streams. Its
// upvalue is the package table.
int pkg_searcher_lua(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char *path = lua_tostring(L, -1);
    if (!path) return luaL_error(L, "'package.path' must be a string");
    // A name not found is no error here: the list is returned and require adds it to its own
    // message. A file that is found but does not load raises.
    if (!search_path(L, name, path, ".", LUA_DIRSEP)) return 1;
    const char *file = lua_tostring(L, -1);
    if (luabox_loadfilex(L, file, nullptr) != LUA_OK)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
    lua_insert(L, -2);  // the loader, then the file name it gets
    return 2;
}

// Base library -------------------------------------------------------------

int print_to(lua_State *L, kxfile *f)
{
    if (!f) return 0;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t len;
        const char *s = luaL_tolstring(L, i, &len);
        if (i > 1) kxfile_write("\t", 1, 1, f);
        kxfile_write(s, 1, len, f);
        lua_pop(L, 1);
    }
    kxfile_write("\n", 1, 1, f);
    kxfile_flush(f);
    return 0;
}

int base_print(lua_State *L) { return print_to(L, kx_stdout); }

int base_print2(lua_State *L) { return print_to(L, kx_stderr); }

int base_loadfile(lua_State *L)
{
    const char *name = luaL_optstring(L, 1, nullptr);
    const char *mode = luaL_optstring(L, 2, nullptr);
    // An explicit nil counts as an environment; a missing argument leaves the chunk with the
    // globals.
    bool env = !lua_isnone(L, 3);
    if (luabox_loadfilex(L, name, mode) != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env) {
        lua_pushvalue(L, 3);
        // lua_setupvalue pops the value when it works; a chunk with no upvalue leaves it behind,
        // and popping it puts the chunk back on top.
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);  // the chunk's first upvalue is its _ENV
    }
    return 1;
}

int dofile_done(lua_State *L, int, lua_KContext) { return lua_gettop(L) - 1; }

int base_dofile(lua_State *L)
{
    const char *name = luaL_optstring(L, 1, nullptr);
    // Fixes the stack at one entry, so that dofile_done can count the chunk's results as the top
    // minus 1, whether the call returned directly or resumed after a yield.
    lua_settop(L, 1);
    if (luabox_loadfilex(L, name, nullptr) != LUA_OK) return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, dofile_done);
    return dofile_done(L, 0, 0);
}

constexpr luaL_Reg k_base_funcs[] = {
    {"print", base_print},
    {"print2", base_print2},
    {"loadfile", base_loadfile},
    {"dofile", base_dofile},
    {nullptr, nullptr},
};

// os library ---------------------------------------------------------------

int os_remove_l(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    errno = 0;
    return luabox_fileresult(L, os_remove(name) == 0, name);
}

int os_rename_l(lua_State *L)
{
    const char *from = luaL_checkstring(L, 1);
    const char *to = luaL_checkstring(L, 2);
    errno = 0;
    return luabox_fileresult(L, os_rename(from, to, 1) == 0, nullptr);
}

int os_getenv_l(lua_State *L)
{
    lua_pushstring(L, os_getenv(luaL_checkstring(L, 1)));  // none gives nil
    return 1;
}

int os_exit_l(lua_State *L)
{
    int status;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        status = int(luaL_optinteger(L, 1, EXIT_SUCCESS));
    // status was read earlier because the state is gone after this. Closing it runs pending
    // finalizers, so their output comes before the flush.
    if (lua_toboolean(L, 2)) lua_close(L);
    kxfile_flush(nullptr);  // also when the platform library was never started
    os_exit(status);
}

int os_execute_l(lua_State *L)
{
    const char *cmd = luaL_optstring(L, 1, nullptr);
    errno = 0;
    int stat = os_system(cmd);
    if (cmd) return luabox_execresult(L, stat);
    lua_pushboolean(L, stat);  // whether a shell is there
    return 1;
}

// Fits os_popen_run_len to the signature luabox_push_run calls: the lengths change places and the
// input is dropped.
int run_argv(const char *cmd, const char *, char **out, char **err, size_t *out_len, size_t *err_len)
{
    return os_popen_run_len(cmd, OS_POPEN_ARGV, out, out_len, err, err_len);
}

// The command split into words and run without a shell: its exit code (-1
// when it cannot be started), standard output and standard error.
int os_execute2_l(lua_State *L) { return luabox_push_run(L, run_argv, luaL_optstring(L, 1, nullptr), nullptr); }

// Seconds of the monotonic clock.
int os_clock_l(lua_State *L)
{
    lua_pushnumber(L, lua_Number(os_clock_ns()) / 1e9);
    return 1;
}

// Whole milliseconds, truncated toward zero; -1 ms is the platform's "no
// limit", other negative durations do not sleep.
int os_sleep_l(lua_State *L)
{
    // 1.2345 seconds becomes 1234 ms. Truncation also turns -0.0015 into -1, the endless wait,
    // while -0.0005 becomes 0 and returns at once; NaN fails both comparisons and does not sleep
    // either.
    lua_Number ms = std::trunc(luaL_checknumber(L, 1) * 1000);
    // UINT32_MAX itself means no limit, so a long finite time is cut to one less.
    constexpr lua_Number k_longest = lua_Number(UINT32_MAX - 1);
    if (ms == -1)
        os_sleep_ms(UINT32_MAX);
    else if (ms > 0)
        os_sleep_ms(ms < k_longest ? uint32_t(ms) : uint32_t(k_longest));
    lua_settop(L, 1);
    return 1;
}

constexpr luaL_Reg k_os_funcs[] = {
    {"remove", os_remove_l},     {"rename", os_rename_l}, {"getenv", os_getenv_l}, {"exit", os_exit_l},
    {"execute", os_execute_l},   {"execute2", os_execute2_l}, {"clock", os_clock_l}, {"sleep", os_sleep_l},
    {nullptr, nullptr},
};

int guard_close(lua_State *L)
{
    auto *g = static_cast<luabox_guard *>(lua_touserdata(L, 1));
    if (g->block) g->free_fn(g->block);
    g->block = nullptr;
    return 0;
}

constexpr char k_guard_meta[] = "luabox.guard";

int push_exit(lua_State *L, const char *what, int code)
{
    if (strcmp(what, "exit") == 0 && code == 0)
        lua_pushboolean(L, 1);
    else
        luaL_pushfail(L);
    lua_pushstring(L, what);
    lua_pushinteger(L, code);
    return 3;
}

}  // namespace

lua_State *luabox_newstate(void) { return luabox_newstate2(nullptr); }

lua_State *luabox_newstate2(luabox_mem *mem)
{
    lua_State *L = lua_newstate(state_alloc, mem);
    if (L) {
        lua_atpanic(L, default_panic);
        lua_setwarnf(L, warn_off, L);
    }
    return L;
}

int luaL_isvfile(void) { return 1; }

// Call it before the memory is obtained, so that a failure to create the guard happens while there
// is no block to lose. The guard must keep its stack slot until the function returns or raises, at
// which point Lua calls guard_close.
luabox_guard *luabox_push_guard(lua_State *L, void (*free_fn)(void *))
{
    auto *g = static_cast<luabox_guard *>(lua_newuserdatauv(L, sizeof(luabox_guard), 0));
    *g = luabox_guard{nullptr, free_fn ? free_fn : os_free};
    // The metatable is built on first use and pushed either way. It has to be set before
    // lua_toclose, which requires a __close method.
    if (luaL_newmetatable(L, k_guard_meta)) {
        lua_pushcfunction(L, guard_close);
        lua_setfield(L, -2, "__close");
    }
    lua_setmetatable(L, -2);
    lua_toclose(L, -1);
    return g;
}

void luabox_push_guarded(lua_State *L, luabox_guard *g, size_t len)
{
    if (!g->block) {
        lua_pushliteral(L, "");
        return;
    }
    // The copy is made while the guard still owns the block, since pushing can raise for lack of
    // memory.
    lua_pushlstring(L, static_cast<const char *>(g->block), len);
    g->free_fn(g->block);
    g->block = nullptr;
}

// Both guards lie below the three results, so they can stay on the stack when 3 values are
// returned. Without text nothing runs, and the result is -1 with two empty strings.
int luabox_push_run(lua_State *L, luabox_run_fn run, const char *text, const char *input)
{
    luabox_guard *out = luabox_push_guard(L);
    luabox_guard *err = luabox_push_guard(L);
    size_t out_len = 0, err_len = 0;
    errno = 0;
    int status = -1;
    if (text)
        status = run(text, input, reinterpret_cast<char **>(&out->block), reinterpret_cast<char **>(&err->block),
                     &out_len, &err_len);
    lua_pushinteger(L, status);
    luabox_push_guarded(L, out, out_len);
    luabox_push_guarded(L, err, err_len);
    return 3;
}

// Leaves one value above the caller's stack, the loaded chunk or a message. The chunk name waits
// at name_at meanwhile and is removed on each path.
int luabox_loadfilex(lua_State *L, const char *filename, const char *mode)
{
    int name_at = lua_gettop(L) + 1;
    load_src src{};
    if (filename) {
        lua_pushfstring(L, "@%s", filename);
        errno = 0;
        src.f = kxfile_open(filename, "rb");
        if (!src.f) return load_error(L, "open", name_at, errno);
    } else {
        lua_pushliteral(L, "=stdin");
        src.f = kx_stdin;
        if (!src.f) return load_error(L, "open", name_at, EBADF);
    }
    kxfile_clearerr(src.f);
    errno = 0;
    load_start(&src);
    int status = lua_load(L, load_read, &src, lua_tostring(L, -1), mode);
    // errno and the error mark are taken before the close, which may change or drop them.
    int eno = errno;
    bool read_failed = kxfile_error(src.f) != 0;
    if (filename) kxfile_close(src.f);
    if (read_failed) {
        // A read error outranks what the parser made of the incomplete text: its chunk or message
        // is dropped, so that the name is on top for load_error.
        lua_settop(L, name_at);
        return load_error(L, "read", name_at, eno);
    }
    lua_remove(L, name_at);
    return status;
}

int luabox_fileresult(lua_State *L, int stat, const char *fname)
{
    // Taken first, as the Lua calls below may change errno.
    int eno = errno;
    if (stat) {
        lua_pushboolean(L, 1);
        return 1;
    }
    luaL_pushfail(L);
    if (fname)
        lua_pushfstring(L, "%s: %s", fname, os_error_str(eno));
    else
        lua_pushstring(L, os_error_str(eno));
    lua_pushinteger(L, eno);
    return 3;
}

int luabox_execresult(lua_State *L, int stat)
{
    // stat is a wait status, not an exit code: a command that ends with code 3 gives fail, "exit"
    // and 3. -1 is taken as a failure of the call itself and reported from errno.
    if (stat == -1) return luabox_fileresult(L, 0, nullptr);
    if (WIFEXITED(stat)) return push_exit(L, "exit", WEXITSTATUS(stat));
    if (WIFSIGNALED(stat)) return push_exit(L, "signal", WTERMSIG(stat));
    return push_exit(L, "exit", stat);
}

int luabox_exitresult(lua_State *L, int code)
{
    // The code is already decoded here, so the wait macros of luabox_execresult must not be
    // applied to it.
    if (code == -1) return luabox_fileresult(L, 0, nullptr);
    return push_exit(L, "exit", code);
}

int luabox_open_base(lua_State *L)
{
    luaopen_base(L);
    luaL_setfuncs(L, k_base_funcs, 0);
    return 1;
}

int luabox_open_package(lua_State *L)
{
    luaopen_package(L);
    lua_getfield(L, -1, "searchers");
    // The package table becomes the searcher's upvalue; path is read from it at each require, so a
    // script's change to package.path takes effect.
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, pkg_searcher_lua, 1);
    lua_rawseti(L, -2, 2);  // after the preload searcher, before the C ones
    lua_pop(L, 1);
    lua_pushcfunction(L, pkg_searchpath);
    lua_setfield(L, -2, "searchpath");
    return 1;
}

int luabox_open_os(lua_State *L)
{
    // Entries not named in k_os_funcs, such as os.time and os.date, stay Lua's own.
    luaopen_os(L);
    luaL_setfuncs(L, k_os_funcs, 0);
    return 1;
}
