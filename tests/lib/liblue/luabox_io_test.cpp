// The io library on the virtual streams, from Lua: every read format, lines,
// writes, seeks, buffering, modes, the default files, commands, temporary
// files and how handles close. Each case is a chunk that asserts in Lua.
#include "liblue/luabox_io.h"

#include <string>

#include "lib/libvfs/vfs_test_util.h"
#include "libvfs/libvfs.h"
#include "lue_test_util.h"

namespace {

// It adds nothing to LueTest and gives these tests a suite name of their own. Most chunks write a
// file, close it so that the data is out, and open it again to check the bytes.
class LueIo : public LueTest {};

// A file of numerals, text lines with CR LF, a NUL byte, an empty line and
// a last line without a newline.
const std::string k_fixture = R"~(
local p = T .. "/f"
local f = assert(io.open(p, "w"))
assert(f:write("12 0x1F -3.5e2 nan\nline2\r\n", "a\0b\n", "\n", "last") == f)
assert(f:close() == true)
)~";

}  // namespace

// At the end of the file the formats differ: "a" still gives an empty string, while the others
// give nil. read(0) is the probe for that, "" with data left and nil without. Only the newline is
// taken off by "l", so a CR stays in "line2\r".
TEST_F(LueIo, ReadsEveryFormatByteExact)
{
    // The fixture's p and f are locals of the same chunk, so the text below can reuse them. A
    // failed "n" on nan or line2 consumes none of the word, which the next "l" then returns whole.
    // In the first list of formats, "l" starts right behind 0x1F and so keeps the leading blank.
    expect_runs(k_fixture + R"~(
f = assert(io.open(p))
assert(f:read("n") == 12 and math.type(f:read("n")) == "integer")
assert(f:read("n") == -350.0)
assert(f:read("n") == nil, "nan is no numeral")
assert(f:read("l") == "nan")
assert(f:read("L") == "line2\r\n")
assert(f:read("*l") == "a\0b")
assert(f:read("l") == "")
assert(f:read(0) == "")
assert(f:read(2) == "la")
assert(f:read("a") == "st")
assert(f:read("a") == "")
assert(f:read("l") == nil and f:read("L") == nil and f:read(0) == nil and f:read(1) == nil and f:read("n") == nil)
f:close()

-- several formats: the first failure gives fail and ends the list
f = assert(io.open(p))
local a, b, c, d = f:read("n", "n", "l", "n")
assert(a == 12 and b == 31 and c == " -3.5e2 nan" and d == nil)
local x, y, z = f:read("l", "n", "l")
assert(x == "line2\r" and y == nil and z == nil)
f:close()

-- a numeral of more than 200 characters is refused
f = assert(io.open(p, "w")) f:write(string.rep("1", 201), " 7") f:close()
f = assert(io.open(p)) assert(f:read("n") == nil) f:close()

-- a line longer than any buffer, and the line after it
f = assert(io.open(p, "w")) f:write(string.rep("x", 300000), "\ny") f:close()
f = assert(io.open(p)) assert(#f:read("l") == 300000 and f:read("l") == "y") f:close()

local ok, err = pcall(io.read, "x")
assert(not ok and err:find("invalid format"), err)
)~");
}

// The count of 5 includes the empty line and the last one without a newline. Unlike io.open,
// io.lines raises an error for a missing file, hence the pcall. It also closes what it opened,
// where file:lines leaves that to the caller and its iterator raises once the file is closed.
TEST_F(LueIo, LinesIterateCloseAtTheEndAndReportErrors)
{
    // Reading through io.lines() and then io.read shows that both share the default input and its
    // position: the second call gets line2, not the first line again.
    expect_runs(k_fixture + R"~(
local n = 0
for l in io.lines(p) do n = n + 1 end
assert(n == 5)
local chars = {}
for c in io.lines(p, 1) do chars[#chars + 1] = c end
assert(table.concat(chars) == "12 0x1F -3.5e2 nan\nline2\r\na\0b\n\nlast")
for a, b in io.lines(p, "n", "n") do assert(a == 12 and b == 31) break end

local ok, err = pcall(io.lines, T .. "/missing")
assert(not ok and err:find("cannot open file '.*/missing' %(No such file or directory%)"), err)

f = assert(io.open(p))
for l in f:lines("L") do end
assert(io.type(f) == "file", "file:lines leaves the file open")
local it = f:lines()
f:close()
assert(io.type(f) == "closed file")
ok, err = pcall(it)
assert(not ok and err:find("file is already closed"), err)

-- io.lines without a name reads the default input
io.input(p)
assert(io.lines()() == "12 0x1F -3.5e2 nan")
assert(io.read("L") == "line2\r\n")
io.input():close()
ok, err = pcall(io.read)
assert(not ok and err:find("default input file is closed"), err)
)~");
}

// Numbers are written as Lua prints them, with no separator, so 1, 2.5, -3 and 1e100 join to
// 12.5-31e+100, and 2^63 is a float cut to 14 digits.
TEST_F(LueIo, WritesNumbersAndStringsAndReportsFailures)
{
    // "r+" keeps the old content, so writing 9 at offset 0 changes just the first byte; the seek
    // between read and write is what C asks of a stream open for both. On a handle opened for
    // reading, the failure may show at the write or, with buffering, at the flush, so either is
    // accepted. The default output goes back to stdout at the end because io.close left it on a
    // closed file.
    expect_runs(R"~(
local p = T .. "/w"
local f = assert(io.open(p, "w"))
assert(f:write(1, 2.5, -3, 1e100, 2^63, "s", "") == f)
f:close()
f = assert(io.open(p)) assert(f:read("a") == "12.5-31e+1009.2233720368548e+18s") f:close()

f = assert(io.open(p, "a")) f:write("+") f:close()
f = assert(io.open(p, "r+")) assert(f:read(1) == "1") f:seek("set", 0) f:write("9") f:close()
f = assert(io.open(p, "rb")) assert(f:read("a") == "92.5-31e+1009.2233720368548e+18s+") f:close()

f = assert(io.open(p))
local ok, msg = f:write("x")
if ok then ok, msg = f:flush() end
assert(not ok and type(msg) == "string", "a file opened for reading takes no writes")
f:close()

io.output(p)
assert(io.write("a", 1) == io.output())
io.close()
local ok2, err = pcall(io.write, "x")
assert(not ok2 and err:find("default output file is closed"), err)
io.output(io.stdout)
f = assert(io.open(p)) assert(f:read("a") == "a1") f:close()
)~");
}

// Positions count what the script has read, not what a buffer has fetched: after read(4) the
// offset is 4. A seek to -1 is a failure of the call and gives nil, while an unknown option is a
// mistake in the script and raises.
TEST_F(LueIo, SeeksAndBuffersAsAsked)
{
    // The last setvbuf call is the one in force, so the handle g can read "a\n" while f is still
    // open and not flushed.
    expect_runs(R"~(
local p = T .. "/s"
local f = assert(io.open(p, "w")) f:write("0123456789") f:close()
f = assert(io.open(p))
assert(f:read(4) == "0123")
assert(f:seek() == 4)
assert(f:seek("set") == 0 and f:read(2) == "01")
assert(f:seek("end") == 10 and f:read(1) == nil)
assert(f:seek("cur", -3) == 7 and f:read("a") == "789")
assert(f:seek("set", 3) == 3 and f:read(2) == "34")
local ok, err = pcall(f.seek, f, "top")
assert(not ok and err:find("invalid option 'top'"), err)
assert(f:seek("set", -1) == nil)
f:close()

f = assert(io.open(p, "w"))
assert(f:setvbuf("no") and f:setvbuf("full", 1024) and f:setvbuf("line"))
ok, err = pcall(f.setvbuf, f, "some")
assert(not ok and err:find("invalid option 'some'"), err)
f:write("a\n")
local g = assert(io.open(p))
assert(g:read("a") == "a\n", "a line-buffered file writes at each newline")
g:close() f:close()
)~");
}

// A mode is one of r, w or a, then an optional +, then any number of b, so "w+bb" passes and "rb+"
// does not. A bad mode raises, but a failed open returns nil, the message with the path, and the
// errno value, 2 for a missing path.
TEST_F(LueIo, ModesAndOpenFailures)
{
    // The file is created first because "r" and "r+" need one that exists. For a directory, the
    // error may come from the open or from the first read; both have to give errno 21.
    expect_runs(R"~(
local p = T .. "/m"
io.open(p, "w"):close()
for _, mode in ipairs({"r", "w", "a", "r+", "w+", "a+", "rb", "wb", "ab", "r+b", "w+bb"}) do
  local f, err = io.open(p, mode)
  assert(f, mode .. ": " .. tostring(err))
  f:close()
end
for _, mode in ipairs({"", "x", "rw", "rb+", "r++", "wt", "+"}) do
  local ok, err = pcall(io.open, p, mode)
  assert(not ok and err:find("invalid mode"), mode .. ": " .. tostring(err))
end
local f, msg, code = io.open(T .. "/none/x")
assert(f == nil and msg == T .. "/none/x: No such file or directory" and code == 2, msg)
f, msg, code = io.open(T)
if f then f, msg, code = f:read("a") end
assert(f == nil and msg:find("Is a directory") and code == 21, tostring(msg))
)~");
}

// A second close of a file raises, but closing a standard stream only returns nil with a message
// and leaves the handle open. io.close without an argument means the default output, which is
// stdout here.
TEST_F(LueIo, HandlesCloseOnceAndStandardOnesNever)
{
    // In the last part nothing calls close on g, so the data can only reach the file through the
    // finalizer or the <close> variable.
    expect_runs(R"~(
local p = T .. "/c"
local f = assert(io.open(p, "w"))
assert(tostring(f):find("^file %(0x"))
assert(f:close() == true)
assert(tostring(f) == "file (closed)" and io.type(f) == "closed file" and io.type(42) == nil)
local ok, err = pcall(f.close, f)
assert(not ok and err:find("attempt to use a closed file"), err)

for _, std in ipairs({io.stdin, io.stdout, io.stderr}) do
  local r, msg = std:close()
  assert(r == nil and msg == "cannot close standard file")
  assert(io.type(std) == "file")
end
local r, msg = io.close()
assert(r == nil and msg == "cannot close standard file")

-- collected and to-be-closed handles write their data out
do local g = assert(io.open(p, "w")) g:write("gc") end
collectgarbage() collectgarbage()
assert(io.open(p):read("a") == "gc")
do local g <close> = assert(io.open(p, "w")) g:write("tbc") end
assert(io.open(p):read("a") == "tbc")
for l in io.lines(p) do break end  -- the for loop closes what io.lines opened
)~");
}

// close on a command's handle reports like os.execute: true, "exit" and 0 for success, nil and the
// code otherwise. cat gets no input and ends normally, so its close succeeds although the write
// failed. The backslashes are doubled for Lua, so that printf in the shell expands them.
TEST_F(LueIo, CommandsAndTemporaryFiles)
{
    expect_runs(R"~(
local f = assert(io.popen("printf 'a\\r\\nb'"))
assert(f:read("a") == "a\r\nb")
local ok, what, code = f:close()
assert(ok == true and what == "exit" and code == 0)
ok, what, code = io.popen("exit 3"):close()
assert(ok == nil and what == "exit" and code == 3)

-- a write handle: the command reads nothing, writes to it fail
f = assert(io.popen("cat", "w"))
ok = f:write("x")
if ok then ok = f:flush() end
assert(not ok)
assert(f:close() == true)
local bad, err = pcall(io.popen, "true", "rw")
assert(not bad and err:find("invalid mode"), err)

f = assert(io.tmpfile())
f:write("abc", 1)
assert(f:seek("set") == 0 and f:read("a") == "abc1")
f:close()
)~");
}

// Names through an archive file and on a mounted volume open like plain
// paths; the archive's files are read-only.
TEST_F(LueIo, OpensPathsThroughArchivesAndVolumes)
{
    // The archive driver is set before the zip is used, both as a directory inside a path and as a
    // mounted volume.
    kxfile_vfs_set_drv(vfs_kxfile_drv());
    make_zip(path("a.zip"), {{"d/x.txt", "in\r\nzip"}, {"m.lua", "return ..."}});
    char volume[4096];
    // The mount writes the volume's name into the buffer, and the rest of the test builds on it,
    // so a failure stops here.
    ASSERT_EQ(kxfile_vfs_mount(path("a.zip").c_str(), volume), 0);
    std::string v = std::string(volume) + ":/";
    // The raw text begins with the quote that closes the Lua string, so the volume name must not
    // contain a quote or a backslash. m.lua returns its arguments, and require passes the module
    // name first, hence "m". Opening for append on the volume fails with errno 30.
    expect_runs("local v = '" + v + R"~('
assert(io.open(T .. "/a.zip/d/x.txt"):read("a") == "in\r\nzip")
assert(io.open(v .. "d/x.txt"):read("L") == "in\r\n")
local f, msg, code = io.open(v .. "d/x.txt", "a")
assert(f == nil and msg == v .. "d/x.txt: Read-only file system" and code == 30, msg)
f, msg, code = io.open(v .. "nope")
assert(f == nil and msg == v .. "nope: No such file or directory" and code == 2, msg)
package.path = v .. "?.lua"
assert(require("m") == "m")
)~");
    libvfs_uninit();
}
