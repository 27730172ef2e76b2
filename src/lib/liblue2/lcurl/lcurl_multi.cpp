// Multi and share objects of the URL binding.
//
// A multi object keeps the easy objects added to it (a table by handle), so
// they live while they are in it; closing or collecting it takes them out.
#include <strings.h>

#include <cstring>

#include "liblue2/lcurl/lcurl_imp.h"
#include "liblue2/lue2_class.h"

// A full userdata block, so its address is fixed. That address is handed to libcurl as the context
// of both callbacks, and must stay valid for as long as h is open.
struct lcurl_multi {
    CURLM *h;  // none once closed
    bool safe;
    // libcurl reports transfers by bare handle. This table leads from the handle back to the Lua
    // object, in callbacks and in info_read.
    int easies;  // registry reference: light userdata of the handle -> easy object
    lcurl_cb timer;
    lcurl_cb socket;
};

namespace {

// Options of multi and share objects by name (as in setopt{name = v} and
// setopt_name) and number.
enum opt_kind { KIND_LONG, KIND_OFF_T, KIND_TIMER, KIND_SOCKET };
// The kind decides how a Lua value is converted, or whether a callback is installed in place of a
// value.
struct opt_row {
    const char *name;
    int id;
    opt_kind kind;
};

constexpr opt_row k_multi_opts[] = {
    {"maxconnects", CURLMOPT_MAXCONNECTS, KIND_LONG},
    {"pipelining", CURLMOPT_PIPELINING, KIND_LONG},
    {"max_host_connections", CURLMOPT_MAX_HOST_CONNECTIONS, KIND_LONG},
    {"max_total_connections", CURLMOPT_MAX_TOTAL_CONNECTIONS, KIND_LONG},
    {"max_pipeline_length", CURLMOPT_MAX_PIPELINE_LENGTH, KIND_LONG},
    {"content_length_penalty_size", CURLMOPT_CONTENT_LENGTH_PENALTY_SIZE, KIND_OFF_T},
    {"chunk_length_penalty_size", CURLMOPT_CHUNK_LENGTH_PENALTY_SIZE, KIND_OFF_T},
    {"max_concurrent_streams", CURLMOPT_MAX_CONCURRENT_STREAMS, KIND_LONG},
    {"timerfunction", CURLMOPT_TIMERFUNCTION, KIND_TIMER},
    {"socketfunction", CURLMOPT_SOCKETFUNCTION, KIND_SOCKET},
};

// The kind is not read for these rows, as set_share_option passes each value as a long.
constexpr opt_row k_share_opts[] = {
    {"share", CURLSHOPT_SHARE, KIND_LONG},
    {"unshare", CURLSHOPT_UNSHARE, KIND_LONG},
};

// Finds an option by number, or by name in either case with or without the prefix:
// "OPT_MULTI_MAXCONNECTS" and "maxconnects" reach the same row. Null means unknown, and the
// setters turn that into a libcurl error code. A key that is neither number nor string raises a
// Lua error.
template <size_t N>
const opt_row *row_of(lua_State *L, int i, const opt_row (&rows)[N], const char *prefix)
{
    // The type is tested exactly, so a string of digits is looked up as a name. A number must not
    // reach luaL_checkstring, which would turn the stack slot itself into a string.
    if (lua_type(L, i) == LUA_TNUMBER) {
        lua_Integer id = lua_tointeger(L, i);
        for (const opt_row &r : rows)
            if (r.id == id) return &r;
        return nullptr;
    }
    const char *name = luaL_checkstring(L, i);
    size_t plen = strlen(prefix);
    if (strncasecmp(name, prefix, plen) == 0) name += plen;
    for (const opt_row &r : rows)
        if (strcasecmp(r.name, name) == 0) return &r;
    return nullptr;
}

// Null for a value of another type, and closed objects pass. Closing and printing need that, as
// neither may raise on a closed object.
lcurl_multi *tomulti(lua_State *L, int i) { return static_cast<lcurl_multi *>(luaL_testudata(L, i, LCURL_MULTI_MT)); }

// Methods that use m->h start here, so past this call the handle is known to be open.
lcurl_multi *check_multi(lua_State *L, int i)
{
    auto *m = static_cast<lcurl_multi *>(luaL_checkudata(L, i, LCURL_MULTI_MT));
    if (!m->h) luaL_argerror(L, i, "attempt to use closed curl multi object");
    return m;
}

// Pushes the easy object of a handle, or nil.
void push_easy(lua_State *L, lcurl_multi *m, CURL *h)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
    lua_rawgetp(L, -1, h);
    // Takes the table out from under the result, so that just one value is added to the stack.
    lua_remove(L, -2);
}

