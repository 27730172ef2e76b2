// SQL functions, aggregates and collations written in Lua, their callback
// contexts, and the database hooks (busy, progress, commit, rollback,
// update, trace). Each callback runs on the state of the call that entered
// SQLite, through lsql_protected; a failing function sets its SQL error.
#include <cstring>

#include "liblue2/lsqlite3/lsql_imp.h"

namespace {

// A function, aggregate or collation, a userdata that is also the context
// object handed to its calls. The registry holds it (self) until SQLite
// drops the function (replaced, or the database closed).
struct lsql_func {
    sqlite3_context *ctx;  // of the call now running; none outside a call
    lsql_db *db;           // none once dropped
    int self;
    int fn;     // scalar function, aggregate step or collation
    int final;  // aggregate final function, else LUA_NOREF
    int udata;
};

// Per group of an aggregate, in SQLite's aggregate context.
struct lsql_agg {
    bool started;
    int data;  // registry reference of the group's data
    lua_Integer count;
};

void unref(lua_State *L, int *ref)
{
    luaL_unref(L, LUA_REGISTRYINDEX, *ref);
    *ref = LUA_NOREF;
}

// The record of the call's group, set up on its first use; none without
// memory.
lsql_agg *group_of(sqlite3_context *ctx)
{
    auto *agg = static_cast<lsql_agg *>(sqlite3_aggregate_context(ctx, sizeof(lsql_agg)));
    if (agg && !agg->started) {
        agg->started = true;
        agg->data = LUA_NOREF;
    }
    return agg;
}

void func_destroy(void *p)
{
    auto *f = static_cast<lsql_func *>(p);
    lua_State *L = f->db->L;
    unref(L, &f->fn);
    unref(L, &f->final);
    unref(L, &f->udata);
    f->db = nullptr;
    f->ctx = nullptr;
    unref(L, &f->self);
}

// A new record for the function at fn_idx (and final_idx, 0 for none) with
// the user value at ud_idx.
lsql_func *func_new(lua_State *L, lsql_db *db, int fn_idx, int final_idx, int ud_idx)
{
    auto *f = static_cast<lsql_func *>(lua_newuserdatauv(L, sizeof(lsql_func), 0));
    *f = {nullptr, db, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF};
    luaL_setmetatable(L, LSQL_CTX_MT);
    f->self = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, fn_idx);
    f->fn = luaL_ref(L, LUA_REGISTRYINDEX);
    if (final_idx) {
        lua_pushvalue(L, final_idx);
        f->final = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, ud_idx);
    f->udata = luaL_ref(L, LUA_REGISTRYINDEX);
    return f;
}

// A call of a function or an aggregate step or final: fn(ctx, args...).
struct func_call {
    lsql_func *func;
    sqlite3_context *ctx;
    int argc;
    sqlite3_value **argv;
    bool final;
};

int run_func(lua_State *L)
{
    auto *call = static_cast<func_call *>(lua_touserdata(L, 1));
    lsql_func *f = call->func;
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->final ? f->final : f->fn);
    lua_rawgeti(L, LUA_REGISTRYINDEX, f->self);
    luaL_checkstack(L, call->argc, "too many arguments");
    for (int i = 0; i < call->argc; i++) lsql_push_value(L, call->argv[i]);
    sqlite3_context *saved = f->ctx;  // calls may nest
    f->ctx = call->ctx;
    int rc = lua_pcall(L, call->argc + 1, 0, 0);
    f->ctx = saved;
    if (rc != LUA_OK) lua_error(L);
    return 0;
}

void call_func(sqlite3_context *ctx, int argc, sqlite3_value **argv, bool final)
{
    auto *f = static_cast<lsql_func *>(sqlite3_user_data(ctx));
    lua_State *L = f->db->L;
    func_call call = {f, ctx, argc, argv, final};
    int rc = lsql_protected(L, run_func, &call);
    if (rc == LSQL_NOSTACK) {
        sqlite3_result_error(ctx, "stack overflow in SQL function", -1);
    } else if (rc != LUA_OK) {
        sqlite3_result_error(ctx, lua_tostring(L, -1), -1);
        lua_pop(L, 1);
    }
}

void scalar_cb(sqlite3_context *ctx, int argc, sqlite3_value **argv) { call_func(ctx, argc, argv, false); }

void step_cb(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    lsql_agg *agg = group_of(ctx);
    if (!agg) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    agg->count++;
    call_func(ctx, argc, argv, false);
}

