// mlog and speed: source positions from tracebacks, log lines with the
// script's level, tag and position, a log file configured through mlog,
// and meters shown and closed, with handles that are no meters refused.
// Crit messages end the process: they run in the kxsh black-box tests.
#include "liblue/luabox_mlog.h"

#include <string>

#include "lue_test_util.h"
#include "support/child_run.h"
#include "support/log_capture.h"

namespace {

// Runs Lua chunks in fresh states to check the mlog and speed tables, and calls the C traceback
// parser directly. Log records are read back through LogCapture. The tests that set a log file or
// print meters run in a child process, so the parent's log settings stay as they were and the
// child's stderr can be examined. A child prints a Lua error to stderr and returns 1, which the
// parent's status check then reports with that text.
class LueMlog : public LueTest {};

}  // namespace

TEST_F(LueMlog, SourcePositionComesFromTheFourthTracebackLine)
{
    struct Case {
        const char *traceback;
        const char *file;
        int line;
        const char *func;
    } cases[] = {
        {"stack traceback:\n\t[C]: in ?\n\tlog.lua:5: in upvalue 'log'\n\tscript.lua:12: in function 'foo'\n\t...",
         "script.lua", 12, "foo"},
        {"a\nb\nc\n  main.lua:7: in main chunk  ", "main.lua", 7, "def"},
        {"a\nb\nc", "", 0, "def"},
        {"a\nb\nc\nno colon here", "", 0, "def"},
        {"a\nb\nc\nx.lua: in 'q'", "x.lua", 0, "q"},
        {"a\nb\nc\n:", "", 0, "def"},
        {"a\nb\nc\n\tf:1: in '", "f", 1, ""},
        {"\n\n\n9:8:7", "9", 8, "def"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.traceback);
        luabox_src_pos pos;
        luabox_src_pos_parse(&pos, c.traceback, strlen(c.traceback), "def");
        EXPECT_STREQ(pos.file, c.file);
        EXPECT_EQ(pos.line, c.line);
        EXPECT_STREQ(pos.func, c.func);
    }
    // The 10000 letters stand before the first colon, so the cut piece holds neither the colon nor
    // the 3 after it, and the line stays 0.
    std::string long_line = "a\nb\nc\n" + std::string(10000, 'x') + ":3: in 'f'";
    luabox_src_pos pos;
    luabox_src_pos_parse(&pos, long_line.data(), long_line.size(), "def");
    EXPECT_EQ(pos.line, 0) << "a piece longer than the buffer is cut before its colons";
}

TEST_F(LueMlog, TraceAndHexdumpLogWithTheScriptsPosition)
{
    // The position flags put file, line and function into the captured text, where the checks
    // below look for them. The INFO limit keeps levels 4 to 6 and drops the trace at level 7.
    LogCapture log(LOG2_P_FUNC | LOG2_P_FILE | LOG2_P_BASENAME, LOG2_INFO);
    expect_runs(R"~(
local tb = "stack traceback:\n\t[C]: in ?\n\tlog.lua:5: in upvalue 'log'\n\tscript.lua:12: in function 'foo'"
mlog.trace(4, "tg", tb, "warned")
mlog.trace(7, "tg", tb, "below the level")
mlog.trace(6, "tg", "one\ntwo\nthree", "defaults")
mlog.hexdump(5, "hx", "", "a\0b", "dumped")
assert(select("#", mlog.trace(6, "tg", "", "x")) == 0)
assert(not pcall(mlog.trace, 6, {}, "", "m") and not pcall(mlog.trace, 6, "t", "", nil))
assert(not pcall(mlog.trace, "x", "t", "", "m") and not pcall(mlog.trace, 6, "t", nil, "m"))
assert(not pcall(mlog.hexdump, 6, "t", "", nil, "m") and not pcall(mlog.hexdump, 6, "t", "", "d"))
)~");
    // The four records are the level 4 trace, the trace with a three-line traceback, the hexdump
    // and the trace whose results are counted. The calls under pcall must fail without logging. A
    // fatal assertion is needed because the lines are indexed below.
    ASSERT_EQ(log.lines().size(), 4u) << log.text();
    EXPECT_EQ(log.lines()[0].level, 4);
    EXPECT_EQ(log.lines()[0].tag, "tg");
    EXPECT_NE(log.lines()[0].text.find("script.lua:12"), std::string::npos) << log.text();
    EXPECT_NE(log.lines()[0].text.find("foo()"), std::string::npos) << log.text();
    EXPECT_NE(log.lines()[0].text.find("warned"), std::string::npos);
    // "one\ntwo\nthree" has no fourth line, so the function falls back to the default name of
    // mlog.trace. The hexdump with an empty traceback shows that its own default is "_".
    EXPECT_NE(log.lines()[1].text.find("__lua__()"), std::string::npos) << log.text();
    EXPECT_NE(log.lines()[2].text.find("_()"), std::string::npos) << log.text();
    // The bytes of "a\0b" must appear in full: a dump that took the data as a C string would stop
    // after 61.
    EXPECT_NE(log.lines()[2].text.find("61 00 62"), std::string::npos) << log.text();
    EXPECT_EQ(log.lines()[2].tag, "hx");
}

