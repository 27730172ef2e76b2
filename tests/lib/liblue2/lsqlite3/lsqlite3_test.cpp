// The SQL binding in plain states: statements, bindings and iterators,
// functions, aggregates, collations and hooks, backups and blobs, errors of
// bad SQL and closed objects, and encrypted files written, refused without
// or with a wrong key, read with it, rekeyed, unreadable to Debian's sqlite3
// and damaged on purpose.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/liblue2/lue2_test_util.h"
#include "liblue2/lsqlite3/lsqlite3.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

// Returns the chunk's error message, or "" when it ran through, which is what the tests compare
// with. dir reaches the chunk as T; chunks that open no file of their own leave it empty.
std::string run(const std::string &chunk, const std::string &dir = "")
{
    // The alias lets the chunks say sqlite3 although the module is handed over as lsqlcipher. It
    // takes up a line of its own, so a line number in an error message is one higher than the line
    // within the chunk.
    return run_plain("local sqlite3 = lsqlcipher\n" + chunk, {{"lsqlcipher", luaopen_lsqlite3}}, {{"T", dir}});
}

// One scenario: what labels a failure through SCOPED_TRACE, and chunk is Lua code that checks
// itself with assert, so a failed expectation arrives as the error text of run. Backslashes are
// doubled where Lua, not C++, is to read the escape: '\\0' becomes Lua's \0 and does not end the C
// string.
struct Case {
    const char *what;
    const char *chunk;
};