void final_cb(sqlite3_context *ctx)
{
    call_func(ctx, 0, nullptr, true);
    auto *agg = static_cast<lsql_agg *>(sqlite3_aggregate_context(ctx, 0));
    if (agg && agg->started) {
        auto *f = static_cast<lsql_func *>(sqlite3_user_data(ctx));
        unref(f->db->L, &agg->data);
    }
}

int create_with(lua_State *L, bool aggregate)
{
    lsql_db *db = lsql_checkdb(L, 1);
    const char *name = luaL_checkstring(L, 2);
    int nargs = static_cast<int>(luaL_checkinteger(L, 3));
    luaL_checktype(L, 4, LUA_TFUNCTION);
    if (aggregate) luaL_checktype(L, 5, LUA_TFUNCTION);
    int ud_idx = aggregate ? 6 : 5;
    lua_settop(L, ud_idx);
    lsql_func *f = func_new(L, db, 4, aggregate ? 5 : 0, ud_idx);
    int rc = aggregate ? sqlite3_create_function_v2(db->db, name, nargs, SQLITE_UTF8, f, nullptr, step_cb, final_cb,
                                                    func_destroy)
                       : sqlite3_create_function_v2(db->db, name, nargs, SQLITE_UTF8, f, scalar_cb, nullptr, nullptr,
                                                    func_destroy);
    lua_pushboolean(L, rc == SQLITE_OK);
    return 1;
}

int db_create_function(lua_State *L) { return create_with(L, false); }
int db_create_aggregate(lua_State *L) { return create_with(L, true); }

// Collations: fn(a, b) gives a negative number, 0 or a positive one. A
// failing or non-numeric comparison counts as equal.
struct compare_call {
    lsql_func *func;
    int n1, n2;
    const void *s1, *s2;
    int result;
};

int run_compare(lua_State *L)
{
    auto *call = static_cast<compare_call *>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->func->fn);
    lua_pushlstring(L, static_cast<const char *>(call->s1), static_cast<size_t>(call->n1));
    lua_pushlstring(L, static_cast<const char *>(call->s2), static_cast<size_t>(call->n2));
    lua_call(L, 2, 1);
    lua_Number r = lua_tonumber(L, -1);
    call->result = r < 0 ? -1 : r > 0 ? 1 : 0;
    return 0;
}

int collate_cb(void *p, int n1, const void *s1, int n2, const void *s2)
{
    auto *f = static_cast<lsql_func *>(p);
    compare_call call = {f, n1, n2, s1, s2, 0};
    lua_State *L = f->db->L;
    int rc = lsql_protected(L, run_compare, &call);
    if (rc != LUA_OK && rc != LSQL_NOSTACK) lua_pop(L, 1);
    return rc == LUA_OK ? call.result : 0;
}

int db_create_collation(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    const char *name = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_settop(L, 3);
    lua_pushnil(L);
    lsql_func *f = func_new(L, db, 3, 0, 4);
    if (sqlite3_create_collation_v2(db->db, name, SQLITE_UTF8, f, collate_cb, func_destroy) != SQLITE_OK)
        func_destroy(f);  // SQLite drops nothing it did not take
    return 0;
}

// Context methods ----------------------------------------------------------

lsql_func *check_ctx(lua_State *L)
{
    auto *c = static_cast<lsql_func *>(luaL_checkudata(L, 1, LSQL_CTX_MT));
    if (!c->ctx || !c->db) luaL_argerror(L, 1, "callback context used outside its call");
    return c;
}

lsql_agg *agg_of(lua_State *L, lsql_func *c)
{
    if (c->final == LUA_NOREF) luaL_argerror(L, 1, "not the context of an aggregate");
    lsql_agg *agg = group_of(c->ctx);
    if (!agg) luaL_error(L, "not enough memory");
    return agg;
}

int ctx_aggregate_count(lua_State *L)
{
    lua_pushinteger(L, agg_of(L, check_ctx(L))->count);
    return 1;
}

int ctx_get_aggregate_data(lua_State *L)
{
    lsql_agg *agg = agg_of(L, check_ctx(L));
    lua_rawgeti(L, LUA_REGISTRYINDEX, agg->data);
    return 1;
}

int ctx_set_aggregate_data(lua_State *L)
{
    lsql_agg *agg = agg_of(L, check_ctx(L));
    lua_settop(L, 2);
    unref(L, &agg->data);
    agg->data = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

int ctx_user_data(lua_State *L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, check_ctx(L)->udata);
    return 1;
}

