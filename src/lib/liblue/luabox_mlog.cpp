/*
 * Implements two function tables for Lua scripts. The logging functions take a level word, a tag
 * and a traceback text, have luabox_src_pos_parse turn the traceback into a file, line and
 * function, and pass all of it to the program's log. The meter functions give scripts a light
 * userdata and keep each open meter as a key of a table in the registry. Opening adds the key,
 * showing and closing first look it up, and the table's finalizer closes whatever is left when the
 * state ends.
 */
#include "liblue/luabox_mlog.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "liblog/log_conf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/utils/speed.h"
#include "liblue/luabox_lib.h"

namespace {

// mlog -----------------------------------------------------------------------

int mlog_set_level(lua_State *L)
{
    int is_int = 0;
    lua_Integer level = lua_tointegerx(L, 1, &is_int);
    // An argument without an integer form, or none at all, sets level 0; the string "3" sets 3.
    log2_set_level(nullptr, is_int ? int(level) : 0);
    return 0;
}

// Always the program's own log, also when it was configured before.
int mlog_init_conf(lua_State *L)
{
    log2_conf_ctx(nullptr, "ini_str", luaL_checkstring(L, 1), nullptr);
    return 0;
}

// Level word, tag and position of arguments 1 to 3.
struct log_call {
    int word;
    const char *tag;
    luabox_src_pos pos;
};

// Raises a Lua error on a wrong argument. The tag points into the string at stack index 2, so it
// is valid only during the calling function.
void get_log_call(lua_State *L, log_call *call, const char *func)
{
    call->word = int(luaL_checkinteger(L, 1));
    call->tag = luaL_checkstring(L, 2);
    size_t len;
    const char *traceback = luaL_checklstring(L, 3, &len);
    luabox_src_pos_parse(&call->pos, traceback, len, func);
}

int mlog_trace(lua_State *L)
{
    log_call call;
    get_log_call(L, &call, "__lua__");
    const char *msg = luaL_checkstring(L, 4);
    log2_puts(nullptr, call.word, call.tag, call.pos.file, call.pos.line, call.pos.func, msg);
    return 0;
}

int mlog_hexdump(lua_State *L)
{
    log_call call;
    get_log_call(L, &call, "_");
    size_t len;
    const char *data = luaL_checklstring(L, 4, &len);
    const char *msg = luaL_checkstring(L, 5);
    // The log call takes an int count, so longer data is cut at INT_MAX bytes.
    int n = len > size_t(INT_MAX) ? INT_MAX : int(len);
    log2_puts_hex(nullptr, call.word, call.tag, call.pos.file, call.pos.line, call.pos.func, data, n, msg);
    return 0;
}

// speed ----------------------------------------------------------------------

// Registry key of the state's set of open meters (light userdata -> true).
constexpr char k_meters[] = "luabox.speed_meters";

struct mode_row {
    const char *name;
    uint32_t mode;
};

constexpr mode_row k_modes[] = {
    {"read_file_mode", read_file_mode},
    {"item_inc_mode", item_inc_mode},
    {"watch_var_mode", watch_var_mode},
    {"dl_file_mode", dl_file_mode},
};

// Closes the meters a state left open, when the set is collected.
int meters_gc(lua_State *L)
{
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        // Popping the value leaves the key on top: it is the meter to close, and lua_next needs it
        // to go on.
        lua_pop(L, 1);
        speed_close(static_cast<speed_meter *>(lua_touserdata(L, -1)));
    }
    return 0;
}

// Pushes the state's set of open meters.
void push_meters(lua_State *L)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, k_meters) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, meters_gc);
    // __gc has to be in the metatable before lua_setmetatable, since Lua marks an object for
    // finalization only at that moment.
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    // One reference stays for the caller; the one in the registry keeps the set alive until the
    // state closes.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, k_meters);
}

// The recorded meter at idx, or none.
speed_meter *to_meter(lua_State *L, int idx)
{
    if (!lua_islightuserdata(L, idx)) return nullptr;
    push_meters(L);
    lua_pushvalue(L, idx);
    // The pointer serves only as a lookup key and is not followed, so a foreign or already closed
    // handle just yields none. idx has to be absolute because of the pushes above.
    bool known = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 2);
    return known ? static_cast<speed_meter *>(lua_touserdata(L, idx)) : nullptr;
}

