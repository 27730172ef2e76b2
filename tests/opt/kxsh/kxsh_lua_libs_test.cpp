// The Lua bindings and the script archive through `kxsh lua`: an encrypted
// database across runs, HTTP and HTTPS transfers, struct, the archive's
// scripts in fresh states, and the SQL engine and libcurl set up again
// after the teardown of an earlier lua command.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/liblue2/lcurl/http_peer.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// Every test starts kxsh as a child process, gives it a Lua chunk and compares exit status,
// standard output and standard error with fixed texts, mostly what Lua's print writes: tabs
// between values, a newline at the end. lua() sets a run up and lua_chunk() narrows it to a single
// -e chunk. No Lua state outlives its child, so what one run leaves for the next goes through a
// file in a TempDir. The transfers also need peers that are up before the chunk runs, and the
// archive test needs python3 to list the scripts.
constexpr unsigned k_limit_s = 60;

// Callers pass only what follows the command name; "lua" is put in front here. args is taken by
// value because it is moved into the run.
ChildResult lua(std::vector<std::string> args, const std::string &cwd = "")
{
    KxshRun run;
    run.args = std::move(args);
    run.args.insert(run.args.begin(), "lua");
    run.env.push_back("KX_LOG_LEVEL=info");
    run.cwd = cwd;
    run.time_limit_s = k_limit_s;
    return run_kxsh(run);
}

ChildResult lua_chunk(const std::string &chunk, const std::string &cwd = "") { return lua({"-e", chunk}, cwd); }

}  // namespace

// The runs build on each other through vault.db: created under 'first', refused without a key and
// with a wrong one, rekeyed to 'second', then refused under 'first'. Moving or dropping a step
// changes what the later ones find in the file.
TEST(KxshLuaLibs, EncryptedDatabaseAcrossRuns)
{
    TempDir dir;
    // Only the start of a chunk: each run appends its own statements, which see the local db
    // because they end up in the same chunk. The file is opened without a key until db:key is
    // called.
    const std::string open = "local db = lsqlcipher.open('" + dir.file("vault.db") + "') ";
    // The asserts run inside Lua, so a step that fails there raises an error and shows here as a
    // nonzero status.
    ChildResult r = lua_chunk(open + "assert(db:key('first') == 0)"
                                     " for c in db:urows('PRAGMA cipher') do print(c) end"
                                     " assert(db:exec(\"CREATE TABLE t(v); INSERT INTO t VALUES('kept')\") == 0)"
                                     " db:close()");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc4\n");

    // select(3, ...) skips the first two results of prepare and leaves the message. This run gives
    // no key at all.
    r = lua_chunk(open + "print(select(3, db:prepare('SELECT v FROM t')))");
    EXPECT_EQ(r.out, "file is not a database\n") << r.err;
    // The result of db:key is dropped on purpose of the check: a wrong key shows only when the
    // file is first read, here by prepare.
    r = lua_chunk(open + "db:key('wrong') print(select(3, db:prepare('SELECT v FROM t')))");
    EXPECT_EQ(r.out, "file is not a database\n") << r.err;

    // The row is read under the old key first, then the 0 printed is the result of rekey. The two
    // runs below need the file as this rekey leaves it.
    r = lua_chunk(open + "db:key('first') for v in db:urows('SELECT v FROM t') do print(v) end"
                         " print(db:rekey('second'))");
    EXPECT_EQ(r.out, "kept\n0\n") << r.err;
    r = lua_chunk(open + "db:key('second') for v in db:urows('SELECT v FROM t') do print(v) end");
    EXPECT_EQ(r.out, "kept\n") << r.err;
    // exec stands before errmsg in the argument list, so the message belongs to this exec. 26 is
    // SQLITE_NOTADB.
    r = lua_chunk(open + "db:key('first') print(db:exec('SELECT v FROM t'), db:errmsg())");
    EXPECT_EQ(r.out, "26\tfile is not a database\n") << r.err;
}