// Some expected values need deriving. Two one-row INSERTs give changes() 1 but total_changes() 2.
// In the binding case ?, :r, $s and @b take the indexes 1 to 4 and ?5 the fifth, so index 6 is out
// of range; columns count from 0, so get_value(6) raises on six columns. Texts with \0 inside must
// keep their full length, and true is stored as 1. bind_values counts a trailing nil as a value,
// while a single value for two parameters raises. temp_directory returns the previous setting, and
// the case ends by putting it back to nil.
const Case k_statements[] = {
    {"exec, rows, nrows and urows",
     "local db = sqlite3.open_memory()\n"
     "assert(db:exec('CREATE TABLE t(a, b); INSERT INTO t VALUES(1, \"x\"); INSERT INTO t VALUES(2, NULL)') == \n"
     "sqlite3.OK)\n"
     "local n = 0 for r in db:rows('SELECT a, b FROM t ORDER BY a') do n = n + 1 assert(r[1] == n) end assert(n == 2)\n"
     "for r in db:nrows('SELECT a, b FROM t WHERE a = 1') do assert(r.a == 1 and r.b == 'x') end\n"
     "local got = {} for a, b in db:urows('SELECT a, b FROM t ORDER BY a') do got[#got + 1] = tostring(a) .. \n"
     "tostring(b) end assert(table.concat(got, ',') == '1x,2nil')\n"
     "assert(db:changes() == 1 and db:total_changes() == 2 and db:last_insert_rowid() == 2)"},
    {"a loop left early finalizes its statement, so the database closes",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)')\n"
     "for r in db:rows('SELECT a FROM t') do break end\n"
     "assert(db:close() == sqlite3.OK) assert(not db:isopen())"},
    {"exec's callback gets udata, count, values and names; non-zero aborts",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2.5);"
     " INSERT INTO t VALUES(3, 4)')\n"
     "local seen = {} local rc = db:exec('SELECT * FROM t', function(ud, n, vals, names)\n"
     " assert(ud == 'u' and n == 2 and names[1] == 'a' and names[2] == 'b') seen[#seen + 1] = vals[1] .. '/' .. vals[2]\n"
     " return 0 end, 'u')\n"
     "assert(rc == sqlite3.OK and seen[1] == '1/2.5' and seen[2] == '3/4')\n"
     "assert(db:exec('SELECT * FROM t', function() return 1 end) == sqlite3.ABORT)"},
    {"an error in exec's callback is raised after SQLite returns",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a); INSERT INTO t VALUES(1)')\n"
     "local ok, err = pcall(db.exec, db, 'SELECT * FROM t', function() error('boom') end)\n"
     "assert(not ok and err:find('boom')) assert(db:exec('SELECT 1') == sqlite3.OK)"},
    {"prepare, bind by index and name, step and the column accessors",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)')\n"
     "local st = assert(db:prepare('INSERT INTO t VALUES(?, :r, $s, @b, ?5)'))\n"
     "assert(st:bind_parameter_count() == 5 and st:bind_parameter_name(2) == ':r' and st:bind_parameter_name(1) == nil)\n"
     "assert(st:bind(1, 7) == sqlite3.OK and st:bind(':r', 1.5) == sqlite3.OK and st:bind(3, 'a\\0b') == 0)\n"
     "assert(st:bind_blob(4, '\\1\\2') == 0 and st:bind(5, true) == 0 and st:bind(6, 1) == sqlite3.RANGE)\n"
     "assert(st:step() == sqlite3.DONE) assert(st:finalize() == sqlite3.OK and not st:isopen())\n"
     "local q = db:prepare('SELECT i, r, s, b, n, typeof(b) AS tb FROM t')\n"
     "assert(q:columns() == 6 and q:step() == sqlite3.ROW)\n"
     "assert(q:get_value(0) == 7 and math.type(q:get_value(0)) == 'integer' and q:get_value(1) == 1.5)\n"
     "assert(q:get_value(2) == 'a\\0b' and q:get_value(3) == '\\1\\2' and q:get_value(4) == 1 and q:get_value(5) == \n"
     "'blob')\n"
     "assert(q:get_name(0) == 'i' and q:get_type(0) == 'INTEGER' and q:get_types()[3] == 'TEXT')\n"
     "local names = q:get_names() assert(#names == 6 and names[6] == 'tb')\n"
     "local nv = q:get_named_values() assert(nv.s == 'a\\0b' and nv.tb == 'blob')\n"
     "assert(select('#', q:get_uvalues()) == 6 and select(2, q:get_unames()) == 'r')\n"
     "assert(q:step() == sqlite3.DONE and q:reset() == sqlite3.OK and q:step() == sqlite3.ROW)\n"
     "assert(not pcall(q.get_value, q, 6)) q:finalize()"},
    {"bind_names and bind_values",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a, b)')\n"
     "local st = db:prepare('INSERT INTO t VALUES(:a, :b)')\n"
     "assert(st:bind_names{a = 1, b = 'two'} == 0 and st:step() == sqlite3.DONE) st:reset()\n"
     "assert(st:bind_values(3, nil) == 0 and st:step() == sqlite3.DONE) st:finalize()\n"
     "local pos = db:prepare('SELECT ?1 + ?2') assert(pos:bind_names{10, 5} == 0 and pos:step() == sqlite3.ROW)\n"
     "assert(pos:get_value(0) == 15)\n"
     "local ok, err = pcall(pos.bind_values, pos, 1) assert(not ok and err:find('1 given, 2 to bind'))\n"
     "assert(not pcall(pos.bind, pos, 1, {})) pos:finalize()\n"
     "local n = 0 for a, b in db:urows('SELECT a, b FROM t ORDER BY rowid') do n = n + 1 end assert(n == 2)"},
    {"values stay values: quotes and SQL in a bound text do nothing",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a)')\n"
     "local evil = \"x'); DROP TABLE t; --\"\n"
     "local st = db:prepare('INSERT INTO t VALUES(?)') st:bind(1, evil) assert(st:step() == sqlite3.DONE) \n"
     "st:finalize()\n"
     "for a in db:urows('SELECT a FROM t') do assert(a == evil) end\n"
     "for n in db:urows(\"SELECT count(*) FROM sqlite_master WHERE name = 't'\") do assert(n == 1) end"},
    {"statement iterators run again after the end",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a); INSERT INTO t VALUES(4)')\n"
     "local st = db:prepare('SELECT a FROM t') for _ = 1, 2 do local n = 0\n"
     " for r in st:nrows() do n = n + r.a end assert(n == 4) end\n"
     "for a in st:urows() do assert(a == 4) end for r in st:rows() do assert(r[1] == 4) end st:finalize()"},
    {"complete, version, lversion, temp_directory and constants",
     "assert(sqlite3.complete('SELECT 1;') and not sqlite3.complete('SELECT'))\n"
     "assert(sqlite3.version():match('^3%.%d+%.%d+')) assert(sqlite3.lversion():match('^%d+%.%d+'))\n"
     "assert(sqlite3.ROW == 100 and sqlite3.DONE == 101 and sqlite3.NOTADB == 26 and sqlite3.UPDATE == 23)\n"
     "assert(sqlite3.OPEN_READWRITE == 2 and sqlite3.OPEN_CREATE == 4)\n"
     "assert(sqlite3.temp_directory() == nil) assert(sqlite3.temp_directory(T) == nil)\n"
     "assert(sqlite3.temp_directory() == T) assert(sqlite3.temp_directory(nil) == T) assert(sqlite3.temp_directory() \n"
     "== nil)"},
    {"the build's options: math, JSON, FTS5, R*Tree, extension functions, default page size",
     "local db = sqlite3.open_memory()\n"
     "for v in db:urows('SELECT round(sqrt(16)), json_extract(\\'{\"a\":5}\\', \\'$.a\\')') do end\n"
     "assert(db:exec('CREATE VIRTUAL TABLE f USING fts5(x); CREATE VIRTUAL TABLE r USING rtree(id, a, b)') == 0)\n"
     "for n in db:urows('SELECT length(uuid())') do assert(n == 36) end\n"
     "for v in db:urows('SELECT value FROM generate_series(1, 3) LIMIT 1') do assert(v == 1) end\n"
     "for p in db:urows('PRAGMA page_size') do assert(p == 4096) end\n"
     "for t in db:urows('PRAGMA temp_store') do assert(t == 0) end"},
};

