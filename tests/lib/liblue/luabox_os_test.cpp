// The os additions that are safe inside the test process: file copy,
// clocks, sleep, the process functions on the test's own pid, the cached
// host texts, execute2. The power commands run in a forked child with the
// runner replaced; signals, crashes and endless sleeps are the kxsh
// black-box tests' (tests/opt/kxsh/kxsh_lua_os_test.cpp).
#include "liblue/luabox_os.h"

#include <unistd.h>

#include <string>

#include "libpal/os/posix/os_system.h"
#include "lue_test_util.h"
#include "support/child_run.h"
#include "support/log_capture.h"

namespace {

// Checks the os additions by running chunks whose Lua assertions do most of the work, with T
// naming the test's directory. Where Lua cannot judge the answer alone, a string result comes back
// through run_lua and is compared with what /proc says about this process. The shutdown test
// replaces the command runner, so it runs in a child and leaves the parent's runner as it was.
class LueOs : public LueTest {};

}  // namespace

TEST_F(LueOs, TableGainsTheFourteenFunctionsAndTheLibraryItsThree)
{
    // The last three names, time, date and remove, belong to standard Lua: they show that the
    // additions joined the existing os table instead of replacing it.
    expect_runs(R"~(
for _, name in ipairs({"system2", "system3", "cpfile", "mclock", "time_ms", "get_pid_name", "pidof", "pidof2",
  "kill", "shutdown", "get_active_ipv4", "get_active_mac", "get_min_mac", "painc", "execute2", "sleep", "clock",
  "time", "date", "remove"}) do
  assert(type(os[name]) == "function", name)
end
)~");
}