TEST(KxshLuaLibs, HttpGetAndPostAndHttpsWithACaFile)
{
    TempDir dir;
    std::unique_ptr<PeerProcess> http = start_http_peer(dir);
    ASSERT_TRUE(http->started()) << http->error();
    std::string base = "http://127.0.0.1:" + std::to_string(http->port());
    // One easy handle serves both the GET and the POST. Its write function refers to the variable
    // t and not to one table, so t = {} is enough to collect the second body apart from the first.
    // The /drop request goes through lcurl.safe, whose perform returns nil and an error object
    // where the plain module would raise and end the chunk.
    ChildResult r = lua_chunk("local t = {} local e = lcurl.easy{url = '" + base +
                              "/hello', writefunction = function(s) t[#t + 1] = s end} e:perform()"
                              " print(table.concat(t), e:getinfo_response_code())"
                              " t = {} e:setopt{url = '" + base + "/echo', postfields = 'a=1&b=2'} e:perform()"
                              " print(table.concat(t))"
                              " local s = _G['lcurl.safe'].easy{url = '" + base + "/drop', writefunction = function() end}"
                              " print(s:perform())");
    EXPECT_EQ(r.status, 0) << r.err;
    // 18 is libcurl's CURLE_PARTIAL_FILE: the transfer ended before the announced length had
    // arrived.
    EXPECT_EQ(r.out, "hello world\t200\na=1&b=2\nnil\t[CURL-EASY][PARTIAL_FILE] Transferred a partial file (18)\n");

    TestPki pki;
    std::string err;
    std::unique_ptr<OpensslPeer> https = start_https_peer(dir, &pki, &err);
    ASSERT_TRUE(https) << err;
    // The CA file lets libcurl verify the peer's certificate; a failed perform would raise and
    // give a nonzero status. The page is only searched for s_server, so the rest of its text may
    // differ.
    r = lua_chunk("local t = {} lcurl.easy{url = 'https://127.0.0.1:" + std::to_string(https->port()) +
                  "/', cainfo = '" + pki.ca +
                  "', writefunction = function(s) t[#t + 1] = s end}:perform()"
                  " print(table.concat(t):find('s_server', 1, true) ~= nil)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\n");
}

TEST(KxshLuaLibs, StructRoundTrips)
{
    // Big-endian with alignment up to 4: b takes byte 0, three bytes of padding follow, i4 takes 4
    // to 7, 'txt' with its NUL 8 to 11 and d 12 to 19. That makes 20 bytes, and 8 for the first
    // two items alone. unpack returns the next position, 21, after the values. Two bytes for an i4
    // raise an error, which pcall turns into false and the message.
    ChildResult r = lua_chunk("local s = struct.pack('>!4 b i4 s d', -1, 70000, 'txt', 0.5) print(#s, struct.size('>!4 b i4'))"
                              " print(struct.unpack('>!4 b i4 s d', s))"
                              " print(pcall(struct.unpack, 'i4', 'ab'))");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "20\t8\n-1\t70000\ttxt\t0.5\t21\nfalse\tdata string too short\n");
}


// libcurl comes in with the first call that needs it: the option names,
// a maker, pairs over the module.
TEST(KxshLuaLibs, LibcurlLoadsOnFirstUse)
{
    // mapped() looks for libcurl in the memory map of the kxsh child that runs the chunk, so it
    // tells whether the library is loaded at that moment.
    const std::string mapped = "local function mapped() for l in io.lines('/proc/self/maps') do"
                               " if l:find('libcurl', 1, true) then return true end end return false end ";
    // want holds mapped() before the use, the output of first_use, and mapped() after it. The last
    // case is the counterpart: E_OK and ERROR_EASY are answered without libcurl, so its last line
    // stays false.
    struct Case {
        const char *first_use;
        const char *want;
    } cases[] = {
        {"print(lcurl.OPT_URL, lcurl.OPT_ACCEPT_ENCODING ~= nil)", "false\n10002\ttrue\ntrue\n"},
        {"print(lcurl.easy() ~= nil)", "false\ntrue\ntrue\n"},
        {"local n = 0 for k in pairs(_G['lcurl.safe']) do if k == 'OPT_URL' then n = n + 1 end end print(n)",
         "false\n1\ntrue\n"},
        {"print(lcurl.E_OK, lcurl.ERROR_EASY)", "false\n0\tCURL-EASY\nfalse\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first_use);
        // Each case needs a child of its own, because a library mapped by one case would make the
        // first mapped() of the next print true.
        ChildResult r = lua_chunk(mapped + "print(mapped()) " + c.first_use + " print(mapped())");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.want);
    }
}
TEST(KxshLuaLibs, EngineAndLibcurlComeBackAfterAnEarlierLuaCommand)
{
    TempDir dir;
    // Inside the shell's quotes the chunk quotes with [[ ]].
    const std::string cmd = "lua -e \"local db = lsqlcipher.open([[" + dir.file("again.db") +
                            "]]) db:key([[k]]) db:exec([[CREATE TABLE IF NOT EXISTS t(a)]])"
                            " db:exec([[INSERT INTO t VALUES(1)]])"
                            " for n in db:urows([[SELECT count(*) FROM t]]) do print(n, lcurl.easy() ~= nil) end\"";
    KxshRun run;
    // Both commands run in one kxsh process, unlike in the other tests. The chunk itself holds no
    // semicolon, and IF NOT EXISTS lets the same text run twice. The row count goes from 1 to 2
    // because the second command opens the file the first one wrote.
    run.args = {"-e", cmd + ";" + cmd};
    run.env = {"KX_LOG_LEVEL=info"};
    run.time_limit_s = k_limit_s;
    ChildResult r = run_kxsh(run);
    EXPECT_EQ(without_nul(r.out), "1\ttrue\n2\ttrue\n") << r.err;
}