TEST(Lsqlite3, StatementsBindingsAndIterators)
{
    // One directory serves the whole table, and the temp_directory case uses its path. SQLite
    // keeps that setting for the process, so the case has to reset it before the directory goes
    // away.
    TempDir dir;
    for (const Case &c : k_statements) {
        SCOPED_TRACE(c.what);
        // An EXPECT, so that a failing case does not keep the later ones from running.
        EXPECT_EQ(run(c.chunk, dir.path()), "");
    }
}

// twice(2) is 2 * 2 plus the length of 'ud', 6. The aggregate sums into a Lua local that outlives
// the query, so its final function must reset it: 1 + 2 + 3 = 6, then 11 + 22 + 33 = 66. With
// WHERE 0 the step function never runs but the final one does, with a count of 0. The progress
// handler returns true on its fourth call, hence calls == 4. The busy handler gets n = 0, 1 and 2
// and gives up at 2, hence tries == 3.
const Case k_callbacks[] = {
    {"a function with user data and the documented aggregate",
     "local db = sqlite3.open_memory()\n"
     "db:exec('CREATE TABLE numbers(num1, num2); INSERT INTO numbers VALUES(1, 11); INSERT INTO numbers VALUES(2, 22);"
     " INSERT INTO numbers VALUES(3, 33)')\n"
     "assert(db:create_function('twice', 1, function(ctx, a) ctx:result_number(a * 2 + #ctx:user_data()) end, 'ud'))\n"
     "for v in db:urows('SELECT twice(num1) FROM numbers WHERE num1 = 2') do assert(v == 6) end\n"
     "local sum = 0\n"
     "db:create_aggregate('do_the_sums', 1, function(ctx, n) sum = sum + n\n"
     " ctx:set_aggregate_data((ctx:get_aggregate_data() or 0) + 1) end,\n"
     " function(ctx) local n = ctx:aggregate_count() assert(n == 0 or n == 3 and ctx:get_aggregate_data() == 3)\n"
     " ctx:result_number(sum) sum = 0 end)\n"
     "for s in db:urows('SELECT do_the_sums(num1) FROM numbers') do assert(s == 6) end\n"
     "for s in db:urows('SELECT do_the_sums(num2) FROM numbers') do assert(s == 66) end\n"
     "for s in db:urows('SELECT do_the_sums(num2) FROM numbers WHERE 0') do assert(s == 0) end"},
    {"result kinds",
     "local db = sqlite3.open_memory()\n"
     "db:create_function('k', 1, function(ctx, w) if w == 1 then ctx:result_int(5) elseif w == 2 then \n"
     "ctx:result_text('t') elseif w == 3 then ctx:result_blob('\\0\\1') elseif w == 4 then ctx:result_null() \n"
     "elseif w == 5 then ctx:result(2.5) else ctx:result('s') end end)\n"
     "local want = {'integer', 'text', 'blob', 'null', 'real', 'text'}\n"
     "for i = 1, 6 do for t in db:urows('SELECT typeof(k(' .. i .. '))') do assert(t == want[i], i) end end"},
    {"a failing function is the statement's error; its context is dead afterwards",
     "local db = sqlite3.open_memory() local kept\n"
     "db:create_function('bad', 0, function(ctx) kept = ctx error('no such luck') end)\n"
     "db:create_function('err', 0, function(ctx) ctx:result_error('my error') end)\n"
     "local st = db:prepare('SELECT bad()') assert(st:step() == sqlite3.ERROR)\n"
     "assert(db:errmsg():find('no such luck')) st:finalize()\n"
     "local ok, e = pcall(function() for _ in db:rows('SELECT err()') do end end) assert(not ok and e:find('my error'))\n"
     "assert(not pcall(kept.result_int, kept, 1))"},
    {"a collation orders rows",
     "local db = sqlite3.open_memory()\n"
     "db:create_collation('CINSENS', function(a, b) a, b = a:lower(), b:lower() return a == b and 0 or a < b and -1 or \n"
     "1 end)\n"
     "db:exec(\"CREATE TABLE t(c COLLATE CINSENS); INSERT INTO t VALUES('b'); INSERT INTO t VALUES('A'); "
     "INSERT INTO t VALUES('C')\")\n"
     "local got = {} for c in db:urows('SELECT c FROM t ORDER BY c') do got[#got + 1] = c end\n"
     "assert(table.concat(got) == 'AbC')"},
    {"update, commit and rollback hooks; a true commit hook rolls back",
     "local db = sqlite3.open_memory() db:exec('CREATE TABLE t(a)') local ops = {}\n"
     "db:update_hook(function(ud, op, dbn, tbl, rowid) ops[#ops + 1] = ud .. op .. dbn .. tbl .. rowid end, '>')\n"
     "db:exec('INSERT INTO t VALUES(1); UPDATE t SET a = 2; DELETE FROM t WHERE a = 2')\n"
     "assert(ops[1] == '>' .. sqlite3.INSERT .. 'maint1' and ops[2] == '>' .. sqlite3.UPDATE .. 'maint1')\n"
     "assert(ops[3] == '>' .. sqlite3.DELETE .. 'maint1')\n"
     "local rolled = 0 db:rollback_hook(function() rolled = rolled + 1 end)\n"
     "db:commit_hook(function(ud) return ud end, true)\n"
     "local rc = db:exec('INSERT INTO t VALUES(9)') assert(rc == sqlite3.CONSTRAINT and rolled == 1, rc .. ' ' .. rolled)\n"
     "db:commit_hook(nil) db:update_hook(nil) assert(db:exec('INSERT INTO t VALUES(9)') == 0)\n"
     "for n in db:urows('SELECT count(*) FROM t') do assert(n == 1) end"},
    {"progress handler interrupts, trace sees the SQL",
     "local db = sqlite3.open_memory() local calls = 0\n"
     "db:progress_handler(10, function() calls = calls + 1 return calls > 3 end)\n"
     "local rc = db:exec('WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c')\n"
     "assert(rc == sqlite3.INTERRUPT and calls == 4) db:progress_handler(0, nil)\n"
     "local traced db:trace(function(ud, sql) traced = ud .. sql end, '#') db:exec('SELECT 42')\n"
     "assert(traced == '#SELECT 42')"},
    {"busy handler and busy timeout against a second connection",
     "local a = sqlite3.open(T .. '/busy.db') local b = sqlite3.open(T .. '/busy.db')\n"
     "a:exec('CREATE TABLE t(x)') a:exec('BEGIN EXCLUSIVE')\n"
     "local tries = 0 b:busy_handler(function(ud, n) tries = n + 1 return n < 2 end)\n"
     "assert(b:exec('SELECT * FROM t') == sqlite3.BUSY and tries == 3)\n"
     "b:busy_timeout(20) assert(b:exec('SELECT * FROM t') == sqlite3.BUSY)\n"
     "a:exec('COMMIT') assert(b:exec('SELECT * FROM t') == sqlite3.OK) a:close() b:close()"},
};

