/*
 * Exposes SQLite connections to Lua as userdata and turns results, errors and values into Lua
 * ones. The open functions pass through open_with and push_opened, which build the lsql_db that
 * methods later fetch with lsql_checkdb, or with todb where a closed database is acceptable. Child
 * objects such as statements hang on their database's children list; close() refuses while that
 * list is not empty, whereas collection closes the children first. exec calls its Lua callback
 * from inside SQLite under lua_pcall and raises a failure only afterwards. luaopen_lsqlite3 must
 * run first, since it creates the metatable that push_opened attaches.
 */
#include "liblue2/lsqlite3/lsqlite3.h"

#include <climits>
#include <cstring>

#include "liblue2/lsqlite3/lsql_imp.h"

namespace {

constexpr char k_lversion[] = "0.9.6";

struct named_int {
    const char *name;
    int value;
};

// luaopen_lsqlite3 copies each pair into the module table under its short name. Numbers may repeat
// between the groups, such as 1 for both ERROR and CREATE_INDEX, so a value has a meaning only
// together with the call it came from.
constexpr named_int k_constants[] = {
    // result codes
    {"OK", SQLITE_OK}, {"ERROR", SQLITE_ERROR}, {"INTERNAL", SQLITE_INTERNAL}, {"PERM", SQLITE_PERM},
    {"ABORT", SQLITE_ABORT}, {"BUSY", SQLITE_BUSY}, {"LOCKED", SQLITE_LOCKED}, {"NOMEM", SQLITE_NOMEM},
    {"READONLY", SQLITE_READONLY}, {"INTERRUPT", SQLITE_INTERRUPT}, {"IOERR", SQLITE_IOERR},
    {"CORRUPT", SQLITE_CORRUPT}, {"NOTFOUND", SQLITE_NOTFOUND}, {"FULL", SQLITE_FULL},
    {"CANTOPEN", SQLITE_CANTOPEN}, {"PROTOCOL", SQLITE_PROTOCOL}, {"EMPTY", SQLITE_EMPTY},
    {"SCHEMA", SQLITE_SCHEMA}, {"TOOBIG", SQLITE_TOOBIG}, {"CONSTRAINT", SQLITE_CONSTRAINT},
    {"MISMATCH", SQLITE_MISMATCH}, {"MISUSE", SQLITE_MISUSE}, {"NOLFS", SQLITE_NOLFS}, {"AUTH", SQLITE_AUTH},
    {"FORMAT", SQLITE_FORMAT}, {"RANGE", SQLITE_RANGE}, {"NOTADB", SQLITE_NOTADB}, {"NOTICE", SQLITE_NOTICE},
    {"WARNING", SQLITE_WARNING}, {"ROW", SQLITE_ROW}, {"DONE", SQLITE_DONE},
    // authorizer action codes (INSERT, UPDATE and DELETE are also the
    // operations of the update hook)
    {"CREATE_INDEX", SQLITE_CREATE_INDEX}, {"CREATE_TABLE", SQLITE_CREATE_TABLE},
    {"CREATE_TEMP_INDEX", SQLITE_CREATE_TEMP_INDEX}, {"CREATE_TEMP_TABLE", SQLITE_CREATE_TEMP_TABLE},
    {"CREATE_TEMP_TRIGGER", SQLITE_CREATE_TEMP_TRIGGER}, {"CREATE_TEMP_VIEW", SQLITE_CREATE_TEMP_VIEW},
    {"CREATE_TRIGGER", SQLITE_CREATE_TRIGGER}, {"CREATE_VIEW", SQLITE_CREATE_VIEW}, {"DELETE", SQLITE_DELETE},
    {"DROP_INDEX", SQLITE_DROP_INDEX}, {"DROP_TABLE", SQLITE_DROP_TABLE},
    {"DROP_TEMP_INDEX", SQLITE_DROP_TEMP_INDEX}, {"DROP_TEMP_TABLE", SQLITE_DROP_TEMP_TABLE},
    {"DROP_TEMP_TRIGGER", SQLITE_DROP_TEMP_TRIGGER}, {"DROP_TEMP_VIEW", SQLITE_DROP_TEMP_VIEW},
    {"DROP_TRIGGER", SQLITE_DROP_TRIGGER}, {"DROP_VIEW", SQLITE_DROP_VIEW}, {"INSERT", SQLITE_INSERT},
    {"PRAGMA", SQLITE_PRAGMA}, {"READ", SQLITE_READ}, {"SELECT", SQLITE_SELECT},
    {"TRANSACTION", SQLITE_TRANSACTION}, {"UPDATE", SQLITE_UPDATE}, {"ATTACH", SQLITE_ATTACH},
    {"DETACH", SQLITE_DETACH}, {"ALTER_TABLE", SQLITE_ALTER_TABLE}, {"REINDEX", SQLITE_REINDEX},
    {"ANALYZE", SQLITE_ANALYZE}, {"CREATE_VTABLE", SQLITE_CREATE_VTABLE}, {"DROP_VTABLE", SQLITE_DROP_VTABLE},
    {"FUNCTION", SQLITE_FUNCTION}, {"SAVEPOINT", SQLITE_SAVEPOINT},
    // open flags
    {"OPEN_READONLY", SQLITE_OPEN_READONLY}, {"OPEN_READWRITE", SQLITE_OPEN_READWRITE},
    {"OPEN_CREATE", SQLITE_OPEN_CREATE}, {"OPEN_URI", SQLITE_OPEN_URI}, {"OPEN_MEMORY", SQLITE_OPEN_MEMORY},
    {"OPEN_NOMUTEX", SQLITE_OPEN_NOMUTEX}, {"OPEN_FULLMUTEX", SQLITE_OPEN_FULLMUTEX},
    {"OPEN_SHAREDCACHE", SQLITE_OPEN_SHAREDCACHE}, {"OPEN_PRIVATECACHE", SQLITE_OPEN_PRIVATECACHE},
};

// Database objects -------------------------------------------------------------

lsql_db *todb(lua_State *L, int i) { return static_cast<lsql_db *>(luaL_testudata(L, i, LSQL_DB_MT)); }

// Pushes a new database object for an opened connection, or nil, the error
// code and message (the connection is closed then).
int push_opened(lua_State *L, sqlite3 *conn, int rc)
{
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        // SQLite may hand back no connection at all when it runs out of memory; code and message
        // then come from rc alone.
        lua_pushinteger(L, conn ? sqlite3_errcode(conn) : rc);
        lua_pushstring(L, conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
        // The message belongs to the connection, so closing must wait until lua_pushstring has
        // copied it. Closing a null connection does nothing.
        sqlite3_close(conn);
        return 3;
    }
    auto *db = static_cast<lsql_db *>(lua_newuserdatauv(L, sizeof(lsql_db), 0));
    db->db = conn;
    db->L = L;
    db->children = nullptr;
    for (auto &hook : db->hooks) hook[0] = hook[1] = LUA_NOREF;
    // From here on the collector may run db_gc on this object, so the connection, the child list
    // and the hook references must already be set.
    luaL_setmetatable(L, LSQL_DB_MT);
    // With extended codes off, results are the primary ones that match the constants: 5 for BUSY,
    // not a variant such as 261.
    sqlite3_extended_result_codes(conn, 0);
    return 1;
}

int open_with(lua_State *L, const char *name, int flags, const char *vfs)
{
    sqlite3 *conn = nullptr;
    int rc = sqlite3_open_v2(name, &conn, flags, vfs);
    return push_opened(L, conn, rc);
}

constexpr int k_default_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

int lsql_open(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    int flags = static_cast<int>(luaL_optinteger(L, 2, k_default_flags));
    return open_with(L, name, flags, nullptr);
}

int lsql_open_v2(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    int flags = static_cast<int>(luaL_optinteger(L, 2, k_default_flags));
    return open_with(L, name, flags, luaL_optstring(L, 3, nullptr));
}

int lsql_open_memory(lua_State *L) { return open_with(L, ":memory:", k_default_flags, nullptr); }

// Tells whether the text ends in a complete statement, without checking its syntax: "SELECT 1"
// gives false and "SELECT 1;" gives true.
int lsql_complete(lua_State *L)
{
    lua_pushboolean(L, sqlite3_complete(luaL_checkstring(L, 1)));
    return 1;
}

int lsql_version(lua_State *L)
{
    lua_pushstring(L, sqlite3_libversion());
    return 1;
}

int lsql_lversion(lua_State *L)
{
    lua_pushstring(L, k_lversion);
    return 1;
}

// temp_directory([dir]): the directory before; with an argument (nil for
// SQLite's default) it is set.
int lsql_temp_directory(lua_State *L)
{
    // The old path is pushed first, because setting a new one frees the string it is copied from.
    if (sqlite3_temp_directory)
        lua_pushstring(L, sqlite3_temp_directory);
    else
        lua_pushnil(L);
    // The push above already takes one slot: temp_directory() gives a count of 1,
    // temp_directory(nil) a count of 2.
    if (lua_gettop(L) > 1) {
        const char *dir = luaL_optstring(L, 1, nullptr);
        char *copy = nullptr;
        // Copying before the old path is freed keeps the setting intact when memory runs out. The
        // copy comes from SQLite's allocator because it is later released with sqlite3_free.
        if (dir && !(copy = sqlite3_mprintf("%s", dir))) return luaL_error(L, "not enough memory");
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = copy;
    }
    return 1;
}

// Takes the head until the list is empty, so a child's close callback must unlink the child or
// this loop would not end.
void close_children(lsql_db *db)
{
    while (db->children) db->children->close(db->children);
}

void clear_hooks(lua_State *L, lsql_db *db)
{
    for (int h = 0; h < LSQL_HOOKS; h++) lsql_hook_clear(L, db, static_cast<lsql_hook>(h));
}

// close(): OK, or BUSY while statements, backups or blobs of it are open.
int db_close(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    if (db->children) {
        lua_pushinteger(L, SQLITE_BUSY);
        return 1;
    }
    int rc = sqlite3_close(db->db);
    // When SQLite refuses to close, the connection and its hooks stay in use and the script can
    // try again.
    if (rc == SQLITE_OK) {
        db->db = nullptr;
        clear_hooks(L, db);
    }
    lua_pushinteger(L, rc);
    return 1;
}

// Serves as both __gc and __close, so it may run twice on one object or after close(); the null
// handle turns such later calls into no-ops.
int db_gc(lua_State *L)
{
    lsql_db *db = todb(L, 1);
    if (db && db->db) {
        // The state stored by the last call may be a coroutine that is gone by now, so the current
        // one replaces it before the close callbacks run.
        db->L = L;
        // The children go while the connection still exists. Unlike sqlite3_close,
        // sqlite3_close_v2 does not refuse when something is still open but puts off the real
        // close.
        close_children(db);
        sqlite3_close_v2(db->db);
        db->db = nullptr;
        clear_hooks(L, db);
    }
    return 0;
}

int db_tostring(lua_State *L)
{
    lsql_db *db = todb(L, 1);
    if (db && db->db)
        lua_pushfstring(L, "sqlite database (%p)", static_cast<void *>(db));
    else
        lua_pushliteral(L, "sqlite database (closed)");
    return 1;
}

// Gives false both for a closed database and for a value of another type, where lsql_checkdb would
// raise an error.
int db_isopen(lua_State *L)
{
    lsql_db *db = todb(L, 1);
    lua_pushboolean(L, db && db->db);
    return 1;
}

// close_vm([temp_only]): finalizes the statements still open (with
// temp_only, those of the binding's own iterators).
int db_close_vm(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    bool temp_only = lua_toboolean(L, 2);
    for (lsql_child *c = db->children, *next; c; c = next) {
        // The successor is read first, because closing c takes it off the list.
        next = c->next;
        // The kind is tested before the cast, which relies on the lsql_child lying at the start of
        // lsql_stmt. Children of other kinds stay open.
        if (c->kind == LSQL_CHILD_STMT && (!temp_only || reinterpret_cast<lsql_stmt *>(c)->temp)) c->close(c);
    }
    return 0;
}

int db_errcode(lua_State *L)
{
    lua_pushinteger(L, sqlite3_errcode(lsql_checkdb(L, 1)->db));
    return 1;
}

int db_errmsg(lua_State *L)
{
    lua_pushstring(L, sqlite3_errmsg(lsql_checkdb(L, 1)->db));
    return 1;
}

int db_changes(lua_State *L)
{
    lua_pushinteger(L, sqlite3_changes64(lsql_checkdb(L, 1)->db));
    return 1;
}

// Counts since the connection was opened and includes rows changed by triggers, whereas changes()
// covers the latest INSERT, UPDATE or DELETE without its triggers.
int db_total_changes(lua_State *L)
{
    lua_pushinteger(L, sqlite3_total_changes64(lsql_checkdb(L, 1)->db));
    return 1;
}

int db_last_insert_rowid(lua_State *L)
{
    lua_pushinteger(L, sqlite3_last_insert_rowid(lsql_checkdb(L, 1)->db));
    return 1;
}

int db_interrupt(lua_State *L)
{
    sqlite3_interrupt(lsql_checkdb(L, 1)->db);
    return 0;
}

int db_filename(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    const char *name = sqlite3_db_filename(db->db, luaL_optstring(L, 2, "main"));
    // An unknown schema name gives no result at all, not an error.
    if (!name) return 0;
    lua_pushstring(L, name);
    return 1;
}

int db_busy_timeout(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    int ms = static_cast<int>(luaL_checkinteger(L, 2));
    // SQLite keeps one busy handler per connection and the timeout installs its own, so the
    // script's busy callback is dropped first. A timeout of zero or less leaves no handler.
    lsql_hook_clear(L, db, LSQL_BUSY);
    lua_pushinteger(L, sqlite3_busy_timeout(db->db, ms));
    return 1;
}

// load_extension([file[, entry]]): true, or false and the message; without
// a file, loading is switched off again. Only this call can load: the SQL
// function load_extension() stays off.
int db_load_extension(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    if (lua_isnoneornil(L, 2)) {
        sqlite3_db_config(db->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        lua_pushboolean(L, 1);
        return 1;
    }
    const char *file = luaL_checkstring(L, 2);
    const char *entry = luaL_optstring(L, 3, nullptr);
    sqlite3_db_config(db->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *err = nullptr;
    int rc = sqlite3_load_extension(db->db, file, entry, &err);
    lua_pushboolean(L, rc == SQLITE_OK);
    if (rc == SQLITE_OK) return 1;
    // SQLite can fail without filling err, and the general text for rc is used then. A filled
    // message is SQLite's memory, freed once Lua has copied it.
    lua_pushstring(L, err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return 2;
}

// key(key[, schema]) and rekey(key[, schema]): the result code of the
// cipher layer; its message is the database's error message.
int key_imp(lua_State *L, int (*fn)(sqlite3 *, const char *, const void *, int))
{
    lsql_db *db = lsql_checkdb(L, 1);
    // Numbers are refused although Lua could convert them; otherwise the key bytes would depend on
    // how a number is written out, 1 and 1.0 giving different keys.
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushliteral(L, "key is not a string");
        return lua_error(L);
    }
    size_t len;
    const char *key = lua_tolstring(L, 2, &len);
    const char *schema = luaL_optstring(L, 3, "main");
    // The cipher call takes the length as an int, so a longer key is answered with TOOBIG without
    // being passed on. With an explicit length, zero bytes inside the key count as part of it.
    int rc = len > INT_MAX ? SQLITE_TOOBIG : fn(db->db, schema, key, static_cast<int>(len));
    lua_pushinteger(L, rc);
    return 1;
}

int db_key(lua_State *L) { return key_imp(L, sqlite3_key_v2); }
int db_rekey(lua_State *L) { return key_imp(L, sqlite3_rekey_v2); }

// prepare(sql): the statement and the text after its first statement, or
// nil, the error code and message.
int db_prepare(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    size_t len;
    const char *sql = luaL_checklstring(L, 2, &len);
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    // The cap keeps the length within int. SQLite compiles one statement and points tail at the
    // rest: for "SELECT 1; SELECT 2" that is " SELECT 2".
    int rc = sqlite3_prepare_v2(db->db, sql, static_cast<int>(len < INT_MAX ? len : INT_MAX), &stmt, &tail);
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        lua_pushinteger(L, sqlite3_errcode(db->db));
        lua_pushstring(L, sqlite3_errmsg(db->db));
        return 3;
    }
    if (!stmt) {  // only blanks or comments
        lua_pushnil(L);
        // SQLite reports success with a null statement here, so the code and message are supplied
        // by hand and errcode() does not show them.
        lua_pushinteger(L, SQLITE_MISUSE);
        lua_pushliteral(L, "no SQL statement in text");
        return 3;
    }
    lsql_new_stmt(L, 1, db, stmt, false);
    // tail points into the string at index 2, which is still on the stack and so remains valid
    // until this copy.
    lua_pushstring(L, tail ? tail : "");
    return 2;
}

// rows(sql), nrows(sql), urows(sql): a statement of the binding's own, and
// its iterator, finalized when the loop ends.
int rows_of(lua_State *L, int kind)
{
    lsql_db *db = lsql_checkdb(L, 1);
    size_t len;
    const char *sql = luaL_checklstring(L, 2, &len);
    sqlite3_stmt *stmt = nullptr;
    // The null tail pointer means that text after the first statement is ignored: "SELECT 1;
    // SELECT 2" iterates over the first query alone.
    int rc = sqlite3_prepare_v2(db->db, sql, static_cast<int>(len < INT_MAX ? len : INT_MAX), &stmt, nullptr);
    // Raised, not returned as in prepare(), since the results go straight into a for loop, which
    // has no use for nil and a code.
    if (rc != SQLITE_OK) return luaL_error(L, "%s", sqlite3_errmsg(db->db));
    if (!stmt) return luaL_error(L, "no SQL statement in text");
    lsql_new_stmt(L, 1, db, stmt, true);
    return lsql_push_iterator(L, lua_gettop(L), kind);
}

int db_rows(lua_State *L) { return rows_of(L, LSQL_ROWS); }
int db_nrows(lua_State *L) { return rows_of(L, LSQL_NROWS); }
int db_urows(lua_State *L) { return rows_of(L, LSQL_UROWS); }

// exec's row callback: func(udata, ncols, values, names); a non-zero number
// aborts. The function and udata are db_exec's arguments 3 and 4; a Lua
// error is left on the stack for db_exec to raise.
struct exec_state {
    lua_State *L;
    int ncols;
    char **values;
    char **names;
    // Set when the callback returns a non-zero number; it stays false when the callback raises an
    // error, which rc records.
    bool abort;
    int rc;  // of the failed callback
};

int exec_call(lua_State *L)
{
    // The pointer is read before lua_settop drops its slot. It stays valid because the state lives
    // in db_exec's frame while sqlite3_exec runs.
    auto *st = static_cast<exec_state *>(lua_touserdata(L, 3));
    lua_settop(L, 2);  // func, udata
    lua_pushinteger(L, st->ncols);
    lua_createtable(L, st->ncols, 0);
    lua_createtable(L, st->ncols, 0);
    for (int i = 0; i < st->ncols; i++) {
        // SQL NULL becomes nil and leaves a hole in the values table, so a callback has to go by
        // ncols and not by the table's length.
        if (st->values[i])
            lua_pushstring(L, st->values[i]);
        else
            lua_pushnil(L);
        // With the value on top, -3 is the values table and -2 the names table; once the value is
        // popped and a name pushed, -2 is still the names table. Column 0 lands at index 1.
        lua_rawseti(L, -3, i + 1);
        lua_pushstring(L, st->names[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_call(L, 4, 1);
    // The type test keeps a string such as "1" from aborting, which lua_tonumber alone would
    // convert. Returning nothing lets the query go on.
    st->abort = lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) != 0;
    return 0;
}

int exec_row(void *arg, int ncols, char **values, char **names)
{
    auto *st = static_cast<exec_state *>(arg);
    lua_State *L = st->L;
    // This failure has a code of its own because no error object is on the stack for db_exec to
    // raise.
    if (!lua_checkstack(L, 8)) {
        st->rc = LSQL_NOSTACK;
        return 1;
    }
    *st = {L, ncols, values, names, false, LUA_OK};
    lua_pushcfunction(L, exec_call);
    // The absolute indices hold because db_exec fixes the stack at four slots and a successful row
    // leaves nothing behind.
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    lua_pushlightuserdata(L, st);
    st->rc = lua_pcall(L, 3, 0, 0);
    // Non-zero makes sqlite3_exec stop with ABORT, both for a callback that asked for it and for
    // one that failed; db_exec tells them apart by rc.
    return st->rc != LUA_OK || st->abort;
}

int db_exec(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    const char *sql = luaL_checkstring(L, 2);
    // Absent arguments become nil and surplus ones are dropped, which puts the function at 3 and
    // udata at 4 for exec_row.
    lua_settop(L, 4);
    int rc;
    if (lua_isnil(L, 3)) {
        rc = sqlite3_exec(db->db, sql, nullptr, nullptr, nullptr);
    } else {
        luaL_checktype(L, 3, LUA_TFUNCTION);
        exec_state st = {L, 0, nullptr, nullptr, false, LUA_OK};
        rc = sqlite3_exec(db->db, sql, exec_row, &st, nullptr);
        if (st.rc == LSQL_NOSTACK) return luaL_error(L, "stack overflow in exec callback");
        if (st.rc != LUA_OK) return lua_error(L);  // the callback's error is on the top
    }
    lua_pushinteger(L, rc);
    return 1;
}

constexpr luaL_Reg k_db_methods[] = {
    {"close", db_close},
    {"close_vm", db_close_vm},
    {"isopen", db_isopen},
    {"errcode", db_errcode},
    {"error_code", db_errcode},
    {"errmsg", db_errmsg},
    {"error_message", db_errmsg},
    {"changes", db_changes},
    {"total_changes", db_total_changes},
    {"last_insert_rowid", db_last_insert_rowid},
    {"interrupt", db_interrupt},
    {"db_filename", db_filename},
    {"busy_timeout", db_busy_timeout},
    {"load_extension", db_load_extension},
    {"key", db_key},
    {"rekey", db_rekey},
    {"prepare", db_prepare},
    {"rows", db_rows},
    {"nrows", db_nrows},
    {"urows", db_urows},
    {"exec", db_exec},
    {"execute", db_exec},
    {"__gc", db_gc},
    {"__close", db_gc},
    {"__tostring", db_tostring},
    {nullptr, nullptr},
};

constexpr luaL_Reg k_module[] = {
    {"open", lsql_open},
    {"open_v2", lsql_open_v2},
    {"open_memory", lsql_open_memory},
    {"complete", lsql_complete},
    {"version", lsql_version},
    {"lversion", lsql_lversion},
    {"temp_directory", lsql_temp_directory},
    {nullptr, nullptr},
};

}  // namespace

// Returns an open database or raises a Lua error, so callers need no null check. It also stores
// the calling state in db->L, which therefore follows the coroutine that used the database last.
lsql_db *lsql_checkdb(lua_State *L, int i)
{
    lsql_db *db = todb(L, i);
    if (!db) luaL_error(L, "bad argument %d (%s expected, got %s)", i, "sqlite database", luaL_typename(L, i));
    if (!db->db) luaL_argerror(L, i, "attempt to use closed sqlite database");
    db->L = L;
    return db;
}

// Puts c at the head of the list; c must not be linked already. prev holds the address of the
// pointer that leads to c, be it the list head or a neighbour's next. After linking A and then B,
// children is B, B's next is A and A's prev is the address of B's next.
void lsql_link(lsql_db *db, lsql_child *c)
{
    c->next = db->children;
    c->prev = &db->children;
    if (db->children) db->children->prev = &c->next;
    db->children = c;
}

// Because prev addresses the pointer itself, the first child needs no special case and the
// database is not needed. A null prev marks a child already off the list, so a second call does
// nothing.
void lsql_unlink(lsql_child *c)
{
    if (!c->prev) return;
    *c->prev = c->next;
    if (c->next) c->next->prev = c->prev;
    c->next = nullptr;
    c->prev = nullptr;
}

// Runs fn with ud as its light userdata argument, so that a Lua error cannot jump through the C
// frames of the caller. On success the stack is back at its old height and results are dropped. On
// an error one message is left on top for the caller to use and pop; with LSQL_NOSTACK nothing is
// pushed.
int lsql_protected(lua_State *L, lua_CFunction fn, void *ud)
{
    if (!lua_checkstack(L, 8)) return LSQL_NOSTACK;
    int top = lua_gettop(L);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, ud);
    int rc = lua_pcall(L, 1, LUA_MULTRET, 0);
    if (rc == LUA_OK) {
        lua_settop(L, top);
        return rc;
    }
    // Callers can thus read the message as text whatever was thrown; numbers pass too, since Lua
    // converts them.
    if (!lua_isstring(L, -1)) {
        lua_pop(L, 1);
        lua_pushliteral(L, "(error object is not a string)");
    }
    return rc;
}

// Text and blobs go by byte count, so embedded zeros survive, and both become Lua strings: the
// difference between them is lost. NULL becomes nil.
void lsql_push_value(lua_State *L, sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        lua_pushinteger(L, sqlite3_value_int64(v));
        break;
    case SQLITE_FLOAT:
        lua_pushnumber(L, sqlite3_value_double(v));
        break;
    case SQLITE_TEXT:
        lua_pushlstring(L, reinterpret_cast<const char *>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
        break;
    case SQLITE_BLOB:
        lua_pushlstring(L, static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

void lsql_push_column(lua_State *L, sqlite3_stmt *stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        lua_pushinteger(L, sqlite3_column_int64(stmt, i));
        break;
    case SQLITE_FLOAT:
        lua_pushnumber(L, sqlite3_column_double(stmt, i));
        break;
    case SQLITE_TEXT: {
        // The text is fetched before its size, because fetching may convert the encoding and with
        // it the byte count.
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
        lua_pushlstring(L, text, sqlite3_column_bytes(stmt, i));
        break;
    }
    case SQLITE_BLOB: {
        const void *blob = sqlite3_column_blob(stmt, i);
        lua_pushlstring(L, static_cast<const char *>(blob), sqlite3_column_bytes(stmt, i));
        break;
    }
    default:
        lua_pushnil(L);
        break;
    }
}

int luaopen_lsqlite3(lua_State *L)
{
    lue2_new_class(L, LSQL_DB_MT, k_db_methods);
    luaL_getmetatable(L, LSQL_DB_MT);
    // These join the same metatable, which is its own __index, so they become methods of database
    // objects like those in k_db_methods.
    luaL_setfuncs(L, lsql_db_func_methods, 0);
    luaL_setfuncs(L, lsql_db_blob_methods, 0);
    lua_pop(L, 1);
    lsql_open_stmt(L);
    lsql_open_funcs(L);
    lsql_open_backup(L);

    luaL_newlib(L, k_module);
    luaL_setfuncs(L, lsql_module_extra, 0);
    for (const named_int &c : k_constants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}

void lsqlite3_exit(void)
{
    // The path comes from SQLite's allocator and must be freed before the shutdown ends that
    // allocator; the null keeps a stale pointer from being used later.
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = nullptr;
    sqlite3_shutdown();
}
