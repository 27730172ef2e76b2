// The SQL binding: lsqlite3's Lua API over SQLite with SQLite3 Multiple
// Ciphers, preloaded as "lsqlcipher". Module functions (open, open_memory,
// open_v2, backup_init, complete, version, lversion, temp_directory, the
// result, authorizer and open-flag constants), database objects (":sqlite3":
// exec, prepare, rows/nrows/urows, hooks, user functions, aggregates and
// collations, blob handles, and the key and rekey methods of the cipher
// layer), statements, function contexts, backups and blobs.
//
// SQL text from scripts is compiled by SQLite as it stands; values reach it
// only through the bind calls. A Lua error in a callback that SQLite calls
// never crosses SQLite's frames: it is caught there and becomes the SQL
// error of that call (functions, aggregates) or is raised again once SQLite
// has returned (exec's row callback).
//
// Objects hold their database object (a statement, backup or blob keeps it
// alive); a database closed or collected finalizes what is left of its own.
// SQLite is built thread-safe; each object is used by the state that made
// it.
#pragma once

#include <lua.hpp>

int luaopen_lsqlite3(lua_State *L);

// Shuts SQLite and its cipher layer down (after the last state is closed).
void lsqlite3_exit(void);