// In the hook case the update hook's text is user data, operation, database, table and rowid
// joined, so 'maint1' reads as main, t and 1. The commit hook returns its user data, true, which
// turns the commit into a rollback: exec reports CONSTRAINT and the rollback hook runs once. After
// the hooks are removed the same INSERT succeeds, and since the first row was deleted, one row is
// left.
TEST(Lsqlite3, FunctionsAggregatesCollationsAndHooks)
{
    // The busy case needs a real file: its two connections must open the same database for the
    // lock of one to block the other.
    TempDir dir;
    for (const Case &c : k_callbacks) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.chunk, dir.path()), "");
    }
}

// Copies a database from memory into a file through the backup interface, then reads and writes a
// value in place through blob handles.
TEST(Lsqlite3, BackupAndBlobs)
{
    TempDir dir;
    // step(-1) copies the remaining pages in one call. The blob is made with zeroblob(8) because
    // writing through a handle cannot change a value's size. write('abc', 2) fills the bytes 2 to
    // 4, so the whole reads as two zeros, abc and three zeros, and read(3, 2) takes three bytes
    // from offset 2. Reading 9 bytes, or writing one at offset 8, passes the end and raises. The
    // fourth argument of blob_open asks for write access; without it a write returns READONLY. The
    // handles are closed before the databases, whose close must then succeed.
    EXPECT_EQ(run("local src = sqlite3.open_memory() src:exec('CREATE TABLE t(a, b BLOB)')\n"
     "src:exec(\"INSERT INTO t VALUES(1, zeroblob(8))\")\n"
     "local dst = sqlite3.open(T .. '/copy.db')\n"
     "local bu = assert(sqlite3.backup_init(dst, 'main', src, 'main'))\n"
     "assert(dst:close() == sqlite3.BUSY)"  // the backup holds it
                  "assert(bu:step(-1) == sqlite3.DONE and bu:remaining() == 0 and bu:pagecount() >= 1)\n"
     "assert(bu:finish() == sqlite3.OK and not pcall(bu.step, bu, 1))\n"
     "for a in dst:urows('SELECT a FROM t') do assert(a == 1) end\n"
     "local blob = assert(src:blob_open('t', 'b', 1, true))\n"
     "assert(blob:bytes() == 8 and blob:write('abc', 2) == sqlite3.OK)\n"
     "assert(blob:read() == '\\0\\0abc\\0\\0\\0' and blob:read(3, 2) == 'abc')\n"
     "assert(not pcall(blob.read, blob, 9) and not pcall(blob.write, blob, 'x', 8))\n"
     "assert(blob:close() == sqlite3.OK and not pcall(blob.bytes, blob))\n"
     "local none, code = src:blob_open('t', 'b', 99) assert(none == nil and code == sqlite3.ERROR)\n"
     "local ro = src:blob_open('t', 'b', 1) assert(ro:write('z') == sqlite3.READONLY) ro:close()\n"
     "assert(src:close() == 0 and dst:close() == 0)",
                  dir.path()),
              "");
}

