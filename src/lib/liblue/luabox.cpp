/*
 * Prepares the process for Lua scripts and runs them, each file or chunk in a state that lives for
 * that run only. luabox_init mounts the archive given earlier to luabox_set_archive and puts the
 * search path in LUA_PATH, from which Lua takes package.path when a state opens its package
 * library; it therefore has to come before luabox_openlibs. luabox_dofile and luabox_dobuffer both
 * go through do_all, which creates, fills, runs and closes the state but does not call
 * luabox_init. luabox_uninit comes last, after the states are closed.
 */
#include "liblue/luabox.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/os_proc.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_mac.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url_query.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/kxfile.h"
#include "libsh/libsh.h"
#include "libvfs/libvfs.h"
#include "libvfs/vfs_phy.h"
#include "liblue/luabox_io.h"
#include "liblue/luabox_lib.h"
#include "liblue2/lcurl/lcurl.h"
#include "liblue2/lsqlite3/lsqlite3.h"
#include "liblue2/struct/lstruct.h"
#include "liblue2/lmbedtls/lmbedtls.h"

extern "C" {
int luaopen_cjson(lua_State *L);
int luaopen_cjson_safe(lua_State *L);
int luaopen_socket_core(lua_State *L);
int luaopen_mime_core(lua_State *L);
int luaopen_luv(lua_State *L);
}

namespace {

#define LUE_LOG(level, ...) LOG2(level, "lue", __VA_ARGS__)

constexpr size_t k_path_size = 4096;

struct host_state {
    // Borrowed, not copied; luabox_uninit needs the same address and length again to unregister
    // the memory.
    const void *archive;
    size_t archive_len;
    int inited;
};

host_state g_host;

// Searched below each root, in this order; "" is the root itself.
constexpr const char *k_search_folders[] = {
    "", "base", "socket", "cURL", "luacov", "lunitx", "cliargs", "copas", "webdav", "xavante",
};

// Lua's ten libraries, io, os, the base and package libraries as bound to
// the streams.
constexpr luaL_Reg k_std_libs[] = {
    {LUA_GNAME, luabox_open_base},      {LUA_LOADLIBNAME, luabox_open_package}, {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},    {LUA_IOLIBNAME, luabox_open_io},        {LUA_OSLIBNAME, luabox_open_os},
    {LUA_STRLIBNAME, luaopen_string},   {LUA_MATHLIBNAME, luaopen_math},        {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},
};

// Modules opened into every state, in package.loaded and as globals of the
// same name (a dotted name stays one global: _G["socket.core"]).
constexpr luaL_Reg k_preload[] = {
    {"struct", luaopen_struct},
    {"cjson", luaopen_cjson},
    {"cjson.safe", luaopen_cjson_safe},
    {"lsqlcipher", luaopen_lsqlite3},
    {"socket.core", luaopen_socket_core},
    {"mime.core", luaopen_mime_core},
    {"luv", luaopen_luv},
    {"mbedtls", luaopen_mbedtls},
    {"lcurl", luaopen_lcurl},
    {"lcurl.safe", luaopen_lcurl_safe},
};

// Function lists added to global tables, in this order.
struct func_list {
    const char *global;
    const luaL_Reg *funcs;
};
constexpr func_list k_func_lists[] = {
    {nullptr, nullptr},
};

// The archive's own scripts, required into every state; a missing or
// failing one is passed over.
constexpr const char *k_own_scripts[] = {
    "require('log')",
    "require('string_ex')",
    "require('io_ex')",
    "require('alias')",
};

void set_global_string(lua_State *L, const char *name, const char *value)
{
    // Lua keeps its own copy, so callers may reuse their buffer; a null value becomes nil.
    lua_pushstring(L, value);
    lua_setglobal(L, name);
}

void set_globals(lua_State *L)
{
    char buf[k_path_size];
    set_global_string(L, "_CPU", os_cpu_name_get());
    // the library's start read the first adapter's address already
    uint64_t mac = g_app.machine_id ? g_app.machine_id : os_mac_u64();
    // Twelve digits with leading zeros: 0x1a2b3c4d5e becomes 001a2b3c4d5e.
    str_sprintf_s(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(mac));
    set_global_string(L, "_MAC", buf);
    // buf still holds the text written for _MAC, so a failed call has to clear it.
    if (os_get_active_ip(buf, sizeof buf) != 0) buf[0] = '\0';
    set_global_string(L, "_IP", buf);
    set_global_string(L, "_HOST", "linux");
    set_global_string(L, "_OSINFO", os_info_str());
    set_global_string(L, "_OSVER", os_get_distro());
    set_global_string(L, "_OSARCH", os_get_arch());
    set_global_string(L, "_ARCH", os_arch_name());
    if (os_exe_get_dir(buf, sizeof buf) != 0) buf[0] = '\0';
    set_global_string(L, "_EDIR", buf);
    set_global_string(L, "_VER", g_app.app_ver);
    lua_pushinteger(L, os_getpid());
    lua_setglobal(L, "_PID");
}

// arg: the program path at -1, the name at 0, the extra texts from 1.
void set_run_args(lua_State *L, const char *name, va_list ap)
{
    char exe[k_path_size];
    if (os_exe_get_path(exe, sizeof exe) != 0) exe[0] = '\0';
    lua_newtable(L);
    lua_pushstring(L, exe);
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, name);
    lua_rawseti(L, -2, 0);
    lua_Integer i = 1;
    // The list ends at a null pointer, which callers must pass as a pointer, not as a plain 0.
    // With extras a and b, arg[1] is a, arg[2] is b and #arg is 2, as the keys 0 and -1 do not
    // count.
    while (const char *extra = va_arg(ap, const char *)) {
        lua_pushstring(L, extra);
        lua_rawseti(L, -2, i++);
    }
    lua_setglobal(L, "arg");
}