// On success the top nret stack values become the results. On failure they are passed over and
// lcurl_fail decides the outcome from the object's safe flag.
int multi_result(lua_State *L, lcurl_multi *m, CURLMcode rc, int nret)
{
    if (rc != CURLM_OK) return lcurl_fail(L, m->safe, LCURL_ERROR_MULTI, rc);
    return nret;
}

// Multi callbacks: timer(ctx?, ms) and socket(ctx?, easy, fd, action).
struct multi_call {
    lcurl_multi *m;
    const lcurl_cb *cb;
    long ms;
    CURL *easy;
    curl_socket_t fd;
    int action;
};

int run_timer(lua_State *L)
{
    auto *call = static_cast<multi_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    lua_pushinteger(L, call->ms);
    // n counts the function as well as the context. With no context n is 1, which matches the
    // single argument ms; with one it is 2, for the context and ms.
    lua_call(L, n, 0);
    return 0;
}

int run_socket(lua_State *L)
{
    auto *call = static_cast<multi_call *>(lua_touserdata(L, 1));
    int n = lcurl_cb_push(L, call->cb);
    push_easy(L, call->m, call->easy);
    lua_pushinteger(L, call->fd);
    lua_pushinteger(L, call->action);
    // Three arguments follow, and n already counts the function: 3 arguments without a context (n
    // = 1), 4 with one (n = 2).
    lua_call(L, n + 2, 0);
    return 0;
}

// libcurl's frames are on the C stack here, so a Lua error must not jump past them.
// lcurl_protected turns it into false, and libcurl is told of the failure by -1.
int timer_cb(CURLM *, long ms, void *ud)
{
    auto *m = static_cast<lcurl_multi *>(ud);
    multi_call call = {m, &m->timer, ms, nullptr, CURL_SOCKET_BAD, 0};
    return lcurl_protected(run_timer, &call) ? 0 : -1;
}

int socket_cb(CURL *easy, curl_socket_t fd, int action, void *ud, void *)
{
    auto *m = static_cast<lcurl_multi *>(ud);
    multi_call call = {m, &m->socket, 0, easy, fd, action};
    return lcurl_protected(run_socket, &call) ? 0 : -1;
}

// libcurl's refusals come back as a code, while a value of the wrong Lua type raises from the
// luaL_check calls.
CURLMcode set_multi_option(lua_State *L, lcurl_multi *m, const opt_row *row, int i)
{
    if (!row) return CURLM_UNKNOWN_OPTION;
    auto id = static_cast<CURLMoption>(row->id);
    switch (row->kind) {
    case KIND_LONG:
        // Booleans count as 1 and 0. The cast is required: curl_multi_setopt is variadic and reads
        // back exactly a long, so an argument of another width would be misread.
        return curl_multi_setopt(m->h, id, static_cast<long>(lua_isboolean(L, i) ? lua_toboolean(L, i)
                                                                                  : luaL_checkinteger(L, i)));
    case KIND_OFF_T:
        return curl_multi_setopt(m->h, id, static_cast<curl_off_t>(luaL_checkinteger(L, i)));
    default: {
        bool timer = row->kind == KIND_TIMER;
        lcurl_cb *cb = timer ? &m->timer : &m->socket;
        // The Lua side is stored first, because its fn then tells whether a function was given. If
        // so the C callback is installed, otherwise null switches it off.
        lcurl_cb_set(L, cb, i, timer ? "timer" : "socket");
        bool on = cb->fn != LUA_NOREF;
        CURLMcode rc = curl_multi_setopt(m->h, id, on ? (timer ? reinterpret_cast<void *>(timer_cb)
                                                              : reinterpret_cast<void *>(socket_cb))
                                                      : nullptr);
        // The context goes with the function: m while a callback is set, null once it is cleared.
        if (rc == CURLM_OK)
            rc = curl_multi_setopt(m->h, timer ? CURLMOPT_TIMERDATA : CURLMOPT_SOCKETDATA, on ? m : nullptr);
        return rc;
    }
    }
}