// Every script of the archive loads in a fresh state, or fails only for a
// module the program does not carry.
TEST(KxshLuaLibs, ArchiveScriptsLoadInFreshStates)
{
    // execlp returns only when python3 could not be started, so 127 stands for a missing
    // interpreter.
    ChildResult list = run_in_child([] {
        execlp("python3", "python3", "-c",
               "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", KX_LUA_ARCHIVE_ZIP,
               static_cast<char *>(nullptr));
        return 127;
    });
    ASSERT_EQ(list.status, 0) << "python3 is missing: install the Debian package python3";
    // module -> what its failure must name (none: it must load)
    const std::vector<std::pair<std::string, std::string>> may_fail = {
        {"re", "lpeg"}, {"alias", "str"}, {"pl.path", "LuaFileSystem"}, {"pl.dir", "LuaFileSystem"},
        {"pl.file", "LuaFileSystem"}, {"pl.app", "LuaFileSystem"}, {"pl.test", "LuaFileSystem"},
    };
    std::istringstream names(list.out);
    int scripts = 0;
    for (std::string entry; std::getline(names, entry);) {
        // Passes over folders and other files. The size test comes first because substr would
        // throw on a name shorter than the four characters cut off.
        if (entry.size() < 5 || entry.substr(entry.size() - 4) != ".lua") continue;
        std::string path = entry.substr(0, entry.size() - 4);
        std::string folder = path.substr(0, path.find('/'));
        std::string name = path.substr(path.find('/') + 1);
        // Turns an archive path into the name for require: base/string_ex gives string_ex,
        // socket/socket gives socket, pl/utils gives pl.utils, and a folder's init gives the
        // folder's name.
        std::string module = folder == "base" ? name
                             : folder == "socket" && (name == "socket" || name == "mime" || name == "ltn12")
                                 ? name
                                 : name == "init" ? folder : folder + "." + name;
        SCOPED_TRACE(entry + " as " + module);
        scripts++;
        ChildResult r = lua_chunk("local ok, err = pcall(require, '" + module + "') print(ok, err)");
        // rfind with position 0 tests for a prefix. A module listed in may_fail passes here too if
        // it loads.
        if (r.out.rfind("true", 0) == 0) continue;
        std::string want;
        for (const auto &[m, missing] : may_fail)
            if (m == module) want = missing;
        // For a module that is not in may_fail, want stays empty and this check fails; the next
        // one then passes, since an empty text is found anywhere.
        EXPECT_FALSE(want.empty()) << r.out << r.err;
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    }
    // Keeps the test from passing on an empty or badly read list, where the loop would check
    // nothing.
    EXPECT_GT(scripts, 60);
    // luv's test support scripts have no package here
    EXPECT_EQ(lua_chunk("print((pcall(require, 'luv.tap')))").out, "false\n");
}

TEST(KxshLuaLibs, OwnScriptsInEveryStateUnlessTheEnvironmentIsIgnored)
{
    // replace is called as a method on a string literal, so it must have been added to the table
    // that strings are indexed through.
    ChildResult r = lua_chunk("print(_SEP, ('banana'):replace('a', 'b'), type(log_info), type(io_read_all),"
                              " type(package.loaded.log))");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/\tbbnbnb\tfunction\tfunction\ttable\n");
    // Reading the field contains without calling it gives nil instead of an error, so all three
    // values can be printed.
    r = lua({"-E", "-e", "print(log_info, _SEP, ('x').contains)"});
    EXPECT_EQ(r.out, "nil\tnil\tnil\n") << r.err;
}