// Failures come in two forms: SQLite's own are returned as codes, while misuse such as a closed
// object or a wrong argument type raises. Iterators raise in both cases, since a for loop has no
// place for a code. A refused close leaves the database open: the BUSY close is repeated with
// success once the statement is finalized. The 'key is not a string' messages are compared whole,
// so a position prefix would fail them, while the others are searched with Lua patterns, in which
// %( stands for a plain parenthesis.
const Case k_errors[] = {
    {"bad SQL: exec gives the code, prepare nil, code and message, iterators raise",
     "local db = sqlite3.open_memory()\n"
     "assert(db:exec('SELEKT 1') == sqlite3.ERROR and db:errcode() == sqlite3.ERROR and db:errmsg():find('syntax'))\n"
     "local st, code, msg = db:prepare('SELECT * FROM nowhere')\n"
     "assert(st == nil and code == sqlite3.ERROR and msg:find('no such table'))\n"
     "local ok, err = pcall(db.rows, db, 'SELECT * FROM nowhere') assert(not ok and err:find('no such table'))\n"
     "assert(db:prepare('  -- nothing') == nil)\n"
     "db:exec('CREATE TABLE u(a UNIQUE); INSERT INTO u VALUES(1)')\n"
     "assert(db:exec('INSERT INTO u VALUES(1)') == sqlite3.CONSTRAINT)"},
    {"closed objects raise",
     "local db = sqlite3.open_memory() local st = db:prepare('SELECT 1')\n"
     "assert(db:close() == sqlite3.BUSY) st:finalize() assert(db:close() == sqlite3.OK)\n"
     "local ok, err = pcall(db.exec, db, 'SELECT 1') assert(err:find('attempt to use closed sqlite database'))\n"
     "ok, err = pcall(db.key, db, 'k') assert(err:find('attempt to use closed sqlite database'))\n"
     "ok, err = pcall(st.step, st) assert(err:find('closed sqlite statement'))\n"
     "assert(tostring(db) == 'sqlite database (closed)' and not db:isopen())"},
    {"open of a path that cannot be made: nil, code and message",
     "local db, code, msg = sqlite3.open('/nonexistent-dir/x.db')\n"
     "assert(db == nil and code == sqlite3.CANTOPEN and msg:find('unable to open'))"},
    {"key and rekey refuse what is not a database or not a string",
     "local db = sqlite3.open_memory()\n"
     "local ok, err = pcall(db.key, db, 1234) assert(not ok and err == 'key is not a string')\n"
     "ok, err = pcall(db.rekey, db, nil) assert(not ok and err == 'key is not a string')\n"
     "ok, err = pcall(db.key, nil, 'k') assert(not ok and err:find('bad argument 1 %(sqlite database expected, got nil%)'))\n"
     "ok, err = pcall(db.key, 5, 'k') assert(not ok and err:find('sqlite database expected, got number'))"},
    {"key and rekey of an in-memory database: the cipher layer's code and message",
     "local db = sqlite3.open_memory()\n"
     "assert(db:key('k') ~= sqlite3.OK and db:errmsg() == 'Setting key not supported for in-memory or temporary "
     "databases.')\n"
     "assert(db:rekey('k') ~= sqlite3.OK and db:errmsg() == 'Rekeying not supported for in-memory or temporary "
     "databases.')\n"
     "assert(db:rekey('k', 'other') ~= sqlite3.OK and db:errmsg() == \"Rekeying failed. Database 'other' not "
     "found.\")"},
};

