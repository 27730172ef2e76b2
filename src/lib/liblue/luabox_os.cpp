/*
 * Gives Lua scripts access to the platform: running commands, copying a file, clocks, finding and
 * killing processes, shutdown, network addresses and a deliberate crash. The two command functions
 * share luabox_push_run through small adapters of one signature. Lists of process ids are held by
 * a guard while the Lua tables are built, so an error on the way still frees them. Address queries
 * go through push_cached, which keeps answers in process-wide buffers.
 */
#include "liblue/luabox_os.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "libpal/env/log2_entry.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file5.h"
#include "libpal/os/os_mac.h"
#include "libpal/os/posix/os_adapter.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/os/posix/os_system.h"
#include "libsh/libsh_system.h"
#include "liblue/luabox_lib.h"

namespace {

#define LUE_LOG(level, ...) LOG2(level, "lue", __VA_ARGS__)

constexpr size_t k_cache_size = 32;
constexpr size_t k_cmdline_size = 4096;

// Answers kept from the first non-empty one on.
struct answer_caches {
    char min_mac[k_cache_size];
    char active_mac[k_cache_size];
    char active_ipv4[k_cache_size];
};

// Kept for the life of the process and shared by its states; an address that changes after the
// first answer is not noticed.
answer_caches g_caches;

// The unnamed parameter is the input, which this call does not take; it is there to match
// luabox_run_fn.
int run_system2(const char *text, const char *, char **out, char **err, size_t *out_len, size_t *err_len)
{
    return libsh_system2(text, out, err, out_len, err_len);
}

int run_system3(const char *text, const char *input, char **out, char **err, size_t *out_len, size_t *err_len)
{
    return libsh_system3(nullptr, text, input ? input : "", out, err, out_len, err_len);
}

// Without an argument the text is null: nothing runs and the status is -1.
int lua_system2(lua_State *L) { return luabox_push_run(L, run_system2, luaL_optstring(L, 1, nullptr), nullptr); }

int lua_system3(lua_State *L)
{
    const char *text = luaL_optstring(L, 1, "");
    return luabox_push_run(L, run_system3, text, luaL_optstring(L, 2, nullptr));
}

int lua_cpfile(lua_State *L)
{
    const char *source = luaL_checkstring(L, 1);
    const char *target = luaL_checkstring(L, 2);
    lua_pushboolean(L, os_file_copy(source, target) == 0);
    return 1;
}

int lua_mclock(lua_State *L)
{
    lua_pushinteger(L, lua_Integer(os_clock_ms()));
    return 1;
}

int lua_time_ms(lua_State *L)
{
    os_time t;
    os_time_get(&t);
    // Whole milliseconds, the remainder dropped: 5 s and 250999999 ns give 5250.
    lua_pushinteger(L, lua_Integer(t.sec * 1000 + t.nsec / 1000000));
    return 1;
}

int lua_get_pid_name(lua_State *L)
{
    auto pid = uint32_t(luaL_checkinteger(L, 1));
    char exe[OS_PID_EXE_SIZE];
    // On failure there is no result, which a script sees as nil when it assigns the call.
    if (os_pid_exe(pid, exe) != 0) return 0;
    lua_pushstring(L, exe);
    return 1;
}

void free_pids(void *pids) { uarr_free(static_cast<uarr *>(pids)); }

// The pids of the processes named by argument 1, held by a guard pushed on
// the stack (none when the process list cannot be read).
uarr *pids_of(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    // The guard is pushed before the query because the push can raise, and a list fetched earlier
    // would then have no owner. The returned pointer is only borrowed: the list is freed when the
    // calling C function ends.
    luabox_guard *g = luabox_push_guard(L, free_pids);
    g->block = os_pidof(name);
    return static_cast<uarr *>(g->block);
}

int lua_pidof(lua_State *L)
{
    uarr *pids = pids_of(L);
    // An unreadable process list gives an empty table, the same as no match.
    uint32_t n = pids ? pids->count : 0;
    lua_createtable(L, int(n), 0);
    for (uint32_t i = 0; i < n; i++) {
        lua_pushinteger(L, pids->data[i]);
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
    return 1;
}

int lua_pidof2(lua_State *L)
{
    uarr *pids = pids_of(L);
    uint32_t n = pids ? pids->count : 0;
    lua_createtable(L, int(n), 0);
    for (uint32_t i = 0; i < n; i++) {
        char cmdline[k_cmdline_size];
        // A process can end between the two queries; its entry then stays, with an empty command
        // line.
        if (os_pid_cmdline(pids->data[i], cmdline, sizeof cmdline) != 0) cmdline[0] = '\0';
        lua_createtable(L, 2, 0);
        lua_pushinteger(L, pids->data[i]);
        lua_rawseti(L, -2, 1);
        lua_pushstring(L, cmdline);
        lua_rawseti(L, -2, 2);
        // Each element is a pair, {pid, command line}; this stores the pair in the outer table at
        // i + 1 and pops it.
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
    return 1;
}

void kill_one(lua_Integer pid)
{
    // A failure is only logged; the script gets no result either way.
    if (!os_pid_kill(uint32_t(pid))) LUE_LOG(LOG2_ERR | LOG2_ERRNO, "kill pid=%u error: ", unsigned(pid));
}

// One pid, or each integer element of an array (others are passed over).
int lua_pid_kill(lua_State *L)
{
    if (!lua_istable(L, 1)) {
        kill_one(luaL_checkinteger(L, 1));
        return 0;
    }
    lua_Unsigned n = lua_rawlen(L, 1);
    for (lua_Unsigned i = 1; i <= n; i++) {
        lua_rawgeti(L, 1, lua_Integer(i));
        int is_int = 0;
        // Only real numbers count inside a table, so "12" is passed over there, although the
        // single-argument form above accepts it. 12.0 converts to 12, and 1.5 is skipped.
        lua_Integer pid = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &is_int) : 0;
        lua_pop(L, 1);
        if (is_int) kill_one(pid);
    }
    return 0;
}

struct shutdown_cmd {
    const char *option;
    int type;  // of os_shutdown
};

// Both "-h" and "-s" select type 0. Any other text than these four is logged and does nothing.
constexpr shutdown_cmd k_shutdown_cmds[] = {{"-h", 0}, {"-s", 0}, {"-p", 1}, {"-r", 2}};

int lua_shutdown(lua_State *L)
{
    const char *cmd = luaL_checkstring(L, 1);
    for (const shutdown_cmd &row : k_shutdown_cmds)
        if (strcmp(cmd, row.option) == 0) {
            os_shutdown(row.type);
            return 0;
        }
    LUE_LOG(LOG2_ERR, "invalid cmd=[%s]", cmd);
    return 0;
}

// The cache's answer; else asks, keeps a non-empty answer and returns it.
int push_cached(lua_State *L, char *cache, int (*ask)(char *buf, size_t size))
{
    // The query writes straight into the cache, so a failed one may leave part of an answer;
    // clearing the first byte makes the next call ask again and this one push "".
    if (!cache[0] && ask(cache, k_cache_size) != 0) cache[0] = '\0';
    lua_pushstring(L, cache);
    return 1;
}

int ask_active_ipv4(char *buf, size_t size) { return os_adapter_get_active_ip(buf, size); }

int format_mac(char *buf, size_t size, uint64_t mac)
{
    if (mac == 0) return -1;
    // Twelve lower-case hex digits with leading zeros: 0x1a2b3c becomes "0000001a2b3c". Zero
    // counts as no address and is reported as a failure, so it is not cached.
    snprintf(buf, size, "%012llx", static_cast<unsigned long long>(mac));
    return 0;
}

int ask_active_mac(char *buf, size_t size) { return format_mac(buf, size, os_mac_u64()); }

int ask_min_mac(char *buf, size_t size) { return format_mac(buf, size, os_mac_u64_min()); }

int lua_get_active_ipv4(lua_State *L) { return push_cached(L, g_caches.active_ipv4, ask_active_ipv4); }

int lua_get_active_mac(lua_State *L) { return push_cached(L, g_caches.active_mac, ask_active_mac); }

int lua_get_min_mac(lua_State *L) { return push_cached(L, g_caches.min_mac, ask_min_mac); }

// Ends the process as the crash handler ends it after a crash signal.
[[noreturn]] int lu_painc_app(lua_State *)
{
    LUE_LOG(LOG2_ERR, "Invalid memory painc now!!!");
    sig_panic_handler(SIGSEGV);
    // With a dump directory the handler leaves the core file to the kernel.
    signal(SIGSEGV, SIG_DFL);
    // With the default action restored, the signal ends the process here. _exit is reached only if
    // raise returns, for instance while the signal is blocked, and keeps the function from
    // returning to Lua.
    raise(SIGSEGV);
    _exit(OS_EXIT_CRASH);
}

}  // namespace

extern const luaL_Reg luabox_os_funcs[] = {
    {"system2", lua_system2},
    {"system3", lua_system3},
    {"cpfile", lua_cpfile},
    {"mclock", lua_mclock},
    {"time_ms", lua_time_ms},
    {"get_pid_name", lua_get_pid_name},
    {"pidof", lua_pidof},
    {"pidof2", lua_pidof2},
    {"kill", lua_pid_kill},
    {"shutdown", lua_shutdown},
    {"get_active_ipv4", lua_get_active_ipv4},
    {"get_active_mac", lua_get_active_mac},
    {"get_min_mac", lua_get_min_mac},
    {"painc", lu_painc_app},
    {nullptr, nullptr},
};
