// The host: search entries and LUA_PATH, set-up with the archive as volume
// 0 and teardown, what the opener gives every state, the added function
// lists, the run operations with their arguments, and the stack dump.
#include "liblue/luabox.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "libpal/os/os_exe.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/vfile/kxopen.h"
#include "liblue/luabox_archive.h"
#include "lue_test_util.h"
#include "support/child_run.h"
#include "support/log_capture.h"

namespace {

// Tests the host from C++: the search path built by add_env, set-up and teardown around a mounted
// archive, the contents of an opened state, and the run operations with their log output. The
// helpers above the tests rebuild the expected path text and read files through the stream layer,
// so the mount is checked apart from Lua. Set-up changes the environment and the volumes of the
// whole process, so each test ends with a teardown.
class LueHost : public LueTest {
protected:
    // Also runs after a fatal assertion between set-up and teardown, which would otherwise leave
    // the host set up for the next test. It follows tests that never set the host up as well, so
    // luabox_uninit has to accept that.
    void TearDown() override { luabox_uninit(); }
};

// The empty first entry stands for the root itself. The order matters, because the expected paths
// are compared as whole strings. Ten folders with two patterns each give the twenty entries.
constexpr const char *k_folders[] = {"", "base", "socket", "cURL", "luacov", "lunitx", "cliargs", "copas", "webdav", "xavante"};

// The twenty entries of root as the host writes them.
std::string entries_of(const std::string &root)
{
    std::string out;
    for (const char *f : k_folders) {
        std::string e = *f ? root + "/" + f : root;
        out += e + "/?.lua;" + e + "/?/init.lua;";
    }
    return out;
}

std::string exe_path()
{
    char buf[4096];
    return os_exe_get_path(buf, sizeof buf) == 0 ? buf : "";
}

// Reads a whole stream in pieces of up to 512 bytes. The fixed text for a failed open keeps a
// missing file apart from an empty one.
std::string read_stream(const char *url)
{
    kxfile *f = kxfile_open(url, "rb");
    if (!f) return "(no stream)";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = kxfile_read(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    kxfile_close(f);
    return out;
}

}  // namespace

TEST_F(LueHost, SearchEntriesPerRoot)
{
    // add_env appends to the text already in the buffer, so it has to start as an empty string and
    // is cut back to one before each further root.
    char path[4096] = "";
    add_env(path, "3:/");
    EXPECT_EQ(std::string(path), entries_of("3:"));
    // A literal check that does not depend on entries_of: 9 + 14 + 14 characters for the first
    // three entries, then 5 of the fourth.
    EXPECT_EQ(std::string(path).substr(0, 42), "3:/?.lua;3:/?/init.lua;3:/base/?.lua;3:/ba");

    std::string file = dir_.write("prog", "");
    path[0] = '\0';
    add_env(path, file.c_str());
    EXPECT_EQ(std::string(path), entries_of(file)) << "a program path is a root too";
    path[0] = '\0';
    add_env(path, (dir_.path() + "//").c_str());
    EXPECT_EQ(std::string(path), entries_of(dir_.path())) << "trailing and doubled separators go";

    path[0] = '\0';
    add_env(path, (dir_.path() + "/absent").c_str());
    EXPECT_EQ(std::string(path), "") << "a root that names nothing adds nothing";
}

TEST_F(LueHost, SetUpMountsTheArchiveAndTeardownUndoesIt)
{
    // The archive is registered once, before the first set-up that mounts it. The second pass of
    // the loop shows that teardown keeps this registration and that the host can start again.
    luabox_set_archive(luabox_archive_data(), luabox_archive_size());
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        ASSERT_EQ(luabox_init(0, nullptr), 0);
        EXPECT_EQ(luabox_is_init(), 1);
        EXPECT_EQ(luabox_init(0, nullptr), 0) << "a second set-up does nothing";
        EXPECT_EQ(std::string(os_getenv("LUA_EXE")), exe_path());
        // The order decides which module wins: entries beside the program come before those of the
        // archive. Lua replaces the final ";;" with its default path.
        EXPECT_EQ(std::string(os_getenv("LUA_PATH")), entries_of(exe_path()) + entries_of("0:") + ";;");
        EXPECT_NE(read_stream("0:/base/log.lua").find("local M = {"), std::string::npos);
        std::string got;
        EXPECT_EQ(run_lua("return type(require('pl.utils').split) .. ' ' .. type(require('inspect').inspect)", "", &got),
                  "");
        EXPECT_EQ(got, "function function");
        EXPECT_EQ(luabox_uninit(), 0);
        EXPECT_EQ(luabox_is_init(), 0);
        // The same URL opened before the teardown, so this failure proves that volume 0 is gone.
        EXPECT_EQ(read_stream("0:/base/log.lua"), "(no stream)");
    }
}

