// The lua command from outside: banner, options, scripts with arguments,
// standard input, the interactive loop, messages and statuses, the archive
// on volume 0 and LUA_PATH, the preloaded modules, output captured by
// system3, os.exit, and ^C while a chunk runs and afterwards.
#include <gtest/gtest.h>
#include <lua.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// The lua command is run with many argument lists, inputs and environments, and its output,
// messages and status are compared with exact texts or their beginnings. kxsh() runs any command
// line and lua() puts the command name in front of it. Tests that need several commands in one
// process use kxsh() with -e and semicolons, since each call is a process of its own. The ^C test
// needs a terminal, so it starts the program on a pty instead. The banner and the usage are shared
// expected texts and have to change together with what the command prints.
constexpr unsigned k_limit_s = 30;
const std::string k_banner = std::string(LUA_COPYRIGHT) + " kex_vfile\n";
constexpr char k_usage[] =
    "usage: lua [options] [script [args]]\n"
    "Available options are:\n"
    "  -e stat   execute string 'stat'\n"
    "  -i        enter interactive mode after executing 'script'\n"
    "  -l mod    require library 'mod' into global 'mod'\n"
    "  -l g=mod  require library 'mod' into global 'g'\n"
    "  -v        show version information\n"
    "  -E        ignore environment variables\n"
    "  -W        turn warnings on\n"
    "  --        stop handling options\n"
    "  -         stop handling options and execute stdin\n";

// kxsh with the log quiet below info, so standard error holds only what
// the command writes.
ChildResult kxsh(std::vector<std::string> args, const std::string &input = "", std::vector<std::string> env = {},
                 const std::string &cwd = "")
{
    KxshRun run;
    run.args = std::move(args);
    run.input = input;
    run.env = std::move(env);
    run.env.push_back("KX_LOG_LEVEL=info");
    run.cwd = cwd;
    run.time_limit_s = k_limit_s;
    return run_kxsh(run);
}

ChildResult lua(std::vector<std::string> args, const std::string &input = "", std::vector<std::string> env = {},
                const std::string &cwd = "")
{
    args.insert(args.begin(), "lua");
    return kxsh(std::move(args), input, std::move(env), cwd);
}

// Builds the expected part of LUA_PATH for one root: two patterns per folder, each closed by a
// semicolon, with the empty name standing for the root itself. For 0: it starts
// 0:/?.lua;0:/?/init.lua;0:/base/?.lua; and so on. The order of the folders is part of what is
// compared.
std::string entries_of(const std::string &root)
{
    std::string out;
    for (const char *f : {"", "base", "socket", "cURL", "luacov", "lunitx", "cliargs", "copas", "webdav", "xavante"}) {
        std::string e = *f ? root + "/" + f : root;
        out += e + "/?.lua;" + e + "/?/init.lua;";
    }
    return out;
}

}  // namespace

