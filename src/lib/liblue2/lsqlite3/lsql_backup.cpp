// Online backups between two databases and blob handles on one value.
//
// sqlite3.backup_init(target, target_name, source, source_name) -> backup
//   backup:step(pages) -> code, remaining(), pagecount(), finish() -> code
// db:blob_open(table, column, rowid [, writable [, schema]]) -> blob, or nil,
//   code, message
//   blob:read([n [, offset]]) -> bytes (offsets count from 0), or nil, code
//   blob:write(bytes [, offset]) -> code, bytes(), reopen(rowid) -> code,
//   close() -> code
#include <climits>
#include <cstddef>

#include "liblue2/lsqlite3/lsql_imp.h"

namespace {

// Listed with both databases: closing either one finishes it.
struct lsql_backup {
    // Has to stay the first member: backup_close_dst casts the link's address straight to the
    // record.
    lsql_child dst_link;  // first
    lsql_child src_link;
    sqlite3_backup *bu;  // none once finished
};

// The close callback gets only the address of the link. src_link is not at offset 0, so its offset
// is subtracted to get back to the record.
lsql_backup *of_src_link(lsql_child *c)
{
    return reinterpret_cast<lsql_backup *>(reinterpret_cast<char *>(c) - offsetof(lsql_backup, src_link));
}

// Common end of a backup, reached from finish, from the collector and from the close callback of
// either database. It needs a live handle. Both links are removed whichever side started it, so
// the other database keeps no pointer to a finished record, and the cleared bu makes later calls
// fail in check_backup and backup_gc do nothing.
int backup_finish_imp(lsql_backup *b)
{
    int rc = sqlite3_backup_finish(b->bu);
    b->bu = nullptr;
    lsql_unlink(&b->dst_link);
    lsql_unlink(&b->src_link);
    return rc;
}

void backup_close_dst(lsql_child *c) { backup_finish_imp(reinterpret_cast<lsql_backup *>(c)); }
void backup_close_src(lsql_child *c) { backup_finish_imp(of_src_link(c)); }

int lsql_backup_init(lua_State *L)
{
    lsql_db *dst = lsql_checkdb(L, 1);
    const char *dst_name = luaL_checkstring(L, 2);
    lsql_db *src = lsql_checkdb(L, 3);
    const char *src_name = luaL_checkstring(L, 4);
    // On failure SQLite stores the error code and message in the target connection, so the script
    // gets a bare nil and can ask the target database for the reason.
    sqlite3_backup *bu = sqlite3_backup_init(dst->db, dst_name, src->db, src_name);
    if (!bu) {
        lua_pushnil(L);
        return 1;
    }
    auto *b = static_cast<lsql_backup *>(lua_newuserdatauv(L, sizeof(lsql_backup), 2));
    // The record is filled before the metatable with __gc is set, so the finalizer cannot meet
    // uninitialised fields.
    b->dst_link = {nullptr, nullptr, LSQL_CHILD_BACKUP, backup_close_dst};
    b->src_link = {nullptr, nullptr, LSQL_CHILD_BACKUP, backup_close_src};
    b->bu = bu;
    lsql_link(dst, &b->dst_link);
    lsql_link(src, &b->src_link);
    luaL_setmetatable(L, LSQL_BACKUP_MT);
    // The two user values keep both database userdata alive while the backup is reachable: 1 holds
    // the target, 2 the source.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    lua_pushvalue(L, 3);
    lua_setiuservalue(L, -2, 2);
    return 1;
}

lsql_backup *check_backup(lua_State *L)
{
    auto *b = static_cast<lsql_backup *>(luaL_checkudata(L, 1, LSQL_BACKUP_MT));
    if (!b->bu) luaL_argerror(L, 1, "attempt to use finished sqlite backup");
    return b;
}

int backup_step(lua_State *L)
{
    lsql_backup *b = check_backup(L);
    // A negative count copies all remaining pages. SQLITE_OK means that pages are left and
    // SQLITE_DONE that the copy is complete; errors come back as codes and are not raised.
    lua_pushinteger(L, sqlite3_backup_step(b->bu, static_cast<int>(luaL_checkinteger(L, 2))));
    return 1;
}

int backup_remaining(lua_State *L)
{
    // SQLite updates this figure and the page count only during a step, so they do not follow
    // later changes to the source.
    lua_pushinteger(L, sqlite3_backup_remaining(check_backup(L)->bu));
    return 1;
}

int backup_pagecount(lua_State *L)
{
    lua_pushinteger(L, sqlite3_backup_pagecount(check_backup(L)->bu));
    return 1;
}

int backup_finish(lua_State *L)
{
    lua_pushinteger(L, backup_finish_imp(check_backup(L)));
    return 1;
}

// Serves both __gc and __close. A backup finished earlier, by the script or by a closing database,
// has no bu and is skipped.
int backup_gc(lua_State *L)
{
    auto *b = static_cast<lsql_backup *>(luaL_testudata(L, 1, LSQL_BACKUP_MT));
    if (b && b->bu) backup_finish_imp(b);
    return 0;
}

constexpr luaL_Reg k_backup_methods[] = {
    {"step", backup_step},
    {"remaining", backup_remaining},
    {"pagecount", backup_pagecount},
    {"finish", backup_finish},
    {"__gc", backup_gc},
    {"__close", backup_gc},
    {nullptr, nullptr},
};

// Blobs ---------------------------------------------------------------------

struct lsql_blob {
    // Has to stay first, because blob_close_link casts the link to the record.
    lsql_child link;  // first
    sqlite3_blob *blob;  // none once closed
};

// SQLite releases the handle even when it returns an error code, so the record is cleared and
// unlinked whatever rc is.
int blob_close_imp(lsql_blob *b)
{
    int rc = sqlite3_blob_close(b->blob);
    b->blob = nullptr;
    lsql_unlink(&b->link);
    return rc;
}

void blob_close_link(lsql_child *c) { blob_close_imp(reinterpret_cast<lsql_blob *>(c)); }

int db_blob_open(lua_State *L)
{
    lsql_db *db = lsql_checkdb(L, 1);
    const char *table = luaL_checkstring(L, 2);
    const char *column = luaL_checkstring(L, 3);
    lua_Integer rowid = luaL_checkinteger(L, 4);
    // A missing argument 5 counts as false and opens the blob read-only.
    int writable = lua_toboolean(L, 5);
    const char *schema = luaL_optstring(L, 6, "main");
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(db->db, schema, table, column, rowid, writable, &blob);
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        lua_pushstring(L, sqlite3_errmsg(db->db));
        return 3;
    }
    auto *b = static_cast<lsql_blob *>(lua_newuserdatauv(L, sizeof(lsql_blob), 1));
    b->link = {nullptr, nullptr, LSQL_CHILD_BLOB, blob_close_link};
    b->blob = blob;
    lsql_link(db, &b->link);
    luaL_setmetatable(L, LSQL_BLOB_MT);
    // Keeps the database userdata alive for as long as the blob is.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    return 1;
}

