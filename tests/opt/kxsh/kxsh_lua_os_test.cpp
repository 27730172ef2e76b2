// The os and mlog additions that reach outside a Lua state, run in a child
// kxsh under a time limit: pipelines of the program's commands, the system
// shell's pipelines, processes by name, SIGKILL to the test's own children,
// the crash test, an endless sleep, refused power commands and a crit log
// line that ends the program; and the archive's Penlight on lfs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// The chunks here crash, sleep without end, send signals or end the program, so each runs in a
// kxsh child and the test judges what is left: status, output and log text. lua() prepares most
// runs, and its time limit doubles as an expected result for the endless sleep. Tests that depend
// on the process itself go round it: one execs kxsh by its full path, one feeds the prompt through
// standard input, and one forks sleepers that the Lua code must kill.
constexpr unsigned k_limit_s = 30;

ChildResult lua(const std::string &chunk, unsigned limit_s = k_limit_s, std::vector<std::string> env = {})
{
    KxshRun run;
    run.args = {"lua", "-e", chunk};
    run.env = std::move(env);
    run.env.push_back("KX_LOG_LEVEL=info");
    run.time_limit_s = limit_s;
    return run_kxsh(run);
}

// Cuts the path at its last slash; a path without one comes back whole.
std::string kxsh_dir()
{
    std::string p = kxsh_path();
    return p.substr(0, p.rfind('/'));
}

// A child of the test that sleeps until it is killed.
pid_t start_sleeper()
{
    pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves at once if execl fails, without running the exit handlers or flushing the
        // buffers copied from the test. The 60 seconds bound the sleeper's life if nothing kills
        // it.
        execl("/bin/sleep", "sleep", "60", nullptr);
        _exit(127);
    }
    return pid;
}

}  // namespace

TEST(KxshLuaOs, PipelinesReturnStatusAndTexts)
{
    TempDir dir;
    dir.write("a", "");
    dir.write("b", "");
    // The raw string leaves the backslashes to Lua, so the \0 becomes a NUL inside a Lua string. A
    // real NUL in the chunk would end the command line argument there.
    ChildResult r = lua("DIR = '" + dir.path() + "'\n" + R"~(
local function show(...) io.write(string.format("%q %q %q\n", ...)) end
show(os.system3("ls " .. DIR .. " | sort -r"))
show(os.system3("sed s/a/b/ | awk '{ print $2, $1 }'", "aaa x\nab y\n"))
show(os.system3("lua -e 'io.write(io.read([[a]])) print2([[E]])'", "in\0put")) -- the input ends at its NUL
show(os.system3("nosuchcommand"))
show(os.system3("sed 's/x/y/", "x"))
show(os.system2("printf 'a\\nb\\n' | sed s/a/c/"))
show(os.system2("sh -c 'echo oops >&2; exit 4'"))
show(os.system2())
)~",
                        k_limit_s, {"PATH=" + kxsh_dir() + ":" + std::string(getenv("PATH"))});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line is status, output and error text; %q writes a newline as a backslash and a
    // newline. In the second case sed changes the first a of each line, aaa x to baa x, and awk
    // swaps the fields to x baa. -1 with two empty texts stands for an unknown command, a sed
    // expression without its end, and no command at all.
    EXPECT_EQ(without_nul(r.out), "0 \"b\\\na\\\n\" \"\"\n"
                                  "0 \"x baa\\\ny bb\\\n\" \"\"\n"
                                  "0 \"in\" \"E\\\n\"\n"
                                  "-1 \"\" \"\"\n"
                                  "-1 \"\" \"\"\n"
                                  "0 \"c\\\nb\\\n\" \"\"\n"
                                  "4 \"\" \"oops\\\n\"\n"
                                  "-1 \"\" \"\"\n")
        << r.err;
}

