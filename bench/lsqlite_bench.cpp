// 100,000 inserts in one transaction: through the SQL binding from Lua
// against the same statements through SQLite's C API, without and with a
// key (bench/bindings.sh prints the ratios).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "bench_dir.h"
#include "liblue2/lsqlite3/lsqlite3.h"

namespace {

constexpr int k_rows = 100000;

std::string db_path()
{
    // dir is declared before path because the path is built from it; the directory is removed at
    // exit.
    static bench_dir dir{"kx_sql_bench"};
    static std::string path = dir.path + "/bench.db";
    return path;
}

// The result is ignored, since before the first run there is no file to remove.
void remove_db() { unlink(db_path().c_str()); }

void BM_Sql_InsertC(benchmark::State &state)
{
    bool keyed = state.range(0) != 0;
    for (auto _ : state) {
        // The old database has to go, or CREATE TABLE would find the table already there. The
        // pause keeps the removal out of the time.
        state.PauseTiming();
        remove_db();
        state.ResumeTiming();
        sqlite3 *db = nullptr;
        if (sqlite3_open(db_path().c_str(), &db) != SQLITE_OK) abort();
        // The key must come right after opening, before a statement touches the database. 9 is the
        // length of "bench key".
        if (keyed) sqlite3_key_v2(db, "main", "bench key", 9);
        // BEGIN leaves the transaction open until the COMMIT after the loop; without it each
        // insert would be a transaction of its own.
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER, name TEXT, v REAL); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr);
        char name[32];
        for (int i = 0; i < k_rows; i++) {
            int n = snprintf(name, sizeof name, "name %d", i);
            sqlite3_bind_int64(st, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy the text, as name is overwritten for the next
            // row.
            sqlite3_bind_text(st, 2, name, n, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 3, i * 0.5);
            if (sqlite3_step(st) != SQLITE_DONE) abort();
            // A statement that has been stepped must be reset before new values can be bound.
            sqlite3_reset(st);
        }
        // Finalized before closing, because sqlite3_close refuses a connection that still has
        // statements.
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    remove_db();
}

// The same steps as the C loop. Its arguments arrive through "..." in the order in which
// BM_Sql_InsertLua pushes them.
constexpr char k_chunk[] = R"~(
local path, keyed, rows = ...
local db = lsqlcipher.open(path)
if keyed then db:key('bench key') end
db:exec('CREATE TABLE t(id INTEGER, name TEXT, v REAL); BEGIN')
local st = db:prepare('INSERT INTO t VALUES(?, ?, ?)')
for i = 0, rows - 1 do
  st:bind_values(i, 'name ' .. i, i * 0.5)
  st:step()
  st:reset()
end
st:finalize()
db:exec('COMMIT')
db:close()
)~";

void BM_Sql_InsertLua(benchmark::State &state)
{
    bool keyed = state.range(0) != 0;
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    // Registers the module under the global name that the chunk uses.
    luaL_requiref(L, "lsqlcipher", luaopen_lsqlite3, 1);
    lua_pop(L, 1);
    for (auto _ : state) {
        state.PauseTiming();
        remove_db();
        state.ResumeTiming();
        // sizeof counts the closing NUL, hence the - 1. The chunk is compiled anew in each
        // iteration, so that small cost is timed.
        if (luaL_loadbuffer(L, k_chunk, sizeof k_chunk - 1, "=bench") != LUA_OK) abort();
        lua_pushstring(L, db_path().c_str());
        lua_pushboolean(L, keyed);
        lua_pushinteger(L, k_rows);
        if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
            fprintf(stderr, "%s\n", lua_tostring(L, -1));
            abort();
        }
    }
    lua_close(L);
    remove_db();
}

}  // namespace

// Argument 0 runs without a key and 1 with one.
BENCHMARK(BM_Sql_InsertC)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sql_InsertLua)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