// Handles one pair of an options table, with the key at -2 and the value on top. The value is
// passed by absolute index, so it stays right if something is pushed meanwhile.
int multi_set_from_table(lua_State *L, int obj)
{
    lcurl_multi *m = tomulti(L, obj);
    CURLMcode rc = set_multi_option(L, m, row_of(L, -2, k_multi_opts, "OPT_MULTI_"), lua_gettop(L));
    if (rc != CURLM_OK) lcurl_fail(L, false, LCURL_ERROR_MULTI, rc);
    return 0;
}

int multi_setopt(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    if (lua_type(L, 2) == LUA_TTABLE) {
        lcurl_setopt_table(L, 1, 2, multi_set_from_table);
        lua_settop(L, 1);
        return 1;
    }
    CURLMcode rc = set_multi_option(L, m, row_of(L, 2, k_multi_opts, "OPT_MULTI_"), 3);
    // Leaves only the object itself, which is the result, so calls can be chained.
    lua_settop(L, 1);
    return multi_result(L, m, rc, 1);
}

// Body of the setopt_NAME closures made by multi_index. The upvalue is the row's index in
// k_multi_opts, so the value is argument 2 rather than 3.
int multi_setopt_named(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    const opt_row *row = &k_multi_opts[lua_tointeger(L, lua_upvalueindex(1))];
    CURLMcode rc = set_multi_option(L, m, row, 2);
    lua_settop(L, 1);
    return multi_result(L, m, rc, 1);
}

int multi_add_handle(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    lcurl_easy *e = lcurl_check_easy(L, 2);
    CURL *h = lcurl_easy_handle(e);
    luaL_argcheck(L, h, 2, "attempt to use closed curl easy object");
    // An easy object belongs to one multi at a time; being in this one or in another is refused
    // before libcurl is asked.
    if (lcurl_easy_multi(e)) return multi_result(L, m, CURLM_ADDED_ALREADY, 1);
    lcurl_call call;
    // Encloses a libcurl call that may run the Lua callbacks. An error caught in one of them comes
    // out of lcurl_leave as a value on the stack, and is raised only after libcurl has returned.
    lcurl_enter(L, &call);
    CURLMcode rc = curl_multi_add_handle(m->h, h);
    // The table entry and the easy object's back pointer are set together, and before lcurl_leave.
    // Raising first would leave a handle inside libcurl that this object knows nothing about.
    if (rc == CURLM_OK) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
        lua_pushvalue(L, 2);
        lua_rawsetp(L, -2, h);
        lua_pop(L, 1);
        lcurl_easy_set_multi(e, m);
    }
    if (lcurl_leave(L, &call)) return lua_error(L);
    lua_settop(L, 1);
    return multi_result(L, m, rc, 1);
}

int multi_remove_handle(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    lcurl_easy *e = lcurl_check_easy(L, 2);
    // An easy object that is not in this multi is left alone, and the call still returns the multi
    // object.
    if (lcurl_easy_multi(e) == m) {
        lcurl_call call;
        lcurl_enter(L, &call);
        lcurl_multi_remove(L, m, e);
        if (lcurl_leave(L, &call)) return lua_error(L);
    }
    lua_settop(L, 1);
    return 1;
}

// The result is the number of transfers still running. A transfer that failed does not show here,
// only in info_read.
int multi_perform(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    int running = 0;
    lcurl_call call;
    lcurl_enter(L, &call);
    CURLMcode rc = curl_multi_perform(m->h, &running);
    if (lcurl_leave(L, &call)) return lua_error(L);
    lua_pushinteger(L, running);
    return multi_result(L, m, rc, 1);
}