int ctx_result(lua_State *L)
{
    sqlite3_context *ctx = check_ctx(L)->ctx;
    switch (lua_type(L, 2)) {
    case LUA_TNONE:
    case LUA_TNIL:
        sqlite3_result_null(ctx);
        break;
    case LUA_TNUMBER:
        if (lua_isinteger(L, 2))
            sqlite3_result_int64(ctx, lua_tointeger(L, 2));
        else
            sqlite3_result_double(ctx, lua_tonumber(L, 2));
        break;
    case LUA_TSTRING: {
        size_t len;
        const char *s = lua_tolstring(L, 2, &len);
        sqlite3_result_text64(ctx, s, len, SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    default:
        return luaL_argerror(L, 2, "number, string or nil expected");
    }
    return 0;
}

int ctx_result_null(lua_State *L)
{
    sqlite3_result_null(check_ctx(L)->ctx);
    return 0;
}

int ctx_result_number(lua_State *L)
{
    sqlite3_context *ctx = check_ctx(L)->ctx;
    sqlite3_result_double(ctx, luaL_checknumber(L, 2));
    return 0;
}

int ctx_result_int(lua_State *L)
{
    sqlite3_context *ctx = check_ctx(L)->ctx;
    sqlite3_result_int64(ctx, luaL_checkinteger(L, 2));
    return 0;
}

int ctx_result_text(lua_State *L)
{
    sqlite3_context *ctx = check_ctx(L)->ctx;
    size_t len;
    const char *s = luaL_checklstring(L, 2, &len);
    sqlite3_result_text64(ctx, s, len, SQLITE_TRANSIENT, SQLITE_UTF8);
    return 0;
}

int ctx_result_blob(lua_State *L)
{
    sqlite3_context *ctx = check_ctx(L)->ctx;
    size_t len;
    const char *s = luaL_checklstring(L, 2, &len);
    sqlite3_result_blob64(ctx, s, len, SQLITE_TRANSIENT);
    return 0;
}

int ctx_result_error(lua_State *L)
{
    sqlite3_context *ctx = check_ctx(L)->ctx;
    size_t len;
    const char *s = luaL_checklstring(L, 2, &len);
    sqlite3_result_error(ctx, s, static_cast<int>(len));
    return 0;
}

int ctx_tostring(lua_State *L)
{
    lua_pushfstring(L, "sqlite function context (%p)", lua_touserdata(L, 1));
    return 1;
}

constexpr luaL_Reg k_ctx_methods[] = {
    {"aggregate_count", ctx_aggregate_count},
    {"get_aggregate_data", ctx_get_aggregate_data},
    {"set_aggregate_data", ctx_set_aggregate_data},
    {"user_data", ctx_user_data},
    {"result", ctx_result},
    {"result_null", ctx_result_null},
    {"result_number", ctx_result_number},
    {"result_double", ctx_result_number},
    {"result_int", ctx_result_int},
    {"result_text", ctx_result_text},
    {"result_blob", ctx_result_blob},
    {"result_error", ctx_result_error},
    {"__tostring", ctx_tostring},
    {nullptr, nullptr},
};

// Hooks ---------------------------------------------------------------------

// Sets hook h to the function at fn_idx and the user value at ud_idx; a nil
// function clears it (false then).
bool set_hook(lua_State *L, lsql_db *db, lsql_hook h, int fn_idx, int ud_idx)
{
    lsql_hook_clear(L, db, h);
    if (lua_isnoneornil(L, fn_idx)) return false;
    luaL_checktype(L, fn_idx, LUA_TFUNCTION);
    lua_pushvalue(L, fn_idx);
    db->hooks[h][0] = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, ud_idx);
    db->hooks[h][1] = luaL_ref(L, LUA_REGISTRYINDEX);
    return true;
}

// A hook call: fn(udata, args...) with one result, whether it asks to stop
// (true or a non-zero number).
struct hook_call {
    lsql_db *db;
    lsql_hook hook;
    lua_Integer ints[2];
    const char *texts[2];
    bool stop;
};

int run_hook(lua_State *L)
{
    auto *call = static_cast<hook_call *>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->db->hooks[call->hook][0]);
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->db->hooks[call->hook][1]);
    int n = 1;
    if (call->hook == LSQL_BUSY) {
        lua_pushinteger(L, call->ints[0]);
        n++;
    } else if (call->hook == LSQL_TRACE) {
        lua_pushstring(L, call->texts[0]);
        n++;
    } else if (call->hook == LSQL_UPDATE) {
        lua_pushinteger(L, call->ints[0]);
        lua_pushstring(L, call->texts[0]);
        lua_pushstring(L, call->texts[1]);
        lua_pushinteger(L, call->ints[1]);
        n += 4;
    }
    lua_call(L, n, 1);
    if (lua_type(L, -1) == LUA_TNUMBER)
        call->stop = lua_tonumber(L, -1) != 0;
    else
        call->stop = lua_toboolean(L, -1);
    return 0;
}