TEST_F(LueMlog, LevelAndLogFileAreSetThroughMlog)
{
    std::string file = path("lua.log");
    ChildResult r = run_in_child([&] {
        // The file starts at level err, so the level 4 message is dropped until set_level(8) lets
        // levels 3 to 8 through. A level that is no integer sets 0, which hides even the level 3
        // message that follows.
        std::string err = run_lua("mlog.init_conf('[log]\\nfile=' .. T .. '/lua.log\\nlevel=err\\n')\n"
                                  "mlog.trace(4, 't', '', 'hidden warning')\n"
                                  "mlog.set_level(8)\n"
                                  "for level = 3, 8 do mlog.trace(level, 't', '', 'at ' .. level) end\n"
                                  "mlog.set_level('not a number')\n"
                                  "mlog.trace(3, 't', '', 'still shown')\n",
                                  dir_.path());
        return err.empty() ? 0 : (fprintf(stderr, "%s", err.c_str()), 1);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_file(file);
    EXPECT_EQ(text.find("hidden warning"), std::string::npos) << text;
    size_t at = 0;
    for (const char *want : {"ERROR", "at 3", "WARN", "at 4", "NOTI", "at 5", "INFO", "at 6", "DEBUG", "at 7",
                             "VERB", "at 8"}) {
        // Starting at the previous hit checks the order as well: each level's name comes before
        // its message, and the messages follow in the order of the loop. After a miss, at is npos,
        // so the remaining searches fail too.
        at = text.find(want, at);
        EXPECT_NE(at, std::string::npos) << want << "\n" << text;
    }
    EXPECT_EQ(text.find("still shown"), std::string::npos) << "level 0 after a value that is no integer";
}

TEST_F(LueMlog, MetersAreShownClosedAndOnlyRecordedHandlesServe)
{
    ChildResult r = run_in_child([&] {
        // nilmsg gives the second result when the first is nil and false otherwise, so each
        // refusal must return nil together with its message. The refused handles include real
        // userdata: an open file, a light buffer reference and the closed meter still held in
        // other. This shows that being a userdata is not enough. The last meter is left open so
        // that lua_close in run_lua has to deal with it.
        std::string err = run_lua(R"~(
local h = speed.open("item_inc_mode", 100)
assert(type(h) == "userdata" and speed.show(h, 5) == 5)
local other = speed.open("dl_file_mode", 2.5)
assert(speed.close(other) == other)
local function nilmsg(a, b) return a == nil and b end
assert(nilmsg(speed.open("bogus_mode", 1)) == "open(invalid mode)!")
assert(nilmsg(speed.open({}, 1)) == "open(invalid mode)!")
assert(nilmsg(speed.open("dl_file_mode", "x")) == "open(invalid count)!")
assert(nilmsg(speed.show("h", 1)) == "show(invalid handle)!")
assert(nilmsg(speed.show(h, {})) == "show(invalid count)!")
assert(nilmsg(speed.show(io.stdout, 1)) == "show(invalid handle)!")
assert(nilmsg(speed.show(buffer.lighten(buffer.new(64)), 1)) == "show(invalid handle)!")
assert(nilmsg(speed.show(other, 1)) == "show(invalid handle)!", "a closed meter")
assert(nilmsg(speed.close(other)) == "close(invalid handle)!")
assert(nilmsg(speed.close(7)) == "close(invalid handle)!")
assert(speed.close(h) == h)
speed.open("read_file_mode", 10)  -- left open: closed with the state
)~");
        return err.empty() ? 0 : (fprintf(stderr, "%s", err.c_str()), 1);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("5"), std::string::npos) << "the meter's line: " << r.err;
    EXPECT_EQ(r.err.back(), '\n') << "close ends the line";
}