TEST_F(LueHost, OpenerGivesModulesGlobalsAndLibraries)
{
    // Each module must be the same object in package.loaded and in _G, even under dotted names,
    // which can be reached only by index. The safe variant of cjson returns nil for bad text where
    // the plain one raises. The last line returns values that are compared with the C side below.
    std::string chunk = R"~(
for _, name in ipairs({"cjson", "cjson.safe", "socket.core", "mime.core", "luv"}) do
  assert(package.loaded[name] ~= nil and _G[name] == package.loaded[name], name)
end
assert(require("cjson").encode({1, "a"}) == '[1,"a"]')
assert(require("cjson.safe").decode("{") == nil)
assert(require("socket.core").gettime() > 0 and require("mime.core").b64("x") == "eA==")
assert(type(require("luv").version()) == "number")
for _, lib in ipairs({"coroutine", "table", "io", "os", "string", "math", "utf8", "debug", "package"}) do
  assert(type(_G[lib]) == "table", lib)
end
assert(type(print2) == "function")
assert(_MAC:match("^%x%x%x%x%x%x%x%x%x%x%x%x$"), _MAC)
assert(_HOST == "linux" and math.type(_PID) == "integer" and _EDIR:sub(-1) == "/")
assert(type(_CPU) == "string" and type(_IP) == "string" and type(_OSINFO) == "string")
assert(type(_OSVER) == "string" and type(_OSARCH) == "string")
return _ARCH .. " " .. _PID .. " " .. _EDIR
)~";
    std::string got;
    EXPECT_EQ(run_lua(chunk, "", &got), "");
    char dir[4096];
    ASSERT_EQ(os_exe_get_dir(dir, sizeof dir), 0);
    EXPECT_EQ(got, std::string(os_arch_name()) + " " + std::to_string(getpid()) + " " + dir);
}

TEST_F(LueHost, FunctionListsJoinExistingOrNewTables)
{
    // The functions push their value and return 1, the number of results, through the comma
    // expression. The null pair ends the list.
    static const luaL_Reg list[] = {
        {"answer", [](lua_State *L) { return lua_pushinteger(L, 42), 1; }},
        {nullptr, nullptr},
    };
    lua_State *L = luabox_newstate();
    luabox_openlibs(L);
    luabox_register_funcs(L, "os", list);
    luabox_register_funcs(L, "fresh", list);
    // The sum 84 needs the function in both tables, the existing os and the newly made fresh. The
    // type of os.time shows that the existing table kept its own functions.
    EXPECT_EQ(luaL_dostring(L, "return os.answer() + fresh.answer(), type(os.time)"), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -2), 84);
    EXPECT_STREQ(lua_tostring(L, -1), "function");
    // Only the two results are on the stack, so neither registration left anything behind.
    EXPECT_EQ(lua_gettop(L), 2);
    lua_close(L);
}

TEST_F(LueHost, RunOperationsGiveArgumentsAndLogFailures)
{
    std::string out = path("out");
    // The script records the program at arg[-1], the chunk at arg[0] and the arguments from 1 on.
    // Its return value 1 must not become the result of the run, which stays 0.
    std::string script = "local f = assert(io.open(" + std::string("'") + out +
                         "', 'w')) f:write(arg[-1], '|', arg[0], '|', table.concat(arg, ','))"
                         " f:close() return 1";
    std::string file = dir_.write("run.lua", script);
    // The argument list has no count, so a null pointer has to end it, even when there are no
    // arguments.
    EXPECT_EQ(luabox_dofile(file.c_str(), "x", "y", nullptr), 0);
    EXPECT_EQ(read_file(out), exe_path() + "|" + file + "|x,y");
    EXPECT_EQ(luabox_dobuffer("=chunk", script.data(), script.size(), "z", nullptr), 0);
    EXPECT_EQ(read_file(out), exe_path() + "|=chunk|z");
    EXPECT_EQ(luabox_dofile(file.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(out), exe_path() + "|" + file + "|");

    LogCapture log;
    std::string bad = dir_.write("bad.lua", "error('no')");
    EXPECT_EQ(luabox_dofile(bad.c_str(), nullptr), -1);
    EXPECT_TRUE(log.contains("luaL_dofile(" + bad + ") error: " + bad + ":1: no")) << log.text();
    EXPECT_EQ(luabox_dofile(path("none.lua").c_str(), nullptr), -1);
    EXPECT_TRUE(log.contains("cannot open " + path("none.lua"))) << log.text();
    // The lengths 8 and 13 are the exact sizes of the two texts. The first fails while loading and
    // the second while running, and the log names a different step for each. Lua drops the = of a
    // chunk name in its own messages, so "=b" appears as "b:1:".
    EXPECT_EQ(luabox_dobuffer("=b", "return )", 8, nullptr), -1);
    EXPECT_TRUE(log.contains("luaL_loadbufferx(=b) error: b:1:")) << log.text();
    EXPECT_EQ(luabox_dobuffer("=c", "error('late')", 13, nullptr), -1);
    EXPECT_TRUE(log.contains("lua_pcall error: c:1: late")) << log.text();
}

TEST_F(LueHost, StackDumpNamesEachValue)
{
    // The dump goes to stdout, which the parent can read back from the child as r.out.
    ChildResult r = run_in_child([] {
        lua_State *L = luabox_newstate();
        lua_pushnumber(L, 1.5);
        lua_pushliteral(L, "s");
        lua_pushboolean(L, 0);
        lua_newtable(L);
        luabox_dump_stack(L);
        lua_close(L);
        return 0;
    });
    // Values are listed from the bottom of the stack up. Strings are quoted, booleans are spelled
    // out, and the table is given by its type name.
    EXPECT_EQ(r.out, "There is 4 elements in stack: 1.5 's' false Element type is table \n");
}
