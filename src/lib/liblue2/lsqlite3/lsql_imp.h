// Records and helpers shared by the files of the SQL binding (private to
// this folder). The database record keeps a list of the objects made from
// it that are still open (statements, backups, blobs), so that closing or
// collecting the database closes them first.
#pragma once

#include <lua.hpp>
#include <sqlite3.h>

#include "liblue2/lue2_class.h"

#define LSQL_DB_MT ":sqlite3"
#define LSQL_STMT_MT ":sqlite3:stmt"
#define LSQL_CTX_MT ":sqlite3:ctx"
#define LSQL_BACKUP_MT ":sqlite3:backup"
#define LSQL_BLOB_MT ":sqlite3:blob"

// Callbacks a database holds: a function and its user value, as registry
// references (LUA_NOREF when unset).
enum lsql_hook { LSQL_BUSY, LSQL_PROGRESS, LSQL_COMMIT, LSQL_ROLLBACK, LSQL_UPDATE, LSQL_TRACE, LSQL_HOOKS };

struct lsql_db;

// An object of a database that must be closed before it: a statement, a
// backup (listed with both its databases) or a blob.
enum { LSQL_CHILD_STMT, LSQL_CHILD_BACKUP, LSQL_CHILD_BLOB };
struct lsql_child {
    lsql_child *next;
    lsql_child **prev;  // none while unlinked
    int kind;
    void (*close)(lsql_child *c);  // closes the object and unlinks it
};

struct lsql_db {
    sqlite3 *db;      // none once closed
    lua_State *L;     // the state of the call now inside SQLite: callbacks run there
    lsql_child *children;
    int hooks[LSQL_HOOKS][2];
};

struct lsql_stmt {
    lsql_child link;  // first: a statement is its link
    sqlite3_stmt *stmt;  // none once finalized
    lsql_db *db;
    bool temp;  // made by an iterator or exec of the binding itself
};

// The database of argument i, open (else a Lua error naming the argument);
// its L becomes the calling state.
lsql_db *lsql_checkdb(lua_State *L, int i);
// The statement of argument i, not finalized.
lsql_stmt *lsql_checkstmt(lua_State *L, int i);

void lsql_link(lsql_db *db, lsql_child *c);
void lsql_unlink(lsql_child *c);

// Pushes column i of the current row as a Lua value.
void lsql_push_column(lua_State *L, sqlite3_stmt *stmt, int i);
// Pushes a value SQLite handed to a function or hook.
void lsql_push_value(lua_State *L, sqlite3_value *v);

// Runs fn(ud) in protected mode (fn gets ud as a light userdata at 1 and
// leaves the stack as it likes): LUA_OK, or the error code with a message
// pushed. Callbacks from inside SQLite make every Lua call through this,
// so no error unwinds SQLite's frames; the stack is kept otherwise. When
// not even the stack can grow: LSQL_NOSTACK, with nothing pushed.
constexpr int LSQL_NOSTACK = -1;
int lsql_protected(lua_State *L, lua_CFunction fn, void *ud);

// The metatables of statements, of function contexts, and of backups and
// blobs. The database methods of lsql_func.cpp (user functions, hooks) and
// lsql_backup.cpp (blob_open), and the module function backup_init, are in
// the lists.
void lsql_open_stmt(lua_State *L);
void lsql_open_funcs(lua_State *L);
void lsql_open_backup(lua_State *L);
extern const luaL_Reg lsql_db_func_methods[];
extern const luaL_Reg lsql_db_blob_methods[];
extern const luaL_Reg lsql_module_extra[];

// Makes a statement object of stmt (owned from now on) on the top.
lsql_stmt *lsql_new_stmt(lua_State *L, int db_index, lsql_db *db, sqlite3_stmt *stmt, bool temp);
// The iterators of rows, nrows and urows over the statement at index i.
int lsql_push_iterator(lua_State *L, int i, int kind);
enum { LSQL_ROWS, LSQL_NROWS, LSQL_UROWS };

// Drops the registry references of a hook.
void lsql_hook_clear(lua_State *L, lsql_db *db, lsql_hook hook);