// The worker of the two run operations: a file (buffer none) or a chunk.
int do_all(const char *name, const char *buffer, size_t length, va_list ap)
{
    lua_State *L = luabox_newstate();
    if (!L) {
        LUE_LOG(LOG2_DBG, "cannot create state: not enough memory\n");
        return -1;
    }
    luabox_openlibs(L);
    set_run_args(L, name, ap);
    int rc = 0;
    if (!buffer) {
        // A failed load skips the call; in both cases the error is on top of the stack. The script
        // gets no call arguments, so its "..." is empty and the extra texts reach it through arg.
        if (luabox_loadfilex(L, name, nullptr) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            LUE_LOG(LOG2_DBG, "luaL_dofile(%s) error: %s\n", name, lua_tostring(L, -1));
            rc = -1;
        }
    } else if (luaL_loadbufferx(L, buffer, length, name, nullptr) != LUA_OK) {
        LUE_LOG(LOG2_DBG, "luaL_loadbufferx(%s) error: %s\n", name, lua_tostring(L, -1));
        rc = -1;
    } else if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        LUE_LOG(LOG2_DBG, "lua_pcall error: %s\n", lua_tostring(L, -1));
        rc = -1;
    }
    luabox_close_hook(L);
    lua_close(L);
    return rc;
}

}  // namespace

void luabox_set_archive(const void *addr, size_t len)
{
    g_host.archive = addr;
    g_host.archive_len = len;
}

int luabox_is_init(void) { return g_host.inited; }

int luabox_mount_zip_vfs(const void *address, size_t length, char *volume)
{
    char url[URL_BUF_SIZE] = "";
    volume[0] = '\0';
    // Each step needs the one before: registering the memory yields a URL, two query parameters
    // name the file system and archive type, and the mount writes the volume number. The chain
    // stops at the first failure.
    bool ok = vfs_phy_mem_register(address, length, url) == 0 && url_set_query_str(url, "mount_fs", "physfs") == 0 &&
              url_set_query_str(url, "ftype", "zip") == 0 && kxfile_vfs_mount(url, volume) == 0;
    LUE_LOG(LOG2_VERB, "url=[%s] mdir=[%s]", url, volume);
    if (!ok) os_exit(1);
    return 0;
}

void add_env(char *path, const char *root)
{
    // A root such as 0:/ names a mounted volume, which the system's stat does not know, so only
    // other roots are tested; a missing one adds nothing.
    bool volume = isdigit(static_cast<unsigned char>(root[0])) && root[1] == ':';
    pl_stat_info st;
    if (!volume && os_stat(root, &st) != 0) return;
    for (const char *folder : k_search_folders) {
        char entry[PL_MAX_PATH];
        str_sprintf_s(entry, sizeof entry, "%s/%s", root, folder);
        size_t n = strlen(entry);
        while (n > 0 && entry[n - 1] == '/') entry[--n] = '\0';
        path_to_unix(entry);
        LUE_LOG(LOG2_VERB, "[%s]", entry);
        strcat_printf(path, k_path_size, "%s/?.lua;%s/?/init.lua;", entry, entry);
    }
}

