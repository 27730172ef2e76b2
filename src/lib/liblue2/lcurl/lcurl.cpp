/*
 * Builds the Lua module table over libcurl and holds the helpers for its handles: error objects,
 * callback references, string lists and options given as a table. Opening fills in classes,
 * constants and makers; libcurl is loaded later by need_curl, which with_curl runs before a
 * wrapped function and add_options before listing the options. While libcurl runs, lcurl_enter
 * records the Lua state, lcurl_protected runs callbacks under it and keeps their first error, and
 * lcurl_leave hands that error back once libcurl has returned. The safe flag chosen at opening is
 * an upvalue of the makers, and lcurl_fail raises or returns according to the flag it is given.
 */
#include "liblue2/lcurl/lcurl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "liblue2/lcurl/lcurl_dl.h"
#include "liblue2/lcurl/lcurl_imp.h"
#include "liblue2/lue2_class.h"

namespace {

// Set after a successful curl_global_init here, so lcurl_exit undoes just the setup this code
// made.
bool g_inited;  // libcurl's global state is set up (one Lua thread)

// The state of the innermost libcurl call in progress on this thread, null outside one. Callbacks
// find their Lua state through it.
thread_local lua_State *t_state;
// Registry reference of the first callback error in the current call; LUA_NOREF means none.
thread_local int t_error = LUA_NOREF;

// Error objects -------------------------------------------------------------

struct lcurl_error {
    // Points at one of the fixed LCURL_ERROR_ texts, so the object owns nothing and needs no
    // finalizer.
    const char *category;
    int no;
};

// libcurl offers no text function for form codes. The code is the index, so the order must follow
// CURLFORMcode.
constexpr const char *k_form_messages[] = {
    "no error",
    "out of memory",
    "an option was given twice",
    "a null pointer was given",
    "unknown option",
    "some form information is missing",
    "an illegal array option was given",
    "form support is disabled",
};

// Ties a category's name to its code names, ended by a null name, and to its message function.
struct category_row {
    const char *name;
    const lcurl_code *codes;
    const char *(*message)(int code);
};

// These wrappers give the differing enum parameters one int signature, so that the functions fit
// the message column of k_categories.
const char *easy_message(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }
const char *multi_message(int code) { return curl_multi_strerror(static_cast<CURLMcode>(code)); }
const char *share_message(int code) { return curl_share_strerror(static_cast<CURLSHcode>(code)); }
const char *url_message(int code) { return curl_url_strerror(static_cast<CURLUcode>(code)); }
const char *form_message(int code)
{
    constexpr int n = sizeof k_form_messages / sizeof k_form_messages[0];
    // Scripts can make errors with any number, so codes outside 0 to 7 are caught here.
    return code >= 0 && code < n ? k_form_messages[code] : "unknown error";
}

const category_row k_categories[] = {
    {LCURL_ERROR_EASY, lcurl_easy_codes, easy_message},
    {LCURL_ERROR_MULTI, lcurl_multi_codes, multi_message},
    {LCURL_ERROR_SHARE, lcurl_share_codes, share_message},
    {LCURL_ERROR_FORM, lcurl_form_codes, form_message},
    {LCURL_ERROR_URL, lcurl_url_codes, url_message},
};

// Returns null for an unknown name. The error methods use the result unchecked, because
// lcurl_push_error stores a name that has a row.
const category_row *category_of(const char *name)
{
    for (const category_row &row : k_categories)
        if (strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// Searches the category's own table, since the same number means different things in different
// categories.
const char *code_name(const category_row *row, int code)
{
    for (const lcurl_code *c = row->codes; c->name; c++)
        if (c->code == code) return c->name;
    return "UNKNOWN";
}

lcurl_error *check_error(lua_State *L) { return static_cast<lcurl_error *>(luaL_checkudata(L, 1, LCURL_ERROR_MT)); }

int error_category(lua_State *L)
{
    lua_pushstring(L, check_error(L)->category);
    return 1;
}

int error_no(lua_State *L)
{
    lua_pushinteger(L, check_error(L)->no);
    return 1;
}

int error_name(lua_State *L)
{
    lcurl_error *e = check_error(L);
    lua_pushstring(L, code_name(category_of(e->category), e->no));
    return 1;
}

int error_msg(lua_State *L)
{
    lcurl_error *e = check_error(L);
    lua_pushstring(L, category_of(e->category)->message(e->no));
    return 1;
}

int error_tostring(lua_State *L)
{
    lcurl_error *e = check_error(L);
    const category_row *row = category_of(e->category);
    lua_pushfstring(L, "[%s][%s] %s (%d)", e->category, code_name(row, e->no), row->message(e->no), e->no);
    return 1;
}

// Lua may call this with a foreign userdata on one side, so a mismatch answers false instead of
// raising an argument error.
int error_eq(lua_State *L)
{
    auto *a = static_cast<lcurl_error *>(luaL_testudata(L, 1, LCURL_ERROR_MT));
    auto *b = static_cast<lcurl_error *>(luaL_testudata(L, 2, LCURL_ERROR_MT));
    lua_pushboolean(L, a && b && a->no == b->no && strcmp(a->category, b->category) == 0);
    return 1;
}

// lcurl.error(category, number): an error object.
int lcurl_error_new(lua_State *L)
{
    const category_row *row = category_of(luaL_checkstring(L, 1));
    luaL_argcheck(L, row, 1, "unknown error category");
    lcurl_push_error(L, row->name, static_cast<int>(luaL_checkinteger(L, 2)));
    return 1;
}

constexpr luaL_Reg k_error_methods[] = {
    {"category", error_category},
    {"no", error_no},
    {"name", error_name},
    {"msg", error_msg},
    {"__tostring", error_tostring},
    {"__eq", error_eq},
    {nullptr, nullptr},
};

// Module functions ----------------------------------------------------------

int lcurl_version(lua_State *L)
{
    lua_pushstring(L, curl_version());
    return 1;
}

void set_string(lua_State *L, const char *key, const char *value)
{
    // A null value leaves the key out, so a script reads nil for a component that libcurl does not
    // report.
    if (!value) return;
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

// version_info([name]): libcurl's version record as a table (features by
// name, protocols as a set of upper-case names), or one field of it.
int lcurl_version_info(lua_State *L)
{
    const char *field = luaL_optstring(L, 1, nullptr);
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    lua_newtable(L);
    set_string(L, "version", info->version);
    lua_pushinteger(L, info->version_num);
    lua_setfield(L, -2, "version_num");
    set_string(L, "host", info->host);
    set_string(L, "ssl_version", info->ssl_version);
    set_string(L, "libz_version", info->libz_version);
    set_string(L, "ares", info->ares);
    set_string(L, "libidn", info->libidn);
    set_string(L, "libssh_version", info->libssh_version);
    set_string(L, "brotli_version", info->brotli_version);
    set_string(L, "nghttp2_version", info->nghttp2_version);
    set_string(L, "zstd_version", info->zstd_version);
    lua_newtable(L);
    for (const lcurl_const *c = lcurl_constants; c->name; c++) {
        // 8 is the length of "VERSION_": a constant VERSION_SSL becomes the key SSL. Features
        // known here but not built in are stored as false, not left out.
        if (strncmp(c->name, "VERSION_", 8) != 0) continue;
        lua_pushboolean(L, (info->features & c->value) != 0);
        lua_setfield(L, -2, c->name + 8);
    }
    lua_setfield(L, -2, "features");
    lua_newtable(L);
    for (const char *const *p = info->protocols; p && *p; p++) {
        char name[32];
        size_t n = 0;
        // Stops at 31 characters to leave room for the terminator; "https" becomes "HTTPS".
        for (const char *s = *p; *s && n + 1 < sizeof name; s++)
            name[n++] = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
        name[n] = '\0';
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, name);
    }
    lua_setfield(L, -2, "protocols");
    // The field is pushed above the table and returned alone; an unknown name gives nil.
    if (field) lua_getfield(L, -1, field);
    return 1;
}

// libcurl loaded and its global state set up (unless LCURL_NO_INIT is
// set), or a Lua error: the start of every call that reaches libcurl.
void need_curl(lua_State *L)
{
    const char *why;
    // Loading has to come first, as curl_global_init is itself a libcurl function. luaL_error does
    // not return.
    if (lcurl_dl_open(&why) < 0) luaL_error(L, "%s", why);
    // With LCURL_NO_INIT set, g_inited stays false, so lcurl_exit leaves the global state alone as
    // well.
    if (g_inited || getenv("LCURL_NO_INIT")) return;
    // A failed setup raises nothing here and leaves g_inited false, so the next call tries again.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) g_inited = true;
}

// fn is called directly in C, not through Lua, so it sees the same arguments and upvalues as this
// wrapper; lcurl_safe_of depends on that in the makers.
template <lua_CFunction fn>
int with_curl(lua_State *L)
{
    need_curl(L);
    return fn(L);
}

// OPT_* for every easy option libcurl lists, aliases included, into the
// module table at 1; the table's metatable goes, its work done.
void add_options(lua_State *L)
{
    need_curl(L);
    for (const curl_easyoption *o = curl_easy_option_next(nullptr); o; o = curl_easy_option_next(o)) {
        lua_pushfstring(L, "OPT_%s", o->name);
        lua_pushinteger(L, o->id);
        lua_rawset(L, 1);
    }
    // From now on a missing name is a plain nil and pairs uses the ordinary traversal. If
    // need_curl raised, the metatable is still there and the next look-up tries again.
    lua_pushnil(L);
    lua_setmetatable(L, 1);
}

// The option names wait for the first look-up the table cannot answer, so
// that a state opening the module does not load libcurl.
int module_index(lua_State *L)
{
    add_options(L);
    lua_settop(L, 2);
    // A raw read, giving nil when the name is no option either.
    lua_rawget(L, 1);
    return 1;
}

int module_next(lua_State *L)
{
    // Pads a missing key with nil, which starts the traversal, and puts the key on top, where
    // lua_next takes it.
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int module_pairs(lua_State *L)
{
    // The options go in before the traversal starts, because adding fields during one is undefined
    // for lua_next.
    add_options(L);
    lua_pushcfunction(L, module_next);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int open_module(lua_State *L, bool safe)
{
    lue2_new_class(L, LCURL_ERROR_MT, k_error_methods);
    lcurl_easy_open(L);
    lcurl_multi_open(L);
    lcurl_form_open(L);

    const luaL_Reg makers[] = {
        {"easy", with_curl<lcurl_easy_new>},
        {"multi", with_curl<lcurl_multi_new>},
        {"share", with_curl<lcurl_share_new>},
        {"form", with_curl<lcurl_form_new>},
        {nullptr, nullptr},
    };
    const luaL_Reg plain[] = {
        {"version", with_curl<lcurl_version>},
        {"version_info", with_curl<lcurl_version_info>},
        {"error", with_curl<lcurl_error_new>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    // luaL_setfuncs gives each maker this flag as its upvalue 1 and pops it, leaving the module
    // table on top for the second call.
    lua_pushboolean(L, safe);
    luaL_setfuncs(L, makers, 1);
    luaL_setfuncs(L, plain, 0);
    for (const lcurl_const *c = lcurl_constants; c->name; c++) {
        lua_pushinteger(L, c->value);
        lua_setfield(L, -2, c->name);
    }
    const struct {
        const char *name;
        const char *value;
    } categories[] = {{"ERROR_EASY", LCURL_ERROR_EASY}, {"ERROR_MULTI", LCURL_ERROR_MULTI},
                      {"ERROR_SHARE", LCURL_ERROR_SHARE}, {"ERROR_FORM", LCURL_ERROR_FORM},
                      {"ERROR_URL", LCURL_ERROR_URL}};
    for (const auto &c : categories) {
        lua_pushstring(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    const luaL_Reg lazy[] = {{"__index", module_index}, {"__pairs", module_pairs}, {nullptr, nullptr}};
    luaL_newlib(L, lazy);
    lua_setmetatable(L, -2);
    return 1;
}

}  // namespace

void lcurl_push_error(lua_State *L, const char *category, int code)
{
    auto *e = static_cast<lcurl_error *>(lua_newuserdatauv(L, sizeof(lcurl_error), 0));
    // The row's own text is stored, so the caller's need not outlive the call; an unknown category
    // becomes the easy one.
    const category_row *row = category_of(category);
    e->category = row ? row->name : LCURL_ERROR_EASY;
    e->no = code;
    luaL_setmetatable(L, LCURL_ERROR_MT);
}

// Raises the error object, or in safe mode returns nil and the object. Callers return its result
// directly, as lua_error does not come back.
int lcurl_fail(lua_State *L, bool safe, const char *category, int code)
{
    lcurl_push_error(L, category, code);
    if (!safe) return lua_error(L);
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// Valid just inside a function that carries the flag as its first upvalue.
bool lcurl_safe_of(lua_State *L) { return lua_toboolean(L, lua_upvalueindex(1)); }

// luaL_unref ignores LUA_NOREF, so clearing twice does no harm. Both fields are reset because a
// released number can be given out again for another value.
void lcurl_cb_clear(lua_State *L, lcurl_cb *cb)
{
    luaL_unref(L, LUA_REGISTRYINDEX, cb->fn);
    luaL_unref(L, LUA_REGISTRYINDEX, cb->ctx);
    cb->fn = cb->ctx = LUA_NOREF;
}

void lcurl_cb_set(lua_State *L, lcurl_cb *cb, int i, const char *method)
{
    // Made absolute before the pushes below, which would shift a negative index.
    i = lua_absindex(L, i);
    int t = lua_type(L, i);
    if (t == LUA_TNONE || t == LUA_TNIL) {
        lcurl_cb_clear(L, cb);
        return;
    }
    if (t == LUA_TFUNCTION) {
        // A function may be followed by a context argument. A nil is pushed when there is none, so
        // each form leaves a function with its context above it.
        bool with_ctx = !lua_isnoneornil(L, i + 1);
        lua_pushvalue(L, i);
        if (with_ctx)
            lua_pushvalue(L, i + 1);
        else
            lua_pushnil(L);
    } else if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
        // The object itself becomes the context, so the later call has the shape method(object,
        // ...).
        if (lua_getfield(L, i, method) != LUA_TFUNCTION)
            luaL_error(L, "bad argument #%d (object without a '%s' method)", i, method);
        lua_pushvalue(L, i);
    } else {
        luaL_typeerror(L, i, "function or object");
    }
    // The old callback goes after the checks, so a bad argument leaves it in place.
    lcurl_cb_clear(L, cb);
    // The context is on top and is taken first. luaL_ref would turn nil into LUA_REFNIL, which
    // lcurl_cb_push would take for a context, so nil is popped and LUA_NOREF kept.
    int ctx = lua_isnil(L, -1) ? (lua_pop(L, 1), LUA_NOREF) : luaL_ref(L, LUA_REGISTRYINDEX);
    cb->fn = luaL_ref(L, LUA_REGISTRYINDEX);
    cb->ctx = ctx;
}

// Returns how many values it pushed, 1 or 2, so a caller with 3 arguments of its own passes 3 or 4
// to the call. The callback must be set; otherwise the value pushed is nil.
int lcurl_cb_push(lua_State *L, const lcurl_cb *cb)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, cb->fn);
    if (cb->ctx == LUA_NOREF) return 1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, cb->ctx);
    return 2;
}

// Saves the outer values, so a callback may start another libcurl call. Each enter needs its
// leave, in reverse order, with call alive in between.
void lcurl_enter(lua_State *L, lcurl_call *call)
{
    call->saved_L = t_state;
    call->saved_error = t_error;
    t_state = L;
    t_error = LUA_NOREF;
}

int lcurl_leave(lua_State *L, lcurl_call *call)
{
    int err = t_error;
    t_state = call->saved_L;
    t_error = call->saved_error;
    if (err == LUA_NOREF) return 0;
    // The outer call's values are already back, so the caller can raise this error at once. It is
    // pushed before its reference is released.
    lua_rawgeti(L, LUA_REGISTRYINDEX, err);
    luaL_unref(L, LUA_REGISTRYINDEX, err);
    return 1;
}

lua_State *lcurl_state(void) { return t_state; }

// Runs fn(ud) from inside a libcurl callback. A Lua error must not jump over libcurl's frames, so
// it is caught and kept, and false tells the callback to report failure.
bool lcurl_protected(lua_CFunction fn, void *ud)
{
    lua_State *L = t_state;
    if (!L || !lua_checkstack(L, 8)) return false;
    int top = lua_gettop(L);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, ud);
    if (lua_pcall(L, 1, 0, 0) == LUA_OK) {
        lua_settop(L, top);
        return true;
    }
    // A nil error value gets LUA_REFNIL, which differs from LUA_NOREF, so it still counts as an
    // error.
    if (t_error == LUA_NOREF)
        t_error = luaL_ref(L, LUA_REGISTRYINDEX);  // the first error is raised; later ones go
    lua_settop(L, top);
    return false;
}

void lcurl_attach_hold(lcurl_attach *a) { a->count++; }

void lcurl_attach_release(lcurl_attach *a)
{
    // With one hold, a close sets dead and frees nothing; this release then brings count to 0 and
    // frees. The object may be gone after free.
    if (--a->count == 0 && a->dead) a->free(a);
}

void lcurl_attach_close(lcurl_attach *a)
{
    // A second close does nothing, so free cannot run twice through here.
    if (a->dead) return;
    a->dead = true;
    if (a->count == 0) a->free(a);
}

curl_slist *lcurl_slist_of(lua_State *L, int i)
{
    luaL_checktype(L, i, LUA_TTABLE);
    curl_slist *list = nullptr;
    lua_Integer n = luaL_len(L, i);
    for (lua_Integer k = 1; k <= n; k++) {
        lua_geti(L, i, k);
        const char *s = lua_tostring(L, -1);
        // curl_slist_append copies the text, so the item can be popped next. On failure it returns
        // null and leaves the old list to be freed below.
        curl_slist *more = s ? curl_slist_append(list, s) : nullptr;
        lua_pop(L, 1);
        if (!more) {
            curl_slist_free_all(list);
            // The list is freed first, since luaL_error does not return; s serves here just to
            // choose the message.
            luaL_error(L, s ? "not enough memory" : "list item %d is not a string", static_cast<int>(k));
        }
        list = more;
    }
    // The caller owns the list and frees it with curl_slist_free_all; an empty table gives null.
    return list;
}

void lcurl_setopt_table(lua_State *L, int obj, int i, int (*setter)(lua_State *L, int obj))
{
    i = lua_absindex(L, i);
    obj = lua_absindex(L, obj);
    lua_pushnil(L);
    while (lua_next(L, i)) {
        int top = lua_gettop(L);
        // The setter finds the key at -2 and the value at -1. It must not convert the key in
        // place, which would confuse lua_next.
        setter(L, obj);
        // Drops the value and anything the setter pushed: with the key at 6 and the value at 7,
        // the top returns to 6.
        lua_settop(L, top - 1);  // keep the key for lua_next
    }
}

int luaopen_lcurl(lua_State *L) { return open_module(L, false); }
int luaopen_lcurl_safe(lua_State *L) { return open_module(L, true); }

void lcurl_exit(void)
{
    if (!g_inited) return;
    curl_global_cleanup();
    // Makes a second call a no-op and lets need_curl set libcurl up again.
    g_inited = false;
}