TEST(KxshLuaOs, ProcessListsNameTheProgramByItsPath)
{
    ChildResult r = run_in_child([&]() -> int {
        // A pending alarm survives execl, so it limits the run of kxsh too. argv[0] is the full
        // path because the listed command line is compared with it.
        alarm(k_limit_s);
        execl(kxsh_path(), kxsh_path(), "lua", "-e",
              "for _, e in ipairs(os.pidof2('kxsh')) do if e[1] == _PID then io.write(e[2]) end end",
              nullptr);
        _exit(127);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The 4 is the length of " lua"; what follows in the command line is left unchecked.
    EXPECT_EQ(r.out.substr(0, std::string(kxsh_path()).size() + 4), std::string(kxsh_path()) + " lua") << r.out;
    r = lua("local n = 0 for _, p in ipairs(os.pidof('kxsh')) do n = n + (p == _PID and 1 or 0) end print(n)");
    EXPECT_EQ(r.out, "1\n") << r.err;
}

TEST(KxshLuaOs, KillSignalsEachIntegerPidAndPassesOverTheRest)
{
    pid_t a = start_sleeper(), b = start_sleeper(), c = start_sleeper();
    ASSERT_GT(a, 0);
    // b stands behind a string and a table in the list, so its death shows that the scan goes on
    // past entries it cannot use. c is passed as a plain integer, and a string in place of both
    // raises an error that pcall catches.
    ChildResult r = lua("os.kill({" + std::to_string(a) + ", 'x', {}, " + std::to_string(b) + ", 2.5}) os.kill(" +
                        std::to_string(c) + ") print(pcall(os.kill, 'me'))");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 6), "false\t") << r.out;
    // waitpid both collects the sleeper and tells how it ended; a sleeper that was not signalled
    // would exit normally after its 60 seconds and fail the check.
    for (pid_t pid : {a, b, c}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << pid;
    }
}

TEST(KxshLuaOs, EndsOfTheProgram)
{
    // 254 is the program's own exit after it logged signal 11; a plain death by that signal would
    // read 128 + 11 = 139.
    ChildResult r = lua("os.painc()");
    EXPECT_EQ(r.status, 254) << r.err;
    EXPECT_NE(r.err.find("Invalid memory painc now!!!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("signo=11"), std::string::npos) << r.err;

    // Level 2 ends the program with status 1 before print is reached. The same level with bit
    // 0x200 set, below, logs and goes on.
    r = lua("mlog.trace(2, 'tg', '', 'the end') print('never')");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the end"), std::string::npos) << r.err;
    r = lua("mlog.trace(2 | 0x200, 'tg', '', 'goes on') print('after')");
    EXPECT_EQ(r.out, "after\n") << r.err;

    // The limit of 1 second is meant to strike: its SIGALRM is the proof that -1 ms does not
    // return. -2 ms, below, returns at once.
    r = lua("os.sleep(-0.001) print('never')", 1);
    EXPECT_EQ(r.status, 128 + SIGALRM) << "-1 ms sleeps without end";
    r = lua("os.sleep(-0.002) print('at once')", 5);
    EXPECT_EQ(r.out, "at once\n");
}

// At the prompt the program has configured its log already; mlog still
// configures that log, not one of its own.
TEST(KxshLuaOs, MlogConfiguresTheProgramsLogAtThePrompt)
{
    TempDir dir;
    // string.char(91), 93 and 10 make the brackets and the newline of the [log] header, since a
    // closing bracket of the text would run into Lua's own ]] quoting. The newline at the end
    // enters the line at the prompt.
    std::string line = "lua -e 'mlog.init_conf(string.char(91) .. [[log]] .. string.char(93, 10) .. [[file=" +
                       dir.file("lua.log") + "]]) mlog.trace(6, [[tg]], [[]], [[into the file]])'\n";
    KxshRun run;
    run.input = line;
    run.env = {"KX_LOG_LEVEL=info"};
    run.time_limit_s = k_limit_s;
    ChildResult r = run_kxsh(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir.file("lua.log")).find("tg __lua__(): into the file"), std::string::npos) << r.err;
}

TEST(KxshLuaOs, ShutdownRefusesOtherCommands)
{
    // The last print shows that none of the three calls, the empty command included, ended the
    // chunk.
    ChildResult r = lua("os.shutdown('-x') os.shutdown('halt') os.shutdown('') print('still here')");
    EXPECT_EQ(r.out, "still here\n") << r.err;
    EXPECT_NE(r.err.find("invalid cmd=[-x]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("invalid cmd=[halt]"), std::string::npos) << r.err;
}

TEST(KxshLuaOs, ArchivePenlightRunsOnLfs)
{
    TempDir dir;
    dir.write("one.txt", "1");
    // The directory holds one file, hence the 1. searchpath then shows that pl.path was found on
    // volume 0 and not in a copy elsewhere.
    ChildResult r = lua("local path, dir = require('pl.path'), require('pl.dir')\n"
                        "print(path.isdir('" + dir.path() + "'), #dir.getfiles('" + dir.path() + "'),"
                        " package.searchpath('pl.path', package.path))");
    EXPECT_EQ(r.out, "true\t1\t0:/pl/path.lua\n") << r.err;
}