TEST(Lsqlite3, ErrorsOfSqlAndClosedObjects)
{
    // No directory is passed: these databases live in memory, apart from the one whose path cannot
    // be opened.
    for (const Case &c : k_errors) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.chunk), "");
    }
}

// What Debian's sqlite3 (built without ciphers) makes of a file.
ChildResult debian_sqlite3(const std::string &db, const std::string &sql)
{
    // The program runs in a child because exec replaces the calling process, which here would be
    // the test program itself.
    return run_in_child([&] {
        // The name appears twice, first as the file to look up in PATH and then as argv[0]. The
        // null is cast because a variadic call does not convert a bare null constant to a pointer.
        execlp("sqlite3", "sqlite3", db.c_str(), sql.c_str(), static_cast<char *>(nullptr));
        // Reached when exec failed, as a successful one does not return. 127 is the shell's status
        // for a command not found, and lets the caller tell a missing program from one that
        // refused the file.
        return 127;
    });
}

// Follows one file through its life: written under a key, refused without it or with a wrong one,
// read and rekeyed with the right one, refused under the old key, and finally decrypted. The steps
// build on each other through the file on disk, so their order matters.
TEST(Lsqlite3, EncryptedFileNeedsItsKeyAndTakesANewOne)
{
    TempDir dir;
    std::string db = dir.file("secret.db");
    // The key has a zero byte in its middle. The later attempts with 'password' and 'pass' would
    // succeed if that byte were dropped or ended the key. key comes right after open, before
    // anything touches the file, so that the first page is already written encrypted. An ASSERT,
    // since the rest of the test reads this file.
    ASSERT_EQ(run("local db = sqlite3.open(T .. '/secret.db') assert(db:key('pass\\0word') == sqlite3.OK)\n"
     "for c in db:urows('PRAGMA cipher') do assert(c == 'rc4', c) end\n"
     "assert(db:exec(\"CREATE TABLE t(a); INSERT INTO t VALUES('hidden text')\") == 0) db:close()",
                  dir.path()),
              "");
    // Searches the raw bytes of the file: the inserted text must not be readable in them.
    EXPECT_EQ(read_file(db).find("hidden text"), std::string::npos);

    ChildResult plain = debian_sqlite3(db, "SELECT * FROM t");
    // Checked before the status is judged, because a missing program also ends with a non-zero
    // status and would look like a refusal.
    ASSERT_NE(plain.status, 127) << "sqlite3 is missing: install the Debian package sqlite3";
    EXPECT_NE(plain.status, 0);
    EXPECT_NE(plain.err.find("file is not a database"), std::string::npos) << plain.err;

    // key succeeds with a wrong key too, as the asserts in try show: it does not check the key
    // against the file. The mismatch appears when prepare has to read the schema, and then as
    // NOTADB, the same code as for an encrypted file opened without a key. Each attempt opens a
    // connection of its own, so nothing read under one key can serve another.
    EXPECT_EQ(run("local function try(key)\n"
     " local db = sqlite3.open(T .. '/secret.db') if key then assert(db:key(key) == 0) end\n"
     " local st, code, msg = db:prepare('SELECT a FROM t') db:close() return st, code, msg end\n"
     "local st, code, msg = try(nil) assert(st == nil and code == sqlite3.NOTADB and msg == 'file is not a "
     "database')\n"
     "st, code, msg = try('password') assert(st == nil and code == sqlite3.NOTADB, msg)\n"
     "st, code, msg = try('pass') assert(st == nil and code == sqlite3.NOTADB)\n"
     "local db = sqlite3.open(T .. '/secret.db') db:key('pass\\0word')\n"
     "for a in db:urows('SELECT a FROM t') do assert(a == 'hidden text') end\n"
     "assert(db:rekey('new key') == sqlite3.OK) db:close()\n"
     "st = try('pass\\0word') assert(st == nil)\n"
     "db = sqlite3.open(T .. '/secret.db') db:key('new key')\n"
     "for a in db:urows('SELECT a FROM t') do assert(a == 'hidden text') end\n"
     "assert(db:rekey('') == sqlite3.OK) db:close()",  // an empty key decrypts the file
                  dir.path()),
              "");
    // The same program that refused the file above must now read it, which shows that the empty
    // key left an ordinary database and not one encrypted under an empty text.
    ChildResult now_plain = debian_sqlite3(db, "SELECT a FROM t");
    EXPECT_EQ(now_plain.status, 0) << now_plain.err;
    EXPECT_EQ(now_plain.out, "hidden text\n");
}