int luabox_init(int, char **)
{
    if (g_host.inited) return 0;
    g_host.inited = 1;
    libsh_init(nullptr);
    libvfs_init();
    kxfile_vfs_set_drv(vfs_kxfile_drv());
    char exe[k_path_size];
    if (os_exe_get_path(exe, sizeof exe) != 0) exe[0] = '\0';
    os_setenv("LUA_EXE", exe, 1);
    char path[k_path_size] = "";
    // Entries of the program path go in first, so a module found there wins over one of the same
    // name in the archive.
    if (exe[0]) add_env(path, exe);
    if (g_host.archive) {
        char volume[k_path_size], root[k_path_size];
        luabox_mount_zip_vfs(g_host.archive, g_host.archive_len, volume);
        str_sprintf_s(root, sizeof root, "%s:/", volume);
        add_env(path, root);
    }
    str_safecat(path, sizeof path, ";;");  // Lua puts its default path there
    os_setenv("LUA_PATH", path, 1);
    return 0;
}

int luabox_uninit(void)
{
    if (!g_host.inited) return 0;
    g_host.inited = 0;
    // SQLite and libcurl end here, so no state may still use them.
    lsqlite3_exit();
    lcurl_exit();
    libsh_exit();
    libvfs_uninit();
    // The mounted volume reads from this memory, so it is unregistered only after the unmounting.
    if (g_host.archive) vfs_phy_mem_unregister(g_host.archive, g_host.archive_len);
    return 0;
}

int luabox_openlibs(lua_State *L)
{
    // Set first, because the library openers below run unprotected in do_all and an error in one
    // ends in the panic function.
    lua_atpanic(L, luabox_panic);
    for (const luaL_Reg &lib : k_std_libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    for (const luaL_Reg &mod : k_preload) {
        // Being in package.loaded already, these are returned by require without a file search.
        luaL_requiref(L, mod.name, mod.func, 1);
        lua_pop(L, 1);
    }
    set_globals(L);
    for (const func_list *row = k_func_lists; row->global; row++) luabox_register_funcs(L, row->global, row->funcs);
    for (const char *chunk : k_own_scripts) {
        int top = lua_gettop(L);
        if (luaL_loadstring(L, chunk) == LUA_OK) lua_pcall(L, 0, 0, 0);
        // A failed chunk leaves its error message on the stack; resetting the top drops it and
        // keeps the stack balanced for the caller.
        lua_settop(L, top);
    }
    return 0;
}

void luabox_register_funcs(lua_State *L, const char *name, const luaL_Reg *list)
{
    // An existing global must be a table; its functions of the same names are replaced. A new
    // table is duplicated because lua_setglobal pops one copy and luaL_setfuncs needs the other.
    if (lua_getglobal(L, name) == LUA_TNIL) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, name);
    }
    luaL_setfuncs(L, list, 0);
    lua_pop(L, 1);
}

int luabox_panic(lua_State *L)
{
    // lua_tostring gives null for an object such as a table, so the type is tested first. When
    // this function returns, Lua aborts the process.
    const char *msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
    LUE_LOG(LOG2_ERR, "PANIC: unprotected error in call to Lua API\n%s\n", msg);
    return 0;
}

int luabox_close_hook(lua_State *) { return 0; }

int luabox_dofile(const char *filename, ...)
{
    va_list ap;
    va_start(ap, filename);
    int rc = do_all(filename, nullptr, 0, ap);
    va_end(ap);
    return rc;
}

int luabox_dobuffer(const char *name, const char *buffer, size_t length, ...)
{
    va_list ap;
    va_start(ap, length);
    // do_all takes a null buffer as the order to load a file called name, so a null chunk is
    // refused here.
    int rc = buffer ? do_all(name, buffer, length, ap) : -1;
    va_end(ap);
    return rc;
}

void luabox_dump_stack(lua_State *L)
{
    int n = lua_gettop(L);
    printf("There is %d elements in stack: ", n);
    for (int i = 1; i <= n; i++) {
        // lua_tostring is kept to real strings because it changes a number on the stack into text
        // in place. The values 1, "a" and true, from the bottom up, print as 1 'a' true.
        switch (lua_type(L, i)) {
        case LUA_TNUMBER:
            printf("%g", double(lua_tonumber(L, i)));
            break;
        case LUA_TSTRING:
            printf("'%s'", lua_tostring(L, i));
            break;
        case LUA_TBOOLEAN:
            printf("%s", lua_toboolean(L, i) ? "true" : "false");
            break;
        default:
            printf("Element type is %s", luaL_typename(L, i));
            break;
        }
        printf(" ");
    }
    printf("\n");
}