// An integer value, else 0.
uint64_t count_of(lua_State *L, int idx)
{
    int is_int = 0;
    lua_Integer n = lua_tointegerx(L, idx, &is_int);
    // Callers let any number through, but 1.5 has no integer form and counts as 0, while "7"
    // counts as 7.
    return is_int ? uint64_t(n) : 0;
}

int fail(lua_State *L, const char *msg)
{
    lua_pushnil(L);
    lua_pushstring(L, msg);
    return 2;
}

void free_meter(void *m) { speed_close(static_cast<speed_meter *>(m)); }

int speed_open_l(lua_State *L)
{
    if (!lua_isstring(L, 1)) return fail(L, "open(invalid mode)!");
    if (!lua_isnumber(L, 2)) return fail(L, "open(invalid count)!");
    const char *name = lua_tostring(L, 1);
    const mode_row *row = nullptr;
    for (const mode_row &r : k_modes)
        if (strcmp(name, r.name) == 0) row = &r;
    if (!row) return fail(L, "open(invalid mode)!");
    // The set and the guard come before the meter because creating them can raise. Should
    // recording the meter raise, the guard closes it.
    push_meters(L);
    luabox_guard *g = luabox_push_guard(L, free_meter);
    speed_param param{row->mode, 0, count_of(L, 2), nullptr};
    g->block = speed_open(&param);
    if (!g->block) return fail(L, "open(out of memory)!");
    lua_pushlightuserdata(L, g->block);
    lua_pushboolean(L, 1);
    // The set lies at -4, beneath the guard, the pointer and true.
    lua_rawset(L, -4);
    lua_pushlightuserdata(L, g->block);
    g->block = nullptr;  // the set holds it now
    return 1;
}

int speed_show_l(lua_State *L)
{
    if (!lua_isuserdata(L, 1)) return fail(L, "show(invalid handle)!");
    if (!lua_isnumber(L, 2)) return fail(L, "show(invalid count)!");
    speed_meter *m = to_meter(L, 1);
    if (!m) return fail(L, "show(invalid handle)!");
    speed_show(m, count_of(L, 2));
    lua_pushvalue(L, 2);
    return 1;
}

int speed_close_l(lua_State *L)
{
    speed_meter *m = lua_isuserdata(L, 1) ? to_meter(L, 1) : nullptr;
    if (!m) return fail(L, "close(invalid handle)!");
    push_meters(L);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    // Removed from the set before it is closed, so the finalizer cannot close it again and the
    // handle returned below is no longer accepted.
    lua_rawset(L, -3);
    lua_pop(L, 1);
    speed_close(m);
    lua_pushvalue(L, 1);
    return 1;
}

}  // namespace

void luabox_src_pos_parse(luabox_src_pos *pos, const char *traceback, size_t len, const char *func)
{
    pos->file[0] = '\0';
    pos->line = 0;
    str_safecopy(pos->func, sizeof pos->func, func);
    // the fourth piece between new lines
    const char *piece = traceback, *end = traceback + len;
    for (int i = 0; i < 3; i++) {
        auto *nl = static_cast<const char *>(memchr(piece, '\n', size_t(end - piece)));
        // With fewer than four lines the defaults set above remain.
        if (!nl) return;
        piece = nl + 1;
    }
    auto *nl = static_cast<const char *>(memchr(piece, '\n', size_t(end - piece)));
    size_t n = size_t((nl ? nl : end) - piece);
    // A copy, since the colons are overwritten with terminators and the traceback is the caller's;
    // a longer line is cut to 4095 bytes.
    char text[sizeof pos->file];
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, piece, n);
    text[n] = '\0';
    str_trim(text);
    char *colon = strrchr(text, ':');
    if (!colon) return;
    *colon = '\0';
    if (char *quote = strchr(colon + 1, '\'')) str_safecopy(pos->func, sizeof pos->func, str_strip_ends(quote));
    if ((colon = strrchr(text, ':'))) {
        *colon = '\0';
        pos->line = int(strtol(colon + 1, nullptr, 10));
    }
    str_safecopy(pos->file, sizeof pos->file, text);
}

extern const luaL_Reg luabox_mlog_funcs[] = {
    {"trace", mlog_trace},
    {"hexdump", mlog_hexdump},
    {"init_conf", mlog_init_conf},
    {"set_level", mlog_set_level},
    {nullptr, nullptr},
};

extern const luaL_Reg luabox_speed_funcs[] = {
    {"open", speed_open_l},
    {"close", speed_close_l},
    {"show", speed_show_l},
    {nullptr, nullptr},
};