TEST(Lsqlite3, OnlyTheThreeCiphersAreBuiltIn)
{
    TempDir dir;
    EXPECT_EQ(run("for _, name in ipairs{'chacha20', 'ascon128', 'rc4'} do\n"
     " local db = sqlite3.open('file:' .. T .. '/' .. name .. '.db?cipher=' .. name,\n"
     "  sqlite3.OPEN_READWRITE + sqlite3.OPEN_CREATE + sqlite3.OPEN_URI)\n"
     " assert(db:key('k') == 0) db:exec('CREATE TABLE t(a); INSERT INTO t VALUES(1)')\n"
     " for c in db:urows('PRAGMA cipher') do assert(c == name, c) end db:close()\n"
     " db = sqlite3.open(T .. '/' .. name .. '.db') assert(db:prepare('SELECT 1 FROM t') == nil) db:close()\n"
     "end\n"
     "local db = sqlite3.open(T .. '/x.db')\n"
     "for _, name in ipairs{'aes128cbc', 'aes256cbc', 'sqlcipher', 'aegis'} do\n"
     " assert(db:exec(\"PRAGMA cipher = '\" .. name .. \"'\") == sqlite3.ERROR)\n"
     " assert(db:errmsg() == \"Cipher '\" .. name .. \"' unknown.\", db:errmsg())\n"
     "end db:close()",
                  dir.path()),
              "");
}