TEST_F(LueOs, CopiesFilesAndReadsTheClocks)
{
    // The explicit length 3 keeps the bytes after the NUL; built from the literal alone, the
    // string would end at "a".
    dir_.write("src", std::string("a\0b", 3));
    // A copy onto a directory lands in it under the source's name. Failed copies return false,
    // while a missing argument raises. The seconds of time_ms and os.time may differ by 1 because
    // a second can turn between the two calls. The sleep is measured with os.clock, which must
    // therefore count elapsed time, since a sleeping process uses hardly any processor time. The
    // bounds 0.099 and 99 leave a millisecond for rounding.
    expect_runs(R"~(
assert(os.cpfile(T .. "/src", T .. "/dst") == true)
assert(io.open(T .. "/dst"):read("a") == "a\0b")
assert(os.execute("mkdir " .. T .. "/sub") == true)
assert(os.cpfile(T .. "/src", T .. "/sub") == true and io.open(T .. "/sub/src"))
assert(os.cpfile(T .. "/absent", T .. "/x") == false)
assert(os.cpfile(T .. "/src", "/proc/no/such/place") == false)
assert(not pcall(os.cpfile, T .. "/src"))

local ms, wall = os.mclock(), os.time_ms()
assert(math.type(ms) == "integer" and math.type(wall) == "integer")
assert(math.abs(wall // 1000 - os.time()) <= 1)
local c = os.clock()
assert(os.sleep(0.1) == 0.1)
local slept = os.clock() - c
assert(slept >= 0.099 and slept < 1, slept)
assert(os.mclock() - ms >= 99)
assert(os.sleep(0) == 0 and os.sleep(-0.5) == -0.5, "no sleep for other negative durations")
assert(os.sleep(0 / 0) ~= nil, "NaN does not sleep")
assert(not pcall(os.sleep, "soon"))
)~");
}

TEST_F(LueOs, ProcessesByPidAndName)
{
    char exe[4096];
    // readlink writes no terminator, so one byte is held back for the NUL stored below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string got;
    // Unknown processes give nil from get_pid_name but an empty table from pidof and pidof2, hence
    // the calls to next. Arguments of the wrong type raise instead.
    EXPECT_EQ(run_lua(R"~(
assert(os.get_pid_name(2147483647) == nil and os.get_pid_name(-5) == nil)
assert(next(os.pidof("surely-no-such-program")) == nil and next(os.pidof2("surely-no-such-program")) == nil)
assert(not pcall(os.get_pid_name, "me") and not pcall(os.pidof))
return os.get_pid_name(_PID)
)~",
                      "", &got),
              "");
    EXPECT_EQ(got, exe);

    // The process is looked up by the text after the last slash. Other processes may bear the same
    // name, so the chunk searches the lists for _PID instead of expecting a single entry. The name
    // is put between single quotes unescaped, so it must hold no quote or backslash.
    std::string base = std::string(exe).substr(std::string(exe).rfind('/') + 1);
    std::string chunk = "local pids = os.pidof('" + base + "')\n" +
                        "local found\n"
                        "for _, p in ipairs(pids) do found = found or p == _PID end\n"
                        "assert(found, 'the test itself')\n"
                        "for _, e in ipairs(os.pidof2('" + base + "')) do\n"
                        "  if e[1] == _PID then return e[2] end\n"
                        "end\n";
    // run_lua assigns the result only when it is a string. Without the clear, a search that finds
    // nothing would leave the path from the first chunk here.
    got.clear();
    EXPECT_EQ(run_lua(chunk, "", &got), "");
    // /proc separates the arguments with NUL bytes, so going through c_str keeps argv[0] alone.
    // The next check compares just that prefix, because more arguments may follow it.
    std::string argv0 = read_file("/proc/self/cmdline").c_str();
    EXPECT_EQ(got.substr(0, argv0.size()), argv0) << got;
}

TEST_F(LueOs, HostTextsAreCachedAfterTheFirstAnswer)
{
    // A host may have no active interface, so an empty text is accepted beside the 12 hex digits.
    // The second calls must repeat the first answers, and loopback does not count as an active
    // address.
    expect_runs(R"~(
local mac, min = os.get_active_mac(), os.get_min_mac()
assert(mac == "" or mac:match("^%x%x%x%x%x%x%x%x%x%x%x%x$"), mac)
assert(min == "" or min:match("^%x%x%x%x%x%x%x%x%x%x%x%x$"), min)
assert(os.get_active_mac() == mac and os.get_min_mac() == min)
local ip = os.get_active_ipv4()
assert(type(ip) == "string" and ip ~= "127.0.0.1" and os.get_active_ipv4() == ip)
)~");
}

TEST_F(LueOs, Execute2GivesStatusAndBothTexts)
{
    // The three NUL bytes show that stdout is returned by length, and the text from echo that
    // stderr is kept apart from it. Without a command the status is -1 and both texts are empty
    // strings, not nil, so callers can concatenate them.
    expect_runs(R"~(
local code, out, err = os.execute2("sh -c 'head -c 3 /dev/zero; echo err >&2; exit 3'")
assert(code == 3 and out == "\0\0\0" and err == "err\n", code .. out .. err)
code, out, err = os.execute2("true")
assert(code == 0 and out == "" and err == "")
code, out, err = os.execute2()
assert(code == -1 and out == "" and err == "")
code = os.execute2("/surely/no/such/program")
assert(code ~= 0)
)~");
}

TEST_F(LueOs, ShutdownRunsTheCommandOfEachOption)
{
    ChildResult r = run_in_child([&] {
        // If a command should block, SIGALRM ends the child after 20 seconds instead of hanging
        // the suite.
        alarm(20);
        os_shutdown_runner([](const char *cmd) {
            printf("[%s]", cmd);
            return 0;
        });
        LogCapture log;
        std::string err = run_lua("for _, c in ipairs({'-h', '-s', '-p', '-r', '-x', 'reboot', ''}) do os.shutdown(c) end\n"
                                  "assert(not pcall(os.shutdown))");
        printf("%s", log.contains("invalid cmd=[-x]") && log.contains("invalid cmd=[reboot]") ? " logged" : "");
        // stdout is buffered when it is no terminal, so the record is flushed before the child
        // ends.
        fflush(stdout);
        return err.empty() ? 0 : (fprintf(stderr, "%s", err.c_str()), 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // -h and -s both halt. The word reboot is no option: it must be logged as invalid and leave no
    // second [reboot] here. The empty string runs nothing either.
    EXPECT_EQ(r.out, "[halt][halt][poweroff][reboot] logged");
}
