// Statements of the SQL binding: binding values, stepping, the column
// accessors and the row iterators.
#include <climits>
#include <cstring>

#include "liblue2/lsqlite3/lsql_imp.h"

namespace {

// Gives null for a value of another type instead of raising, which lets isopen, __gc and
// __tostring take such a value.
lsql_stmt *tostmt(lua_State *L, int i) { return static_cast<lsql_stmt *>(luaL_testudata(L, i, LSQL_STMT_MT)); }

// Finalizes the statement and unlinks it from its database: the result
// code of sqlite3_finalize.
int finalize(lsql_stmt *s)
{
    // The code repeats the error of the last failed step, if there was one; the statement is freed
    // either way. The cleared stmt is the mark of a finalized statement that the other functions
    // test, and db must not be used after this.
    int rc = sqlite3_finalize(s->stmt);
    s->stmt = nullptr;
    s->db = nullptr;
    lsql_unlink(&s->link);
    return rc;
}

// The cast is valid because link is the first member of lsql_stmt.
void stmt_close(lsql_child *c) { finalize(reinterpret_cast<lsql_stmt *>(c)); }

// Binds the Lua value at idx to parameter n: nil (or none) as NULL, a
// boolean as 0 or 1, integers and floats by their kind, strings as text.
int bind_value(lua_State *L, sqlite3_stmt *stmt, int n, int idx)
{
    // Goes by the actual type, so the string "12" is bound as text and not turned into a number.
    switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL:
        return sqlite3_bind_null(stmt, n);
    case LUA_TBOOLEAN:
        return sqlite3_bind_int(stmt, n, lua_toboolean(L, idx));
    case LUA_TNUMBER:
        // Integers take the 64-bit call, since a double cannot hold every value above 2^53
        // exactly.
        if (lua_isinteger(L, idx)) return sqlite3_bind_int64(stmt, n, lua_tointeger(L, idx));
        return sqlite3_bind_double(stmt, n, lua_tonumber(L, idx));
    case LUA_TSTRING: {
        size_t len;
        const char *s = lua_tolstring(L, idx, &len);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as Lua may collect the string once the
        // call is over. The explicit length keeps embedded zero bytes.
        return sqlite3_bind_text64(stmt, n, s, len, SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default:
        // Tables, functions and other types raise a Lua error, while SQLite's own refusals come
        // back as result codes.
        return luaL_argerror(L, idx, lua_pushfstring(L, "cannot bind a %s", luaL_typename(L, idx)));
    }
}

// The parameter number of argument 2: an index, or a name with its prefix
// (":a", "$a", "@a"); 0 for a name the statement does not have.
int param_index(lua_State *L, lsql_stmt *s)
{
    // A string is always taken as a name, so "1" is not index 1. An unknown name gives 0, which
    // SQLite's bind calls refuse with SQLITE_RANGE.
    if (lua_type(L, 2) == LUA_TSTRING) return sqlite3_bind_parameter_index(s->stmt, lua_tostring(L, 2));
    return static_cast<int>(luaL_checkinteger(L, 2));
}

int stmt_bind(lua_State *L)
{
    lsql_stmt *s = lsql_checkstmt(L, 1);
    // A missing third argument binds NULL. SQLite refuses to bind with SQLITE_MISUSE while the
    // statement is stepped and not yet reset.
    lua_pushinteger(L, bind_value(L, s->stmt, param_index(L, s), 3));
    return 1;
}

int stmt_bind_blob(lua_State *L)
{
    lsql_stmt *s = lsql_checkstmt(L, 1);
    int n = param_index(L, s);
    size_t len;
    const char *blob = luaL_checklstring(L, 3, &len);
    // Lua has one string type for text and bytes, and bind_value stores it as text, so blobs need
    // this separate call.
    lua_pushinteger(L, sqlite3_bind_blob64(s->stmt, n, blob, len, SQLITE_TRANSIENT));
    return 1;
}

// bind_names(t): named parameters from the fields of t without their
// prefix, the others from t[1..n].
int stmt_bind_names(lua_State *L)
{
    lsql_stmt *s = lsql_checkstmt(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    // SQLite gives the highest parameter number here, not how many parameters are written: a lone
    // ?5 makes the count 5.
    int count = sqlite3_bind_parameter_count(s->stmt);
    for (int n = 1; n <= count; n++) {
        const char *name = sqlite3_bind_parameter_name(s->stmt, n);
        // Parameter ":a" reads t.a, while a plain "?" has no name and "?3" starts with a question
        // mark, so both read t[n]. A field that is absent yields nil and binds NULL.
        if (name && name[0] != '?')
            lua_getfield(L, 2, name + 1);
        else
            lua_geti(L, 2, n);
        int rc = bind_value(L, s->stmt, n, -1);
        lua_pop(L, 1);
        // Stops at the first refusal; the parameters before it stay bound.
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int stmt_bind_values(lua_State *L)
{
    lsql_stmt *s = lsql_checkstmt(L, 1);
    // Counts the arguments after the statement itself. An explicit trailing nil counts too, so
    // bind_values(1, nil) gives 2.
    int given = lua_gettop(L) - 1;
    int count = sqlite3_bind_parameter_count(s->stmt);
    if (given != count)
        return luaL_error(L, "incorrect number of parameters to bind (%d given, %d to bind)", given, count);
    for (int n = 1; n <= count; n++) {
        // The statement sits at stack index 1, so the value of parameter n is at n + 1.
        int rc = bind_value(L, s->stmt, n, n + 1);
        if (rc != SQLITE_OK) {
            lua_pushinteger(L, rc);
            return 1;
        }
    }
    lua_pushinteger(L, SQLITE_OK);
    return 1;
}

int stmt_bind_parameter_count(lua_State *L)
{
    lua_pushinteger(L, sqlite3_bind_parameter_count(lsql_checkstmt(L, 1)->stmt));
    return 1;
}

int stmt_bind_parameter_name(lua_State *L)
{
    lsql_stmt *s = lsql_checkstmt(L, 1);
    const char *name = sqlite3_bind_parameter_name(s->stmt, static_cast<int>(luaL_checkinteger(L, 2)));
    // A plain "?" and a number out of range have no name; the method then returns no value at all.
    if (!name) return 0;
    lua_pushstring(L, name);
    return 1;
}

int stmt_step(lua_State *L)
{
    // Returns SQLITE_ROW, SQLITE_DONE or an error code without raising. lsql_checkstmt has just
    // set the database's L, so Lua callbacks fired by the step run on the calling state.
    lua_pushinteger(L, sqlite3_step(lsql_checkstmt(L, 1)->stmt));
    return 1;
}

int stmt_reset(lua_State *L)
{
    // Makes the statement ready to run again and keeps its bindings. The code is that of the last
    // step's failure, not of the reset.
    lua_pushinteger(L, sqlite3_reset(lsql_checkstmt(L, 1)->stmt));
    return 1;
}

int stmt_finalize(lua_State *L)
{
    // A second finalize raises an error, because lsql_checkstmt refuses a statement without a
    // handle.
    lua_pushinteger(L, finalize(lsql_checkstmt(L, 1)));
    return 1;
}

int stmt_gc(lua_State *L)
{
    lsql_stmt *s = tostmt(L, 1);
    // Does nothing after an explicit finalize or once the database has closed the statement, so
    // __gc may follow __close.
    if (s && s->stmt) stmt_close(&s->link);
    return 0;
}

int stmt_isopen(lua_State *L)
{
    lsql_stmt *s = tostmt(L, 1);
    lua_pushboolean(L, s && s->stmt);
    return 1;
}

int stmt_tostring(lua_State *L)
{
    lsql_stmt *s = tostmt(L, 1);
    if (s && s->stmt)
        lua_pushfstring(L, "sqlite statement (%p)", static_cast<void *>(s));
    else
        lua_pushliteral(L, "sqlite statement (finalized)");
    return 1;
}

int stmt_columns(lua_State *L)
{
    lua_pushinteger(L, sqlite3_column_count(lsql_checkstmt(L, 1)->stmt));
    return 1;
}

int stmt_last_insert_rowid(lua_State *L)
{
    // The value belongs to the whole connection: an insert made through another statement of the
    // same database changes it.
    lua_pushinteger(L, sqlite3_last_insert_rowid(sqlite3_db_handle(lsql_checkstmt(L, 1)->stmt)));
    return 1;
}

// Column accessors: one column (0-based), an array, a table by column name,
// or the values one by one, of names, declared types or values.
enum column_part { NAME, TYPE, VALUE };

void push_part(lua_State *L, sqlite3_stmt *stmt, int i, column_part part)
{
    if (part == VALUE) {
        lsql_push_column(L, stmt, i);
        return;
    }
    const char *text = part == NAME ? sqlite3_column_name(stmt, i) : sqlite3_column_decltype(stmt, i);
    // The declared type is null for an expression such as count(*). An empty string stands in, so
    // arrays of types have no holes.
    lua_pushstring(L, text ? text : "");
}

int column_of(lua_State *L, column_part part)
{
    lsql_stmt *s = lsql_checkstmt(L, 1);
    lua_Integer i = luaL_checkinteger(L, 2);
    // Checked at full lua_Integer width before the cast to int, as SQLite leaves reading a column
    // out of range undefined. With 3 columns, 0 to 2 pass.
    luaL_argcheck(L, i >= 0 && i < sqlite3_column_count(s->stmt), 2, "index out of range");
    push_part(L, s->stmt, static_cast<int>(i), part);
    return 1;
}

// The parts of all columns in the shape of a row iterator kind: an array
// (LSQL_ROWS), a table by column name (LSQL_NROWS) or one by one
// (LSQL_UROWS); the count of values pushed.
int push_columns(lua_State *L, sqlite3_stmt *stmt, column_part part, int kind)
{
    int n = sqlite3_column_count(stmt);
    if (kind == LSQL_UROWS) {
        // Lua guarantees a C function only 20 free slots, and a wide row can need more.
        luaL_checkstack(L, n, "too many columns");
        for (int i = 0; i < n; i++) push_part(L, stmt, i, part);
        return n;
    }
    // Sizes the array part for LSQL_ROWS or the hash part for LSQL_NROWS, to avoid regrowth while
    // filling.
    lua_createtable(L, kind == LSQL_ROWS ? n : 0, kind == LSQL_ROWS ? 0 : n);
    for (int i = 0; i < n; i++) {
        push_part(L, stmt, i, part);
        // SQLite's column 0 goes to array index 1. In the table by name, columns that share a name
        // overwrite each other and the last one wins.
        if (kind == LSQL_ROWS)
            lua_rawseti(L, -2, i + 1);
        else
            lua_setfield(L, -2, sqlite3_column_name(stmt, i));
    }
    return 1;
}

int columns_of(lua_State *L, column_part part, int kind) { return push_columns(L, lsql_checkstmt(L, 1)->stmt, part, kind); }

int stmt_get_name(lua_State *L) { return column_of(L, NAME); }
int stmt_get_type(lua_State *L) { return column_of(L, TYPE); }
int stmt_get_value(lua_State *L) { return column_of(L, VALUE); }
int stmt_get_names(lua_State *L) { return columns_of(L, NAME, LSQL_ROWS); }
int stmt_get_types(lua_State *L) { return columns_of(L, TYPE, LSQL_ROWS); }
int stmt_get_values(lua_State *L) { return columns_of(L, VALUE, LSQL_ROWS); }
int stmt_get_unames(lua_State *L) { return columns_of(L, NAME, LSQL_UROWS); }
int stmt_get_utypes(lua_State *L) { return columns_of(L, TYPE, LSQL_UROWS); }
int stmt_get_uvalues(lua_State *L) { return columns_of(L, VALUE, LSQL_UROWS); }
int stmt_get_named_types(lua_State *L) { return columns_of(L, TYPE, LSQL_NROWS); }
int stmt_get_named_values(lua_State *L) { return columns_of(L, VALUE, LSQL_NROWS); }

// The iterator: steps once; a row as an array, a table by column name, or
// the values; nothing at the end (the statement is reset); a failed step
// raises the database's message.
int iterate(lua_State *L)
{
    // The upvalues were set by lsql_push_iterator, so no type check is made; they also keep the
    // statement alive as long as the iterator. Arguments passed by the for loop are ignored.
    lsql_stmt *s = static_cast<lsql_stmt *>(lua_touserdata(L, lua_upvalueindex(1)));
    int kind = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    // Has to come before the use of s->db, which finalize clears together with stmt.
    if (!s->stmt) return luaL_error(L, "attempt to use closed sqlite statement");
    // The loop may run in another coroutine than the one that made the iterator, so the state is
    // set anew at each step.
    s->db->L = L;
    int rc = sqlite3_step(s->stmt);
    if (rc == SQLITE_DONE) {
        // Ends the query's hold on the database. Returning nothing gives the loop a nil and stops
        // it; a further call would start again from the first row.
        sqlite3_reset(s->stmt);
        return 0;
    }
    if (rc != SQLITE_ROW) {
        // The message is copied to the Lua stack before the reset touches the connection again,
        // and the reset comes before lua_error because that does not return.
        lua_pushstring(L, sqlite3_errmsg(sqlite3_db_handle(s->stmt)));
        sqlite3_reset(s->stmt);
        return lua_error(L);
    }
    return push_columns(L, s->stmt, VALUE, kind);
}

int stmt_rows_of(lua_State *L, int kind)
{
    // Called for its checks alone: lsql_push_iterator itself does not test the type or whether the
    // statement is open.
    lsql_checkstmt(L, 1);
    return lsql_push_iterator(L, 1, kind);
}

int stmt_rows(lua_State *L) { return stmt_rows_of(L, LSQL_ROWS); }
int stmt_nrows(lua_State *L) { return stmt_rows_of(L, LSQL_NROWS); }
int stmt_urows(lua_State *L) { return stmt_rows_of(L, LSQL_UROWS); }

constexpr luaL_Reg k_stmt_methods[] = {
    {"bind", stmt_bind},
    {"bind_blob", stmt_bind_blob},
    {"bind_names", stmt_bind_names},
    {"bind_values", stmt_bind_values},
    {"bind_parameter_count", stmt_bind_parameter_count},
    {"bind_parameter_name", stmt_bind_parameter_name},
    {"step", stmt_step},
    {"reset", stmt_reset},
    {"finalize", stmt_finalize},
    {"isopen", stmt_isopen},
    {"columns", stmt_columns},
    {"last_insert_rowid", stmt_last_insert_rowid},
    {"get_name", stmt_get_name},
    {"get_type", stmt_get_type},
    {"get_value", stmt_get_value},
    {"get_names", stmt_get_names},
    {"get_types", stmt_get_types},
    {"get_values", stmt_get_values},
    {"get_unames", stmt_get_unames},
    {"get_utypes", stmt_get_utypes},
    {"get_uvalues", stmt_get_uvalues},
    {"get_named_types", stmt_get_named_types},
    {"get_named_values", stmt_get_named_values},
    {"rows", stmt_rows},
    {"nrows", stmt_nrows},
    {"urows", stmt_urows},
    {"__gc", stmt_gc},
    {"__close", stmt_gc},
    {"__tostring", stmt_tostring},
    {nullptr, nullptr},
};

}  // namespace

// The order matters: the type is checked first, then the handle, and only then is s->db used,
// which is null in a finalized statement. The Lua error calls do not return.
lsql_stmt *lsql_checkstmt(lua_State *L, int i)
{
    lsql_stmt *s = tostmt(L, i);
    if (!s) luaL_error(L, "bad argument %d (%s expected, got %s)", i, "sqlite statement", luaL_typename(L, i));
    if (!s->stmt) luaL_argerror(L, i, "attempt to use closed sqlite statement");
    s->db->L = L;
    return s;
}

lsql_stmt *lsql_new_stmt(lua_State *L, int db_index, lsql_db *db, sqlite3_stmt *stmt, bool temp)
{
    // Made absolute because the new userdata shifts relative indices: with three values on the
    // stack, -1 becomes 3.
    db_index = lua_absindex(L, db_index);
    auto *s = static_cast<lsql_stmt *>(lua_newuserdatauv(L, sizeof(lsql_stmt), 1));
    s->link = {nullptr, nullptr, LSQL_CHILD_STMT, stmt_close};
    s->stmt = stmt;
    s->db = db;
    s->temp = temp;
    lsql_link(db, &s->link);
    // Set only after the fields and the link are in place, so stmt_gc finds a complete record.
    luaL_setmetatable(L, LSQL_STMT_MT);
    // The user value keeps the database userdata alive, and with it the record that s->db points
    // to.
    lua_pushvalue(L, db_index);
    lua_setiuservalue(L, -2, 1);
    return s;
}

int lsql_push_iterator(lua_State *L, int i, int kind)
{
    i = lua_absindex(L, i);
    auto *s = static_cast<lsql_stmt *>(lua_touserdata(L, i));
    lua_pushvalue(L, i);
    lua_pushinteger(L, kind);
    lua_pushcclosure(L, iterate, 2);
    // A statement from the script yields just the iterator and stays open for reuse after the
    // loop. A temporary one is also passed as the fourth value, the closing value, so leaving the
    // loop by its end, a break or an error runs __close and finalizes it at once.
    if (!s->temp) return 1;
    // for ... in iterator, state, initial value, closing value
    lua_pushvalue(L, i);
    lua_pushnil(L);
    lua_pushvalue(L, i);
    return 4;
}

// Has to run before the first lsql_new_stmt, which sets the metatable by name.
void lsql_open_stmt(lua_State *L) { lue2_new_class(L, LSQL_STMT_MT, k_stmt_methods); }