TEST(Lsqlite3, DamagedFilesGiveErrorsNotCrashes)
{
    TempDir dir;
    // A file of text, and a real database cut in half.
    dir.write("text.db", std::string(8192, 'x'));
    // The page size has to be set before the first table is made. 2000 texts of 101 to 104 bytes
    // come to about 200 KB, so with pages of 1024 bytes the table spreads over some two hundred
    // pages and cutting the file loses many of them. The single transaction spares a commit for
    // each row.
    ASSERT_EQ(run("local db = sqlite3.open(T .. '/whole.db') db:exec('PRAGMA page_size = 1024; CREATE TABLE t(a)')\n"
     "db:exec('BEGIN') local st = db:prepare('INSERT INTO t VALUES(?)')\n"
     "for i = 1, 2000 do st:bind(1, string.rep('v', 100) .. i) st:step() st:reset() end st:finalize()\n"
     "db:exec('COMMIT') db:close()",
                  dir.path()),
              "");
    std::string whole = dir.file("whole.db");
    struct stat st;
    ASSERT_EQ(stat(whole.c_str(), &st), 0);
    // The first page survives the cut, so the file still passes for a database, but its header
    // speaks of more pages than are left. That is why the error is 'malformed' here, while the
    // text file gives NOTADB. The chunk above has closed its connection, so nothing writes the
    // file again.
    ASSERT_EQ(truncate(whole.c_str(), st.st_size / 2), 0);
    // The pcall covers both the making of the iterator and the loop, as the damage may show in
    // either. If the loop did run through, err would be the row count, which the assert then
    // prints. integrity_check may return OK because it can report damage as rows instead of
    // failing. Setting a key on the text file succeeds, and the error again comes with the first
    // read.
    EXPECT_EQ(run("local db = sqlite3.open(T .. '/text.db')\n"
     "assert(db:exec('SELECT * FROM sqlite_master') == sqlite3.NOTADB) db:close()\n"
     "db = sqlite3.open(T .. '/whole.db') local ok, err = pcall(function()\n"
     " local n = 0 for a in db:urows('SELECT a FROM t') do n = n + 1 end return n end)\n"
     "assert(not ok and err:find('malformed'), tostring(err))\n"
     "local rc = db:exec('PRAGMA integrity_check') assert(rc == 0 or rc == sqlite3.CORRUPT) db:close()\n"
     "db = sqlite3.open(T .. '/text.db') assert(db:key('k') == 0)\n"
     "assert(db:exec('SELECT 1 FROM sqlite_master') == sqlite3.NOTADB) db:close()",
                  dir.path()),
              "");
}

// Runs the same chunk on both sides of a shutdown, so the second run has to start SQLite and its
// cipher layer anew from the same process.
TEST(Lsqlite3, ExitShutsSqliteDownAndTheNextOpenStartsItAgain)
{
    TempDir dir;
    const std::string chunk = "local db = sqlite3.open(T .. '/again.db') assert(db:key('k') == 0)\n"
     "assert(db:exec('CREATE TABLE IF NOT EXISTS t(a); INSERT INTO t VALUES(1)') == 0)\n"
     "for c in db:urows('PRAGMA cipher') do assert(c == 'rc4') end db:close()";
    EXPECT_EQ(run(chunk, dir.path()), "");
    // Called with the database closed: the chunk ends with db:close(), and shutting SQLite down
    // requires that no connection is open.
    lsqlite3_exit();
    // The added lines reuse the chunk's local db. A count of 2 is one row from before the shutdown
    // and one from after it, so the file written earlier is still readable with its key.
    EXPECT_EQ(run(chunk + " db = sqlite3.open(T .. '/again.db') db:key('k')\n"
     "for n in db:urows('SELECT count(*) FROM t') do assert(n == 2) end db:close()",
                  dir.path()),
              "");
    // The second run has started SQLite again, so it is shut down once more, which also checks
    // that a shutdown can follow a restart.
    lsqlite3_exit();
}

}  // namespace