TEST(KxshLua, BannerVersionAndInteractiveStart)
{
    ChildResult r = lua({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k_banner);
    EXPECT_EQ(k_banner.substr(k_banner.size() - 11), " kex_vfile\n");

    // No script: the banner and the loop, also when the input is no
    // terminal; the end of input ends the loop with a newline.
    r = lua({}, "print(7)\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k_banner + "> 7\n> \n");
    // x is set by -e and read in the loop, so both share one state. The loop prints the value of
    // =x and of a bare expression alike.
    r = lua({"-i", "-e", "x = 3"}, "=x\nx + 1\n");
    EXPECT_EQ(r.out, k_banner + "> 3\n> 4\n> \n");
    r = lua({"-e", "print(1 + 1)"});
    EXPECT_EQ(r.out, "2\n") << "-e alone: no banner, no loop";
}

TEST(KxshLua, InteractiveLoopContinuesLinesAndGoesOnAfterErrors)
{
    // The open for takes two continuation prompts before it runs. The error goes to standard
    // error, so only its prompt shows, and the new _PROMPT counts from the next line on. The bare
    // return after io.write makes the line a statement without results; otherwise the loop would
    // also print the file handle that io.write returns.
    ChildResult r = lua({"-i"}, "for i = 1, 2 do\nprint(i)\nend\nerror('x')\n_PROMPT = '$ '\nio.write('w') return\nnil + 1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k_banner + "> >> >> 1\n2\n> > $ w$ $ \n");
    // Position 0 makes this a test for the beginning of standard error.
    EXPECT_EQ(r.err.find("stdin:1: x\nstack traceback:"), 0u) << "no program name inside the loop:\n" << r.err;
    EXPECT_NE(r.err.find("attempt to perform arithmetic on a nil value"), std::string::npos) << r.err;
}

TEST(KxshLua, ScriptsGetTheirArgumentsAndStandardInput)
{
    TempDir dir;
    // The first line starts with # and is skipped by Lua. #arg counts from 1 upward, so the
    // command and the script at -1 and 0 are not in the 2.
    std::string script = dir.write("s.lua", "#!/bin/kxsh lua\nprint(arg[-1], arg[0], arg[1], arg[2], #arg, ...)\n");
    ChildResult r = lua({script, "a", "-x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lua\t" + script + "\ta\t-x\t2\ta\t-x\n") << "options after the script are its own";

    r = lua({"-", "p", "q"}, "print(arg[0], ...)\n");
    EXPECT_EQ(r.out, "-\tp\tq\n");
    // A file really named "-" tells the two meanings apart: alone it is standard input, after --
    // it is a file name. The run needs dir as its working directory because the name is relative.
    dir.write("-", "print('a file named -')");
    r = lua({"--", "-"}, "", {}, dir.path());
    EXPECT_EQ(r.out, "a file named -\n");
    // The literal becomes a std::string only up to its NUL, so the child reads just "in" and print
    // adds the newline.
    r = lua({"-e", "print(io.read('a'))"}, "in\0put", {});
    EXPECT_EQ(r.out, std::string("in\n")) << "-e does not read standard input as a script";
    // With the length of 8 given, the NUL and the CR LF are sent too, and they must come back
    // unchanged; io.write adds nothing.
    r = lua({"-e", "io.write(io.read('a'))"}, std::string("in\0put\r\n", 8));
    EXPECT_EQ(r.out, std::string("in\0put\r\n", 8));
}

TEST(KxshLua, LibrariesEnvironmentAndWarningsOptions)
{
    // -l takes its module as the next argument or joined to it, and pu= names the global that
    // receives pl.utils.
    ChildResult r = lua({"-l", "inspect", "-lpu=pl.utils", "-l", "cjson", "-e",
                         "print(type(inspect.inspect), type(pu.split), cjson.encode({1}))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "function\tfunction\t[1]\n");

    TempDir dir;
    std::string init = dir.write("init.lua", "print('from file')");
    // out is only the beginning of the expected output. The versioned LUA_INIT_5_4 goes before
    // LUA_INIT, @ names a file to run, and -E drops both the init code and the archive's entries
    // in package.path, so require fails. An empty -e keeps the command out of the interactive
    // loop.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {{"-e", ""}, {"LUA_INIT=print('init')"}, "init\n"},
        {{"-e", ""}, {"LUA_INIT=print('init')", "LUA_INIT_5_4=print('5.4')"}, "5.4\n"},
        {{"-e", ""}, {"LUA_INIT=@" + init}, "from file\n"},
        {{"-E", "-e", "print(package.path:find('0:/', 1, true))"}, {"LUA_INIT=print('init')"}, "nil\n"},
        {{"-E", "-e", "print(pcall(require, 'inspect'))"}, {}, "false\t"},
        {{"-e", "print(package.path:find('0:/base/?.lua', 1, true) ~= nil)"}, {}, "true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        r = lua(c.args, "", c.env);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.err;
    }
    // The init code runs before the -e chunk, so its error is the one reported and the chunk is
    // not reached.
    r = lua({"-e", "error('in init')"}, "", {"LUA_INIT=error('bad init')"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("lua: LUA_INIT:1: bad init"), 0u) << r.err;

    r = lua({"-W", "-e", "warn('a', 'b')"});
    EXPECT_EQ(r.err, "Lua warning: ab\n");
    // The table is garbage at once, and the full collection runs its finalizer. An error there
    // does not fail the script; it becomes a warning, which -W makes visible.
    r = lua({"-W", "-e", "setmetatable({}, {__gc = function() error('in gc') end}) collectgarbage()"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Lua warning: error in __gc"), std::string::npos) << r.err;
}

TEST(KxshLua, BadOptionsPrintTheUsage)
{
    // The word after -e is not taken as its argument when it starts with a dash, so -e -x lacks
    // one. -vv and -Ex show that short options cannot be run together.
    struct Case {
        std::vector<std::string> args;
        std::string first;
    } cases[] = {
        {{"-x"}, "lua: unrecognized option '-x'\n"},   {{"-vv"}, "lua: unrecognized option '-vv'\n"},
        {{"--x"}, "lua: unrecognized option '--x'\n"}, {{"-h"}, "lua: unrecognized option '-h'\n"},
        {{"-e"}, "lua: '-e' needs argument\n"},         {{"-e", "-x"}, "lua: '-e' needs argument\n"},
        {{"-l"}, "lua: '-l' needs argument\n"},         {{"-Ex"}, "lua: unrecognized option '-Ex'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ChildResult r = lua(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The whole of standard error is compared, so a log line or a changed space in the usage
        // fails the test.
        EXPECT_EQ(r.err, c.first + k_usage);
    }
}

TEST(KxshLua, ErrorsAreReportedWithTheirStatus)
{
    TempDir dir;
    // traceback is checked both ways: errors in opening or compiling a script must come without
    // one, and so must an error object that has its own __tostring. In the binary case the length
    // 6 keeps the NUL, and the literal is split because the E would otherwise count as a further
    // hex digit of \x7f.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string err;  // the start of standard error
        bool traceback;
    } cases[] = {
        {"syntax", {dir.write("syn.lua", "x = = 1")}, "lua: " + dir.file("syn.lua") + ":1: unexpected symbol", false},
        {"runtime", {"-e", "local t = nil; t.x = 1"}, "lua: (command line):1: attempt to index a nil value", true},
        {"table object", {"-e", "error({})"}, "lua: (error object is a table value)\nstack traceback:", true},
        {"__tostring object", {"-e", "error(setmetatable({}, {__tostring = function() return 'mine' end}))"}, "lua: mine\n", false},
        {"directory", {dir.path()}, "lua: cannot read " + dir.path() + ": Is a directory\n", false},
        {"missing", {dir.file("none.lua")}, "lua: cannot open " + dir.file("none.lua") + ": No such file or directory\n", false},
        {"binary", {dir.write("bin.lua", std::string("\x7f" "ELF\0\1", 6))}, "lua: " + dir.file("bin.lua") + ":1: unexpected symbol", false},
        {"precompiled", {dir.write("pre.lua", "\x1bLua garbage")}, "lua: " + dir.file("pre.lua"), false},
        {"-l missing", {"-l", "nomod"}, "lua: module 'nomod' not found:", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = lua(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_EQ(r.err.find("stack traceback:") != std::string::npos, c.traceback) << r.err;
    }
    // The semicolon ends the lua command, so the shell runs echo after the error, and the run as a
    // whole ends with 0.
    ChildResult r = kxsh({"-e", "lua -e error();echo after"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("after"), std::string::npos) << "the shell goes on";
}

TEST(KxshLua, ArchiveIsVolumeZeroAndLuaPathIsExact)
{
    char real[PATH_MAX];
    // LUA_EXE holds the resolved path, so symbolic links in kxsh_path() must be resolved before
    // comparing.
    ASSERT_NE(realpath(kxsh_path(), real), nullptr);
    ChildResult r = lua({"-e", "io.write(os.getenv('LUA_PATH'), '|', os.getenv('LUA_EXE'))"});
    // Every entry already ends in a semicolon, so with the closing ;; three stand in a row. Lua
    // puts its default path in place of a ;; pair.
    EXPECT_EQ(r.out, entries_of(real) + entries_of("0:") + ";;|" + real);
    // Checks the end of the list against a literal, without the help of entries_of(): 24
    // characters before the bar and the bar itself.
    EXPECT_EQ(r.out.substr(r.out.find("|") - 24, 25), "0:/xavante/?/init.lua;;;|");

    // read('l') drops the newline, so the nil of the refused open follows the first line directly.
    // 30 is EROFS, the errno for a read-only file system.
    r = lua({"-e", "local f = assert(io.open('0:/base/alias.lua')) io.write(f:read('l'))"
                   " print(io.open('0:/base/alias.lua', 'w'))"
                   " print(type(dofile('0:/pl/utils.lua').split), type(loadfile('0:/base/timer.lua')().async))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-- Globals of every state: _SEP, the directory separator of this system, and"
                     "nil\t0:/base/alias.lua: Read-only file system\t30\nfunction\tfunction\n");
    r = lua({"0:/base/string_ex.lua"});
    EXPECT_EQ(r.status, 0) << "a script on the volume: " << r.err;

    // Each lua command mounts the archive again and finds it at 0:/.
    r = kxsh({"-e", "lua -e 'print(type(require[[inspect]]), not not os.getenv[[LUA_PATH]]:find[[0:/base/]])';"
                    "lua -e 'print(type(require[[pl.utils]]), not not os.getenv[[LUA_PATH]]:find[[0:/base/]])'"});
    EXPECT_EQ(without_nul(r.out), "table\ttrue\ntable\ttrue\n") << r.err;
}

TEST(KxshLua, PreloadedModulesWork)
{
    // The timer fires once after 10 ms and closes itself, and uv.run() returns when nothing is
    // left to wait for. So fired is already set when print reads it.
    ChildResult r = lua({"-e", "local cjson = require 'cjson' local s = require 'socket.core' local uv = require 'luv'"
                               " local t = uv.new_timer() local fired"
                               " t:start(10, 0, function() fired = true t:close() end) uv.run()"
                               " print(cjson.decode('{\"a\":[1,2]}').a[2] == 2, type(s.tcp), fired, require('mime.core') ~= nil)"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\tfunction\ttrue\ttrue\n");
}

TEST(KxshLua, OutputIsCapturedBySystem3AndOsExitEndsTheProgram)
{
    // io.write adds no newline and print does, which gives 34 and one newline; print2 writes to
    // standard error.
    ChildResult r = kxsh({"system3", "lua -e 'io.write(3) print(4) print2(5)'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_nul(r.out), "34\n");
    EXPECT_EQ(r.err, "5\n");

    // os.exit ends the whole program and not just the lua command, so echo is never run and 3 is
    // the status of kxsh.
    r = kxsh({"-e", "lua -e os.exit(3);echo never"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(without_nul(r.out), "");
    // The text has no newline, so it must be flushed on the way out; true stands for status 0.
    r = kxsh({"lua", "-e", "io.write('kept') os.exit(true)"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kept");

    r = kxsh({"-e", "help"});
    EXPECT_NE(r.out.find("lua"), std::string::npos);
    EXPECT_NE(r.out.find("lua shell"), std::string::npos) << r.out;
}

// ^C interrupts a running chunk (the shell goes on with the next command);
// once the chunk is over, ^C is the program's again: at the loop's prompt
// it stops kxsh through its own handler, with status 0.
TEST(KxshLua, InterruptStopsTheChunkAndSigintComesBackAfterIt)
{
    // Standard error is joined to the terminal's output so that the wait for "interrupted!" can
    // see it. The three commands give one signal a running chunk to hit and the other a waiting
    // prompt.
    PtyOptions o;
    o.plain_stdin = true;
    o.body = [](int) {
        dup2(1, 2);
        setenv("KX_LOG_LEVEL", "info", 1);
        execl(kxsh_path(), "kxsh", "-e", "lua -e 'print([[go]]) while true do end';echo after;lua", nullptr);
        _exit(127);
    };
    PtyRun run(o);
    // The signal must not be sent before the chunk has printed: while no chunk runs, SIGINT would
    // stop kxsh itself.
    ASSERT_TRUE(run.wait_text("go")) << run.output();
    kill(run.pid(), SIGINT);
    ASSERT_TRUE(run.wait_text("interrupted!")) << run.output();
    ASSERT_TRUE(run.wait_text("after")) << run.output();
    // Waits until the banner and the prompt are the last output, so the second signal meets the
    // loop while it waits for input. The terminal turns each newline into CR LF.
    ASSERT_TRUE(run.wait_for([&](const Screen &) { return run.output().ends_with("kex_vfile\r\n> "); }))
        << run.output();
    kill(run.pid(), SIGINT);
    int status = run.wait_child();
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
