// The archive's own scripts in states of the host, loaded from the mounted
// archive: string_ex, io_ex, alias, log (against a recorder in place of
// mlog), timer (on a clock the test turns) and profiler.
#include <gtest/gtest.h>

#include <string>

#include "lib/liblue/lue_test_util.h"
#include "liblue/luabox_archive.h"

namespace {

class ArchiveScripts : public LueTest {
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one of LueTest, and gtest calls only the one it finds on
        // the fixture, so the base set-up has to be called by hand.
        LueTest::SetUpTestSuite();
        luabox_set_archive(luabox_archive_data(), luabox_archive_size());
        // ASSERT_EQ leaves the function on failure with a plain return, so this function has to
        // stay void.
        ASSERT_EQ(luabox_init(0, nullptr), 0);
    }
    static void TearDownTestSuite() { luabox_uninit(); }
};

// One table row: what labels a failure, chunk is the Lua source. Both point to string literals, so
// nothing is owned. The chunks are raw literals, so an escape such as \1 reaches Lua as written
// and is decoded there; a real NUL byte would cut the chunk short.
struct Case {
    const char *what;
    const char *chunk;
};

// The replace cases pin down a plain search. 'aaa' with 'a' to 'aa' gives six letters because the
// scan resumes behind the inserted text; resuming inside it would find the new 'a' again and never
// end. '.' and '%' stand for themselves, which a bare gsub would not grant, and an empty search
// text leaves the string as it is. For insert, position 4 in 'abc' is length plus one and appends.
const Case k_string_ex[] = {
    {"contains, startswith and endswith take the text as it is",
     R"(assert(('a.b'):contains('.') and not ('ab'):contains('.') and ('ab'):contains(''))
        assert(('hello'):startswith('he') and not ('he'):startswith('hello') and ('x'):startswith(''))
        assert(('hello'):endswith('lo') and ('hello'):endswith('') and not ('lo'):endswith('hello'))
        assert(('a%d'):endswith('%d') and not ('a1'):endswith('%d')))"},
    {"replace: every plain occurrence, the scan goes on after the insert and ends at the end",
     R"(assert(('banana'):replace('a', 'b') == 'bbnbnb')
        assert(('aaa'):replace('a', 'aa') == 'aaaaaa' and ('xa'):replace('a', 'b') == 'xb')
        assert(('a.b.c'):replace('.', '%') == 'a%b%c' and ('abc'):replace('x', 'y') == 'abc')
        assert(('ab'):replace('', 'x') == 'ab'))"},
    {"insert before a position, gfind is gmatch",
     R"(assert(('abc'):insert(1, 'x') == 'xabc' and ('abc'):insert(3, 'x') == 'abxc')
        assert(('abc'):insert(4, 'x') == 'abcx' and string.gfind == string.gmatch))"},
};

TEST_F(ArchiveScripts, StringMethods)
{
    for (const Case &c : k_string_ex) {
        // The label is attached to failures until the end of this pass of the loop, so a failing
        // chunk can be told from its neighbours.
        SCOPED_TRACE(c.what);
        expect_runs(c.chunk);
    }
}

// The data holds a NUL and CR LF, so it only comes back equal if lengths are counted and line ends
// are left alone. The writers return nil on success and a message on failure; f.bin/x fails
// because f.bin is a regular file, not a directory. Trimming takes blanks and newlines off both
// ends but keeps the inner blank, and a command without output gives '' and not nil.
TEST_F(ArchiveScripts, SeparatorBase64AndWholeFiles)
{
    // alias.lua makes base64 from str's coder.
    expect_runs(R"(assert(_SEP == '/')
                   assert(base64.encode('abc') == str.base64_encode('abc'))
                   assert(base64.decode == str.base64_decode)
                   local data = 'bin\0ary\r\n'
                   assert(io_write_all(T .. '/f.bin', data) == nil)
                   local got, err = io_read_all(T .. '/f.bin') assert(got == data and err == nil)
                   assert(io_write_str_all(T .. '/f.txt', 'text\n') == nil and io_read_all(T .. '/f.txt') == 'text\n')
                   got, err = io_read_all(T .. '/none') assert(got == nil and err:find('No such file'))
                   err = io_write_all(T .. '/f.bin/x', 'x') assert(err and err:find('Not a directory'), tostring(err))
                   got, err = io_popen_read_all_trim('printf "  out put \\n\\n"')
                   assert(got == 'out put' and err == nil, got)
                   assert(io_popen_read_all_trim('true') == ''))");
}