// Runs the hook; a failure counts as stop (the message is dropped).
bool call_hook(hook_call *call)
{
    lua_State *L = call->db->L;
    int rc = lsql_protected(L, run_hook, call);
    if (rc == LUA_OK) return call->stop;
    if (rc != LSQL_NOSTACK) lua_pop(L, 1);
    return true;
}

int busy_cb(void *p, int tries)
{
    hook_call call = {static_cast<lsql_db *>(p), LSQL_BUSY, {tries, 0}, {}, false};
    return call_hook(&call) ? 1 : 0;  // true: try again
}

int progress_cb(void *p)
{
    hook_call call = {static_cast<lsql_db *>(p), LSQL_PROGRESS, {}, {}, false};
    return call_hook(&call) ? 1 : 0;
}

int commit_cb(void *p)
{
    hook_call call = {static_cast<lsql_db *>(p), LSQL_COMMIT, {}, {}, false};
    return call_hook(&call) ? 1 : 0;  // non-zero: roll back
}

void rollback_cb(void *p)
{
    hook_call call = {static_cast<lsql_db *>(p), LSQL_ROLLBACK, {}, {}, false};
    call_hook(&call);
}

void update_cb(void *p, int op, const char *schema, const char *table, sqlite3_int64 rowid)
{
    hook_call call = {static_cast<lsql_db *>(p), LSQL_UPDATE, {op, rowid}, {schema, table}, false};
    call_hook(&call);
}

int trace_cb(unsigned, void *p, void *, void *sql)
{
    hook_call call = {static_cast<lsql_db *>(p), LSQL_TRACE, {}, {static_cast<const char *>(sql), nullptr}, false};
    call_hook(&call);
    return 0;
}

// Puts SQLite's side of hook h in place (on) or takes it away.
void install_hook(lsql_db *db, lsql_hook h, bool on, int progress_steps)
{
    void *ud = on ? db : nullptr;
    switch (h) {
    case LSQL_BUSY:
        sqlite3_busy_handler(db->db, on ? busy_cb : nullptr, ud);
        break;
    case LSQL_PROGRESS:
        sqlite3_progress_handler(db->db, on ? progress_steps : 0, on ? progress_cb : nullptr, ud);
        break;
    case LSQL_COMMIT:
        sqlite3_commit_hook(db->db, on ? commit_cb : nullptr, ud);
        break;
    case LSQL_ROLLBACK:
        sqlite3_rollback_hook(db->db, on ? rollback_cb : nullptr, ud);
        break;
    case LSQL_UPDATE:
        sqlite3_update_hook(db->db, on ? update_cb : nullptr, ud);
        break;
    default:
        sqlite3_trace_v2(db->db, on ? SQLITE_TRACE_STMT : 0, on ? trace_cb : nullptr, ud);
        break;
    }
}

// db:busy_handler(fn, udata), db:progress_handler(n, fn, udata) and the
// other hooks: a nil function takes the hook away.
template <lsql_hook H>
int db_hook(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    int steps = H == LSQL_PROGRESS ? static_cast<int>(luaL_checkinteger(L, 2)) : 0;
    int first = H == LSQL_PROGRESS ? 3 : 2;
    install_hook(db, H, set_hook(L, db, H, first, first + 1), steps);
    return 0;
}

}  // namespace

void lsql_hook_clear(lua_State *L, lsql_db *db, lsql_hook hook)
{
    unref(L, &db->hooks[hook][0]);
    unref(L, &db->hooks[hook][1]);
}

const luaL_Reg lsql_db_func_methods[] = {
    {"create_function", db_create_function},
    {"create_aggregate", db_create_aggregate},
    {"create_collation", db_create_collation},
    {"busy_handler", db_hook<LSQL_BUSY>},
    {"progress_handler", db_hook<LSQL_PROGRESS>},
    {"commit_hook", db_hook<LSQL_COMMIT>},
    {"rollback_hook", db_hook<LSQL_ROLLBACK>},
    {"update_hook", db_hook<LSQL_UPDATE>},
    {"trace", db_hook<LSQL_TRACE>},
    {nullptr, nullptr},
};

void lsql_open_funcs(lua_State *L) { lue2_new_class(L, LSQL_CTX_MT, k_ctx_methods); }
