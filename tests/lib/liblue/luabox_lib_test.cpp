// The Lua library's roads through the platform: the loader behind
// loadfile, dofile and require, the module search, print and print2, the
// os functions, warnings, the panic function and the state allocator with
// its limit. Output to the standard streams and process ends are checked in
// a child process.
#include "liblue/luabox_lib.h"

#include <csignal>
#include <filesystem>
#include <string>

#include "lue_test_util.h"
#include "support/child_run.h"
#include "support/log_capture.h"

namespace {

// Chunks that only need Lua asserts run in this process through expect_runs; those that write to
// the standard streams or end the process go through run_lua_child.
class LueLib : public LueTest {};

// Runs chunk in a child with the standard streams on pipes.
ChildResult run_lua_child(const std::string &chunk, const std::string &input = "")
{
    return run_in_child(
        [&] {
            // An error in the chunk ends as status 99 with its text on stderr, which is why the
            // tests print r.err when the status is wrong.
            std::string err = run_lua(chunk);
            // Output of print or io.write may still be buffered here, so it is flushed before the
            // child ends.
            kxfile_flush(nullptr);
            if (err.empty()) return 0;
            fprintf(stderr, "%s", err.c_str());
            return 99;
        },
        input);
}

}  // namespace

TEST_F(LueLib, LoaderSkipsMarkAndHashLineAndKeepsLineNumbers)
{
    dir_.write("bom.lua", "\xEF\xBB\xBF#!/usr/bin/env lua\nlocal x = 1\nerror('at line 3')\n");
    dir_.write("crlf.lua", "local t = {}\r\nt[1] = 'a'\r\nreturn t[1]\r\n");
    dir_.write("half_bom.lua", "\xEF\xBBreturn 1");
    dir_.write("syntax.lua", "return = 1\n");
    expect_runs(R"~(
local f, err = loadfile(T .. "/bom.lua")
assert(f, err)
local ok, msg = pcall(f)
assert(not ok and msg:find("bom.lua:3: at line 3"), msg)
assert(dofile(T .. "/crlf.lua") == "a")
f, err = loadfile(T .. "/half_bom.lua")
assert(f == nil and err:find("half_bom.lua:1:"), err)
f, err = loadfile(T .. "/syntax.lua")
assert(f == nil and err:find("syntax.lua:1: unexpected symbol near '='"), err)
f, err = loadfile(T .. "/missing.lua")
assert(f == nil and err == "cannot open " .. T .. "/missing.lua: No such file or directory", err)
f, err = loadfile(T)
assert(f == nil and err == "cannot read " .. T .. ": Is a directory", err)
local ok2, derr = pcall(dofile, T .. "/missing.lua")
assert(not ok2 and derr:find("cannot open"), derr)

-- a precompiled chunk, also after a '#' line; the mode letter is kept
local bin = string.dump(function(a) return (a or 40) + 2 end)
local out = io.open(T .. "/bin.luac", "w") out:write("#!lua\n", bin) out:close()
assert(loadfile(T .. "/bin.luac")() == 42)
f, err = loadfile(T .. "/bin.luac", "t")
assert(f == nil and err:find("attempt to load a binary chunk"), err)

-- the environment of loadfile, and dofile's results
out = io.open(T .. "/env.lua", "w") out:write("return x, ...") out:close()
assert(loadfile(T .. "/env.lua", "t", {x = 5})() == 5)
local a, b = dofile(T .. "/env.lua")
assert(a == nil and b == nil)
)~");
}