// A recorder in place of mlog: every call's arguments in calls.
constexpr char k_recorder[] = R"(
calls = {}
mlog = {
  trace = function(level, tag, tb, msg) calls[#calls + 1] = {level = level, tag = tag, tb = tb, msg = msg} end,
  hexdump = function(level, tag, tb, data, msg)
    calls[#calls + 1] = {level = level, tag = tag, tb = tb, data = data, msg = msg} end,
  set_level = function(n) calls[#calls + 1] = {set = n} end,
  init_conf = function(t) calls[#calls + 1] = {conf = t} end,
}
local function last() return calls[#calls] end
)";

// A lower number is a graver level, from fatal 2 to trace 8, and 5 has no name. Extra arguments
// decide about formatting: '100%' alone passes unformatted, while a bad argument turns into a
// message instead of an error. In the table dump, the short keys are padded to the six characters
// of "self" with its quotes, but a row that opens a table is not. The default depth opens three
// tables, tab, key and deep, and depth 1 opens just the outermost. The whole text is compared, so
// row order counts.
const Case k_log[] = {
    {"levels, tag, and the caller's line as the fourth line of the traceback",
     R"(local log = require('log')
        assert(log._version == '0.0.1' and log.tag == 'tag' and log.levels.LOG_WARN == 4)
        log.info('x %d', 5)
        assert(last().level == 6 and last().tag == 'tag' and last().msg == 'x 5')
        local line4 = select(4, table.unpack((function(t, s) for l in s:gmatch('[^\n]+') do t[#t + 1] = l end
                                                  return t end)({}, last().tb)))
        assert(line4:find('^%s*test:%d+:'), last().tb)
        log_warn('w') assert(last().level == 4)
        log.tag = 'mine' log_error('e') assert(last().tag == 'mine' and last().level == 3)
        for name, level in pairs{trace = 8, debug = 7, info = 6, warn = 4, error = 3, fatal = 2} do
          log[name]('m') assert(last().level == level and _G['log_' .. name] == log[name], name)
        end)"},
    {"messages: format failures, a format alone, functions, anything else",
     R"(local log = require('log')
        log.info('%d', 'not a number')
        assert(last().msg:find('^Error formatting log message: .*number expected'), last().msg)
        assert(last().msg:find(' | ', 1, true) and not last().msg:find('log.lua', 1, true), last().msg)
        log.info('100%') assert(last().msg == '100%')
        log.info(function(a, b) return a .. '+' .. b end, 1, 2) assert(last().msg == '1+2')
        log.info(nil, 3, true) assert(last().msg == 'nil 3 true')
        log.info(42, {k = 'v'})
        assert(last().msg == '42 \n- "<var>" = {\n-     "k" = "v"\n- }\n', last().msg))"},
    {"obj_dump by type, the table dump with padding, references and depth",
     R"(local log = require('log')
        local forms = {{'s', 'd_str={s}'}, {nil, 'd_nil=nil'}, {true, 'd_boolean=true'}, {1.5, 'd_number=1.5'}}
        for _, f in ipairs(forms) do log.obj_dump(f[1], 'd') assert(last().msg == f[2] and last().level == 7) end
        log.obj_dump(print, 'p') assert(last().msg:find('^p=builtin') or last().msg:find('^p=function'))
        log.obj_dump('x') assert(last().msg == '_str={x}')
        local t = {10, 'a', key = {deep = {deeper = {deepest = 1}}}, [3] = false}
        t.self = t
        log.obj_dump(t, 'tab')
        local want = '\n- "tab" = {\n' ..
                     '-     1      = 10\n' ..
                     '-     2      = "a"\n' ..
                     '-     3      = false\n' ..
                     '-     "key" = {\n' ..
                     '-         "deep" = {\n' ..
                     '-             "deeper" = *MAX NESTING*\n' ..
                     '-         }\n' ..
                     '-     }\n' ..
                     '-     "self" = *REF*\n' ..
                     '- }\n'
        assert(last().msg == want, last().msg)
        log_objdump({a = {b = 1}}, 'n', 1) assert(last().msg == '\n- "n" = {\n-     "a" = *MAX NESTING*\n- }\n', last().msg))"},
    {"hexdump, set_level, init_conf",
     R"(local log = require('log')
        log.hexdump('\1\2', 'bytes %d', 2) assert(last().data == '\1\2' and last().msg == 'bytes 2\n' and last().level == 7)
        log_hexdump('x', 'done\n') assert(last().msg == 'done\n')
        log_set_level('warn') assert(last().set == 4) log.set_level('trace') assert(last().set == 8)
        local ok, err = pcall(log.set_level, 'loud') assert(not ok and err:find("unknown log level 'loud'"))
        log_init_conf('[log]\nlevel=info') assert(last().conf == '[log]\nlevel=info'))"},
};

// The recorder text assigns a new calls table, so no case sees the calls of the one before. If
// nothing was logged, last() is calls[0], which is nil, and indexing it fails the chunk.
TEST_F(ArchiveScripts, LogThroughMlog)
{
    for (const Case &c : k_log) {
        SCOPED_TRACE(c.what);
        // Recorder and case form one chunk, since last is a local and would be out of reach from a
        // second one. The recorder also has to come first so that mlog is replaced before
        // require('log') runs. Its lines shift the line numbers of the case, so the traceback
        // check accepts any number after test:.
        expect_runs(std::string(k_recorder) + c.chunk);
    }
}

// A clock the test turns in place of os.mclock, and log_error recorded.
constexpr char k_clock[] = R"(
local now = 1000
os.mclock = function() return now end
local function turn(ms) now = now + ms end
local errors = {}
log_error = function(fmt, ...) errors[#errors + 1] = string.format(fmt, ...) end
package.loaded.timer = nil
local timer = require('timer')
)";

// Timeouts are in seconds and the clock in milliseconds: from 1000, timeout(2) expires at 1000 + 2
// * 1000 = 3000. A timer is due once the clock reaches its time, so 'a' runs at 2000 exactly, and
// a sleep of 2 is still asleep at 2999 and wakes at 3000. A timer that returns normally runs one
// time; one that raises is set again for its timeout. async hands back the coroutine, or the value
// of a first yield, and a finished coroutine is used again.
const Case k_timer[] = {
    {"due timers run by due time; removed ones do not",
     R"(local order = {}
        local rec = timer.timeout(2, function() order[#order + 1] = 'b' end)
        assert(rec.timeout == 2 and rec.expiretime == 3000 and type(rec.fn) == 'function')
        timer.timeout(1, function() order[#order + 1] = 'a' end)
        local gone = timer.timeout(1.5, function() order[#order + 1] = 'x' end)
        timer.remove(gone)
        timer.update() assert(#order == 0)
        turn(1000) timer.update() assert(table.concat(order) == 'a')
        turn(5000) timer.update() assert(table.concat(order) == 'ab')
        timer.update() assert(table.concat(order) == 'ab'))"},
    {"a failing timer is logged and runs again after its timeout",
     R"(local runs = 0
        timer.timeout(1, function() runs = runs + 1 error('tick failed') end)
        turn(1000) timer.update()
        assert(runs == 1 and #errors == 1 and errors[1]:find('^timer error: .*tick failed.*stack traceback'), errors[1])
        timer.update() assert(runs == 1)
        turn(1000) timer.update() assert(runs == 2 and #errors == 2))"},
    {"async runs in pooled coroutines that can sleep; errors carry the coroutine's traceback",
     R"(local steps = {}
        local co = timer.async(function() steps[#steps + 1] = 1 timer.sleep(2) steps[#steps + 1] = 2 end)
        assert(type(co) == 'thread' and #steps == 1)
        turn(1999) timer.update() assert(#steps == 1)
        turn(1) timer.update() assert(#steps == 2)
        local again = timer.async(function() end) assert(again == co)
        assert(timer.async(function() coroutine.yield('value') end) == 'value')
        local ok, err = pcall(timer.async, function() error('inside') end)
        assert(not ok and err:find('inside') and err:find('stack traceback'), err))"},
};

TEST_F(ArchiveScripts, TimersAndAsync)
{
    for (const Case &c : k_timer) {
        SCOPED_TRACE(c.what);
        // The clock text goes first in the same chunk because turn, errors and timer are locals of
        // it. It clears package.loaded.timer so that require runs the module again with os.mclock
        // and log_error already replaced, and with no timers left over from an earlier case.
        expect_runs(std::string(k_clock) + c.chunk);
    }
}

// The first assert needs a profiler whose mode has not been set yet, as it compares the mode with
// the environment; if the variable is unset, both sides are nil. print is replaced before the
// module is loaded, and since it writes through the variable out, assigning a new table to out is
// enough to start a new report.
TEST_F(ArchiveScripts, ProfilerModes)
{
    // The loads are chosen so that the first report line is certain: busy runs 20 times, which the
    // calls column has to show, and only 'load 1' does work between enter and leave, so it is
    // listed ahead of 'load 2'. The trace part loads a function under the chunk name @x.lua,
    // because this chunk's own functions are not traced.
    expect_runs(R"(local out = {}
                   print = function(s) out[#out + 1] = s end
                   local p = require('profiler')
                   assert(p.mode() == os.getenv('KXVM_PROFILE'))
                   p.set_mode('off') assert(not p.enabled()) p.start() p.stop() assert(#out == 0)

                   p.set_mode('perf:call') assert(p.enabled() and p.mode() == 'perf:call')
                   local function busy(n) local s = 0 for i = 1, n do s = s + i end return s end
                   p.start() for _ = 1, 20 do busy(20000) end p.stop()
                   assert(#out >= 1, 'no report')
                   local time, share, calls, title = out[1]:match('^%s*(%d+%.%d%d%d), %s*(%d+%.%d%d)%%, %s*(%d+), (.*)$')
                   assert(time and title:find('busy'), out[1])
                   assert(tonumber(calls) == 20, out[1])

                   out = {} p.set_mode('perf:tag') p.start()
                   p.enter('load', 1) busy(100000) p.leave('load', 1)
                   p.enter('load', 2) p.leave('load', 2) p.stop()
                   assert(out[1]:find(', %s*1, load 1$'), out[1])

                   out = {} p.set_mode('trace') p.start() busy(1) p.stop()
                   assert(#out == 0, 'only functions of .lua files are traced')
                   p.set_mode('trace') local f = assert(load('return function() end', '@x.lua'))()
                   p.start() f() p.stop()
                   assert(out[1] and out[1]:find('^%S*%s*: @x.lua: 1$'), tostring(out[1])))");
}

}  // namespace