lsql_blob *check_blob(lua_State *L)
{
    auto *b = static_cast<lsql_blob *>(luaL_checkudata(L, 1, LSQL_BLOB_MT));
    if (!b->blob) luaL_argerror(L, 1, "attempt to use closed sqlite blob");
    return b;
}

// An offset and a length inside a blob of size bytes, or a Lua error.
int check_range(lua_State *L, int size, int len_arg, int off_arg, int *len)
{
    lua_Integer off = luaL_optinteger(L, off_arg, 0);
    // An offset equal to the size is accepted and leaves room for zero bytes only.
    luaL_argcheck(L, off >= 0 && off <= size, off_arg, "offset out of blob");
    // With len_arg 0 the caller has already put the length in *len, as blob_write does. Otherwise
    // the default is the rest of the blob: size 10 and offset 4 give 6.
    lua_Integer n = len_arg ? luaL_optinteger(L, len_arg, size - off) : *len;
    // Comparing with size - off avoids an overflowing off + n, and bounds n by an int so that the
    // cast below loses nothing. For size 10 and offset 4, 6 passes and 7 is refused.
    luaL_argcheck(L, n >= 0 && n <= size - off, len_arg ? len_arg : 2, "range past the end of the blob");
    *len = static_cast<int>(n);
    return static_cast<int>(off);
}