int multi_socket_action(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    // Without arguments this tells libcurl that its timeout has expired, which is the call to make
    // when the time given to the timer callback has passed.
    auto fd = static_cast<curl_socket_t>(luaL_optinteger(L, 2, CURL_SOCKET_TIMEOUT));
    int mask = static_cast<int>(luaL_optinteger(L, 3, 0));
    int running = 0;
    lcurl_call call;
    lcurl_enter(L, &call);
    CURLMcode rc = curl_multi_socket_action(m->h, fd, mask, &running);
    if (lcurl_leave(L, &call)) return lua_error(L);
    lua_pushinteger(L, running);
    return multi_result(L, m, rc, 1);
}

// info_read([remove]): 0 when nothing is done; else the easy object and
// true, or the easy object, nil and its error object.
int multi_info_read(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    bool remove = lua_toboolean(L, 2);
    int left = 0;
    for (CURLMsg *msg; (msg = curl_multi_info_read(m->h, &left));) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Both values are copied out now, because libcurl does not keep the message valid once the
        // handle is removed.
        CURL *h = msg->easy_handle;
        CURLcode result = msg->data.result;
        push_easy(L, m, h);
        int e_idx = lua_gettop(L);
        if (remove) {
            // The lookup may have given nil, in which case there is nothing to remove. Otherwise
            // the stack keeps the object alive after its table entry goes.
            if (auto *e = static_cast<lcurl_easy *>(luaL_testudata(L, e_idx, LCURL_EASY_MT))) {
                lcurl_call call;
                lcurl_enter(L, &call);
                lcurl_multi_remove(L, m, e);
                if (lcurl_leave(L, &call)) return lua_error(L);
            }
        }
        if (result == CURLE_OK) {
            lua_pushboolean(L, 1);
            return 2;
        }
        lua_pushnil(L);
        lcurl_push_error(L, LCURL_ERROR_EASY, result);
        return 3;
    }
    lua_pushinteger(L, 0);
    return 1;
}

int multi_wait(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    // With no argument libcurl's own timeout is used: 250 waits up to 250 ms and 0 returns at
    // once. If it stays at -1, meaning no timer is set, the wait is up to 1000 ms.
    long dflt = -1;
    if (lua_isnoneornil(L, 2)) curl_multi_timeout(m->h, &dflt);
    int ms = static_cast<int>(luaL_optinteger(L, 2, dflt < 0 ? 1000 : dflt));
    int n = 0;
    CURLMcode rc = curl_multi_wait(m->h, nullptr, 0, ms, &n);
    lua_pushinteger(L, n);
    return multi_result(L, m, rc, 1);
}

int multi_timeout(lua_State *L)
{
    lcurl_multi *m = check_multi(L, 1);
    // -1 reaches the script when libcurl has no timer set.
    long ms = -1;
    CURLMcode rc = curl_multi_timeout(m->h, &ms);
    lua_pushinteger(L, ms);
    return multi_result(L, m, rc, 1);
}

// Serves close, __gc and __close. A null h ends it early, so a second run, or one on an object
// whose setup did not finish, does nothing.
int multi_close(lua_State *L)
{
    lcurl_multi *m = tomulti(L, 1);
    if (!m || !m->h) return 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
    int t = lua_gettop(L);
    lcurl_call call;
    lcurl_enter(L, &call);
    // Entries are not cleared one by one, as the whole table is released below. libcurl wants the
    // easy handles out before the multi handle is cleaned up.
    for (lua_pushnil(L); lua_next(L, t); lua_pop(L, 1))
        if (auto *e = static_cast<lcurl_easy *>(luaL_testudata(L, -1, LCURL_EASY_MT))) {
            curl_multi_remove_handle(m->h, lcurl_easy_handle(e));
            lcurl_easy_set_multi(e, nullptr);
        }
    curl_multi_cleanup(m->h);
    m->h = nullptr;
    if (lcurl_leave(L, &call)) lua_pop(L, 1);  // callback errors at close are dropped
    lua_settop(L, 1);
    // Removal and cleanup can still run callbacks, which use this table and the stored functions,
    // so the references are released only after both.
    luaL_unref(L, LUA_REGISTRYINDEX, m->easies);
    m->easies = LUA_NOREF;
    lcurl_cb_clear(L, &m->timer);
    lcurl_cb_clear(L, &m->socket);
    return 0;
}