// loadfile reads standard input up to its end, so the dofile after it gets an empty chunk, which
// runs without error.
TEST_F(LueLib, LoaderReadsStandardInputWithoutAName)
{
    ChildResult r = run_lua_child("local f = assert(loadfile()) assert(f() == 7)"
                                  " local ok, err = pcall(dofile) assert(ok)",
                                  "#first line\nreturn 7\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// Dots in the name become slashes, or the characters given as third argument do, so "a_b" with "_"
// finds a/b.lua. The empty template between the two semicolons adds no line to the message. A
// module that is found but does not compile is reported as an error loading it, not as missing.
TEST_F(LueLib, RequireAndSearchpathOpenThroughTheStreams)
{
    std::filesystem::create_directory(path("a"));
    dir_.write("a/b.lua", "return {name = ..., file = select(2, ...)}");
    dir_.write("bad.lua", "return )");
    expect_runs(R"~(
local path = T .. "/?.lua;;" .. T .. "/?/init.lua"
assert(package.searchpath("a.b", path) == T .. "/a/b.lua")
assert(package.searchpath("a_b", T .. "/?.lua", "_") == T .. "/a/b.lua")
local none, msg = package.searchpath("q.r", path)
assert(none == nil and msg == "no file '" .. T .. "/q/r.lua'\n\tno file '" .. T .. "/q/r/init.lua'", msg)
assert(select(2, package.searchpath("x", "")) == "")

package.path = path
local m = require("a.b")
assert(m.name == "a.b" and m.file == T .. "/a/b.lua")
local ok, err = pcall(require, "nope")
assert(not ok and err:find("module 'nope' not found:\n\tno field package.preload%['nope'%]\n\tno file '"), err)
ok, err = pcall(require, "bad")
assert(not ok and err:find("error loading module 'bad' from file '" .. T .. "/bad.lua':\n\t"), err)
package.path = {}
ok, err = pcall(require, "zz")
assert(not ok and err:find("'package.path' must be a string"), err)
)~");
}

// print and io.write share one stream, so their output has to come out in the order of the calls;
// print2 goes to stderr. The T comes from __tostring.
TEST_F(LueLib, PrintWritesTheVirtualStandardStreams)
{
    ChildResult r = run_lua_child("print(1, 'a', nil, true, setmetatable({}, {__tostring = function() return 'T' end}))"
                                  " print() io.write('w') print2('e', 2)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\ta\tnil\ttrue\tT\n\nw");
    EXPECT_EQ(r.err, "e\t2\n");
}

// After the first rename f is gone, so the second one fails. Its message has no path, while that
// of os.remove starts with it. The shell kills itself through $$, which is reported as "signal"
// with 9 instead of an exit code.
TEST_F(LueLib, OsFunctionsCallThePlatform)
{
    dir_.write("f", "x");
    dir_.write("g", "y");
    expect_runs(R"~(
assert(os.rename(T .. "/f", T .. "/g") == true, "an existing target is replaced")
assert(io.open(T .. "/g"):read("a") == "x")
local ok, msg, code = os.rename(T .. "/f", T .. "/h")
assert(ok == nil and msg == "No such file or directory" and code == 2, msg)
assert(os.remove(T .. "/g") == true)
ok, msg, code = os.remove(T .. "/g")
assert(ok == nil and msg == T .. "/g: No such file or directory" and code == 2, msg)
assert(os.execute("mkdir " .. T .. "/d") == true)
assert(os.remove(T .. "/d") == true, "an empty directory goes too")
assert(os.getenv("HOME") == (os.getenv("HOME")) and os.getenv("KX_SURELY_UNSET_VARIABLE") == nil)
assert(os.execute() == true)
local a, b, c = os.execute("exit 2")
assert(a == nil and b == "exit" and c == 2)
a, b, c = os.execute("kill -9 $$")
assert(a == nil and b == "signal" and c == 9)
)~");
}

TEST_F(LueLib, OsExitEndsTheProcessWithItsStatus)
{
    struct Case {
        const char *chunk;
        int status;
    } cases[] = {{"os.exit(3)", 3}, {"os.exit(false)", 1}, {"os.exit(true, true)", 0}, {"io.write('x') os.exit()", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chunk);
        ChildResult r = run_lua_child(c.chunk);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    // os.exit does not return, so the flush in run_lua_child is not reached and the text can only
    // arrive if os.exit writes it out.
    EXPECT_EQ(run_lua_child("io.write('kept') os.exit(0)").out, "kept");
}

// Warnings start switched off, and an unknown control message such as @other prints nothing. The
// pieces of one call are joined into one line. An error in __gc does not reach the script but
// becomes a warning, so they are switched on again before the collection.
TEST_F(LueLib, WarningsFollowTheControlMessages)
{
    ChildResult r = run_lua_child("warn('hidden') warn('@on') warn('a', 'b', 'c') warn('@other') warn('@off') warn('no')"
                                  " warn('@on') setmetatable({}, {__gc = function() error('in gc') end}) collectgarbage()");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // "Lua warning: abc" with its newline is 17 characters; the 18th is the L of the next warning,
    // so 'hidden' was not printed and no other text stands between.
    EXPECT_EQ(r.err.substr(0, 18), "Lua warning: abc\nL") << r.err;
    EXPECT_NE(r.err.find("Lua warning: error in __gc"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in gc"), std::string::npos) << r.err;
}

// lua_error outside a protected call runs the panic function and then aborts, so the return 0
// after it is not reached. The status is 128 plus the number of the signal.
TEST_F(LueLib, PanicsAreReportedBeforeTheAbort)
{
    ChildResult plain = run_in_child([] {
        lua_State *L = luabox_newstate();
        lua_pushliteral(L, "loose");
        lua_error(L);
        return 0;
    });
    EXPECT_EQ(plain.status, 128 + SIGABRT);
    EXPECT_EQ(plain.err, "PANIC: unprotected error in call to Lua API (loose)\n");

    // The host's own panic function logs; the child checks the log before
    // Lua would abort.
    ChildResult opened = run_in_child([] {
        // A lambda passed to lua_atpanic must not capture, as it has to become a plain function
        // pointer; a static variable can be used in it all the same.
        static LogCapture *log = new LogCapture;
        lua_State *L = luabox_newstate();
        luabox_openlibs(L);
        lua_atpanic(L, [](lua_State *S) {
            luabox_panic(S);
            // _exit ends the child before the handler can return to Lua. Status 7 means the text
            // was in the log, 8 that it was not.
            _exit(log->contains("PANIC: unprotected error in call to Lua API\nopened\n") ? 7 : 8);
            return 0;
        });
        lua_pushliteral(L, "opened");
        lua_error(L);
        return 0;
    });
    EXPECT_EQ(opened.status, 7);
}

TEST_F(LueLib, MemoryLimitFailsTheChunkAndTheStateGoesOn)
{
    // The allocator keeps its count in mem, so mem has to outlive the state. With a limit of 0 the
    // libraries still open, so 0 sets no bound.
    luabox_mem mem{0, 0};
    lua_State *L = luabox_newstate2(&mem);
    ASSERT_NE(L, nullptr);
    luabox_openlibs(L);
    // The limit is set after the libraries are open, since running out of memory outside a
    // protected call would panic. It leaves 4 MiB: at 65 bytes or more per string, the loop fails
    // before about 65,000 of its 1e8 rounds.
    mem.limit = mem.used + (size_t(4) << 20);
    const char *hog = "local t = {} for i = 1, 1e8 do t[i] = string.rep('x', 64) .. i end";
    ASSERT_EQ(luaL_loadstring(L, hog), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
    lua_pop(L, 1);
    // The table was a local of the failed chunk, so a full collection can free it and make room
    // for the next chunk.
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_LE(mem.used, mem.limit);
    EXPECT_EQ(luaL_dostring(L, "return #string.rep('y', 1000)"), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -1), 1000);
    lua_close(L);
    EXPECT_EQ(mem.used, 0u) << "every byte given back";
}