int blob_read(lua_State *L)
{
    lsql_blob *b = check_blob(L);
    int len = 0;
    int off = check_range(L, sqlite3_blob_bytes(b->blob), 2, 3, &len);
    luaL_Buffer buf;
    char *out = luaL_buffinitsize(L, &buf, static_cast<size_t>(len));
    int rc = sqlite3_blob_read(b->blob, out, len, off);
    // The unfinished buffer is simply abandoned: only the top two stack values are returned.
    if (rc != SQLITE_OK) {
        lua_pushnil(L);
        lua_pushinteger(L, rc);
        return 2;
    }
    luaL_pushresultsize(&buf, static_cast<size_t>(len));
    return 1;
}

int blob_write(lua_State *L)
{
    lsql_blob *b = check_blob(L);
    size_t n;
    const char *data = luaL_checklstring(L, 2, &n);
    // Capped before the conversion, so a huge size_t cannot wrap to a small or negative int that
    // check_range would accept.
    int len = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    int off = check_range(L, sqlite3_blob_bytes(b->blob), 0, 3, &len);
    // A write replaces bytes in place and cannot change the blob's size. On a read-only handle it
    // gives SQLITE_READONLY.
    lua_pushinteger(L, sqlite3_blob_write(b->blob, data, len, off));
    return 1;
}

int blob_bytes(lua_State *L)
{
    lua_pushinteger(L, sqlite3_blob_bytes(check_blob(L)->blob));
    return 1;
}

int blob_reopen(lua_State *L)
{
    lsql_blob *b = check_blob(L);
    // Moves the handle to another row of the same table and column, which is cheaper than a new
    // open. After a failure SQLite treats the handle as aborted: reads and writes give
    // SQLITE_ABORT, but it still has to be closed.
    lua_pushinteger(L, sqlite3_blob_reopen(b->blob, luaL_checkinteger(L, 2)));
    return 1;
}

int blob_close(lua_State *L)
{
    lua_pushinteger(L, blob_close_imp(check_blob(L)));
    return 1;
}

int blob_gc(lua_State *L)
{
    auto *b = static_cast<lsql_blob *>(luaL_testudata(L, 1, LSQL_BLOB_MT));
    if (b && b->blob) blob_close_imp(b);
    return 0;
}

constexpr luaL_Reg k_blob_methods[] = {
    {"read", blob_read},
    {"write", blob_write},
    {"bytes", blob_bytes},
    {"reopen", blob_reopen},
    {"close", blob_close},
    {"__gc", blob_gc},
    {"__close", blob_gc},
    {nullptr, nullptr},
};

}  // namespace

// The extern declaration in lsql_imp.h gives this const array external linkage; without it, it
// would be local to this unit.
const luaL_Reg lsql_module_extra[] = {
    {"backup_init", lsql_backup_init},
    {nullptr, nullptr},
};

const luaL_Reg lsql_db_blob_methods[] = {
    {"blob_open", db_blob_open},
    {nullptr, nullptr},
};

// Has to run before backup_init or blob_open is used, since both look their metatable up by name.
void lsql_open_backup(lua_State *L)
{
    lue2_new_class(L, LSQL_BACKUP_MT, k_backup_methods);
    lue2_new_class(L, LSQL_BLOB_MT, k_blob_methods);
}