int multi_tostring(lua_State *L)
{
    lcurl_multi *m = tomulti(L, 1);
    if (m && m->h)
        lua_pushfstring(L, "Lua-cURL multi (%p)", static_cast<void *>(m));
    else
        lua_pushliteral(L, "Lua-cURL multi (closed)");
    return 1;
}

constexpr luaL_Reg k_multi_methods[] = {
    {"add_handle", multi_add_handle},
    {"remove_handle", multi_remove_handle},
    {"perform", multi_perform},
    {"socket_action", multi_socket_action},
    {"info_read", multi_info_read},
    {"setopt", multi_setopt},
    {"wait", multi_wait},
    {"timeout", multi_timeout},
    {"close", multi_close},
    {"__gc", multi_close},
    {"__close", multi_close},
    {"__tostring", multi_tostring},
    {nullptr, nullptr},
};

// Share objects -------------------------------------------------------------

struct lcurl_share {
    // share_free casts this member's address back to the whole object, which is right only while
    // it sits at offset 0.
    lcurl_attach att;  // first
    CURLSH *h;  // none once freed
    bool safe;
};

// Reached through the pointer stored in att, so the lcurl_attach code decides when it runs. The
// null h then stops share_close from going further.
void share_free(lcurl_attach *a)
{
    auto *s = reinterpret_cast<lcurl_share *>(a);
    curl_share_cleanup(s->h);
    s->h = nullptr;
}

lcurl_share *check_share_open(lua_State *L, int i)
{
    auto *s = static_cast<lcurl_share *>(luaL_checkudata(L, i, LCURL_SHARE_MT));
    // Either sign counts as closed: the handle is gone, or the attach record is marked dead.
    if (!s->h || s->att.dead) luaL_argerror(L, i, "attempt to use closed curl share object");
    return s;
}

// Takes integers only; a boolean raises here, unlike in the multi options. The cast gives the
// variadic call the long it reads.
CURLSHcode set_share_option(lua_State *L, lcurl_share *s, const opt_row *row, int i)
{
    if (!row) return CURLSHE_BAD_OPTION;
    return curl_share_setopt(s->h, static_cast<CURLSHoption>(row->id), static_cast<long>(luaL_checkinteger(L, i)));
}

int share_set_from_table(lua_State *L, int obj)
{
    // No type check is needed, since both callers pass an object they have just created or
    // checked.
    auto *s = static_cast<lcurl_share *>(lua_touserdata(L, obj));
    CURLSHcode rc = set_share_option(L, s, row_of(L, -2, k_share_opts, "OPT_SHARE_"), lua_gettop(L));
    if (rc != CURLSHE_OK) lcurl_fail(L, false, LCURL_ERROR_SHARE, rc);
    return 0;
}

int share_setopt(lua_State *L)
{
    lcurl_share *s = check_share_open(L, 1);
    if (lua_type(L, 2) == LUA_TTABLE) {
        lcurl_setopt_table(L, 1, 2, share_set_from_table);
        lua_settop(L, 1);
        return 1;
    }
    CURLSHcode rc = set_share_option(L, s, row_of(L, 2, k_share_opts, "OPT_SHARE_"), 3);
    lua_settop(L, 1);
    if (rc != CURLSHE_OK) return lcurl_fail(L, s->safe, LCURL_ERROR_SHARE, rc);
    return 1;
}

// Frees nothing itself. While h is still set, a later __gc after an explicit close calls
// lcurl_attach_close again.
int share_close(lua_State *L)
{
    auto *s = static_cast<lcurl_share *>(luaL_testudata(L, 1, LCURL_SHARE_MT));
    if (s && s->h) lcurl_attach_close(&s->att);
    return 0;
}

constexpr luaL_Reg k_share_methods[] = {
    {"setopt", share_setopt},
    {"close", share_close},
    {"__gc", share_close},
    {"__close", share_close},
    {nullptr, nullptr},
};

// __index of multi objects: the methods, then setopt_NAME for the options.
int multi_index(lua_State *L)
{
    // Looks up a copy, since lua_rawget replaces the key and the original is needed below. Methods
    // win over options, and other keys that are not strings give nil.
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL || lua_type(L, 2) != LUA_TSTRING) return 1;
    const char *key = lua_tostring(L, 2);
    if (strncmp(key, "setopt_", 7) != 0) return 1;
    lua_pushstring(L, key + 7);
    const opt_row *row = row_of(L, -1, k_multi_opts, "");
    if (!row) return 1;
    // The closure keeps the row's position, so setopt_pipelining carries 1. A new closure is made
    // at each lookup.
    lua_pushinteger(L, row - k_multi_opts);
    lua_pushcclosure(L, multi_setopt_named, 1);
    return 1;
}

}  // namespace

// Expects e to be in m and m to be open. The caller must hold e elsewhere, as the table entry
// cleared here may be its last reference. libcurl goes first, so a socket callback run by the
// removal still finds the object by its handle.
void lcurl_multi_remove(lua_State *L, lcurl_multi *m, lcurl_easy *e)
{
    CURL *h = lcurl_easy_handle(e);
    curl_multi_remove_handle(m->h, h);
    lcurl_easy_set_multi(e, nullptr);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m->easies);
    lua_pushnil(L);
    lua_rawsetp(L, -2, h);
    lua_pop(L, 1);
}

int lcurl_multi_new(lua_State *L)
{
    bool safe = lcurl_safe_of(L);
    auto *m = static_cast<lcurl_multi *>(lua_newuserdatauv(L, sizeof(lcurl_multi), 0));
    *m = {nullptr, safe, LUA_NOREF, {LUA_NOREF, LUA_NOREF}, {LUA_NOREF, LUA_NOREF}};
    // From here the collector may call multi_close, for instance if a later allocation fails. The
    // fields are already set, and the null h makes that call harmless.
    luaL_setmetatable(L, LCURL_MULTI_MT);
    lua_newtable(L);
    m->easies = luaL_ref(L, LUA_REGISTRYINDEX);
    m->h = curl_multi_init();
    if (!m->h) return lcurl_fail(L, safe, LCURL_ERROR_MULTI, CURLM_OUT_OF_MEMORY);
    if (lua_type(L, 1) == LUA_TTABLE) lcurl_setopt_table(L, lua_gettop(L), 1, multi_set_from_table);
    return 1;
}

int lcurl_share_new(lua_State *L)
{
    bool safe = lcurl_safe_of(L);
    auto *s = static_cast<lcurl_share *>(lua_newuserdatauv(L, sizeof(lcurl_share), 0));
    *s = {{0, false, share_free}, nullptr, safe};
    // As with multi objects, the fields come before the metatable, so share_close finds a null h
    // if setup stops early.
    luaL_setmetatable(L, LCURL_SHARE_MT);
    s->h = curl_share_init();
    if (!s->h) return lcurl_fail(L, safe, LCURL_ERROR_SHARE, CURLSHE_NOMEM);
    if (lua_type(L, 1) == LUA_TTABLE) lcurl_setopt_table(L, lua_gettop(L), 1, share_set_from_table);
    return 1;
}

// Gives the caller the attach record together with the handle, because the handle's lifetime is
// managed through that record.
CURLSH *lcurl_check_share(lua_State *L, int i, lcurl_attach **a)
{
    lcurl_share *s = check_share_open(L, i);
    *a = &s->att;
    return s->h;
}

void lcurl_multi_open(lua_State *L)
{
    // False when the metatable already exists, and then it is left as it is. It is on the stack
    // either way, hence the pop after the block.
    if (luaL_newmetatable(L, LCURL_MULTI_MT)) {
        luaL_newlib(L, k_multi_methods);
        // The method table becomes upvalue 1 of multi_index, which searches it before the option
        // names.
        lua_pushcclosure(L, multi_index, 1);
        lua_setfield(L, -2, "__index");
        // The metatable itself gets the functions too, because Lua looks for __gc, __close and
        // __tostring there and not through __index.
        luaL_setfuncs(L, k_multi_methods, 0);
    }
    lua_pop(L, 1);
    lue2_new_class(L, LCURL_SHARE_MT, k_share_methods);
}
