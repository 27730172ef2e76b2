// lfs as scripts written for the 1.8.0 interface call it: attributes in
// both forms, links, directories, times, the working directory, record
// locks and lock directories, bad arguments, and Penlight's path and dir
// modules (Debian's lua-penlight, from its plain directory) on top of it.
#include "liblue2/lfs/lfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/liblue/lue_test_util.h"
#include "support/child_run.h"
#include "support/cwd_guard.h"

namespace {

// Checks the lfs module from Lua chunks that assert on its return values, messages and errno
// numbers. Each test prepares files in the fixture's temporary directory from C++, and the chunk
// reaches the same directory through the global T. Two tests need more than a chunk: the attribute
// test feeds in values from its own stat() call, and the record lock test asks a second process
// whether a lock is really held. The fixture adds nothing to LueTest. The expected errno numbers
// and messages are those of Linux.
class Lfs : public LueTest {};

}  // namespace

TEST_F(Lfs, AttributesInBothFormsAndEveryMember)
{
    dir_.write("ten", "0123456789");
    // Sets the mode explicitly so the result does not depend on the umask: 0640 must read as rw-,
    // r-- and ---, that is "rw-r-----".
    chmod(path("ten").c_str(), 0640);
    struct stat st;
    // An independent reading of the file, so the chunk can compare inode, owner and modification
    // time with something other than lfs itself.
    ASSERT_EQ(stat(path("ten").c_str(), &st), 0);
    // The table form must have exactly the 14 listed members: the count catches an extra one, the
    // loop a missing one or one that differs from the by-name form. A table passed in is filled
    // and returned with its other keys kept. A missing file gives nil, message and errno 2, while
    // an unknown attribute name raises.
    std::string chunk = R"~(
local f = T .. "/ten"
assert(lfs.attributes(T, "mode") == "directory" and lfs.attributes(f, "mode") == "file")
assert(lfs.attributes(f, "size") == 10 and lfs.attributes(f).size == 10)
assert(lfs.attributes(f, "permissions") == "rw-r-----")
local a = lfs.attributes(f)
local names = {"mode", "dev", "ino", "nlink", "uid", "gid", "rdev", "access", "modification", "change", "size",
  "permissions", "blocks", "blksize"}
local n = 0
for _ in pairs(a) do n = n + 1 end
assert(n == #names, n)
for _, name in ipairs(names) do assert(a[name] == lfs.attributes(f, name), name) end
assert(a.ino == INO and a.uid == UID and a.modification == MTIME and a.nlink == 1)
local mine = {keep = 1}
assert(lfs.attributes(f, mine) == mine and mine.keep == 1 and mine.size == 10)
assert(lfs.attributes("/dev/null", "mode") == "char device")
local x, msg, code = lfs.attributes(T .. "/absent")
assert(x == nil and code == 2 and msg == "cannot obtain information from file '" .. T .. "/absent': No such file or directory", msg)
assert(select("#", lfs.attributes(T .. "/absent")) == 3)
local ok, err = pcall(lfs.attributes, f, "colour")
assert(not ok and err:find("invalid attribute name 'colour'"), err)
assert(not pcall(lfs.attributes, f, 1) and not pcall(lfs.attributes))
)~";
    // The values become Lua locals on a line of their own in front, so they are in scope for the
    // whole chunk.
    chunk = "local INO, UID, MTIME = " + std::to_string(st.st_ino) + ", " + std::to_string(st.st_uid) + ", " +
            std::to_string(st.st_mtime) + "\n" + chunk;
    expect_runs(chunk);
}

TEST_F(Lfs, LinksAndTheirTargets)
{
    dir_.write("file", "x");
    // The symbolic link stores the text "file", which the system resolves from the link's own
    // directory, so the test does not depend on the working directory. The target member exists
    // for links only: for a regular file the table leaves it out, and asking by name fails with
    // errno 22.
    expect_runs(R"~(
local f, l, h = T .. "/file", T .. "/link", T .. "/hard"
assert(lfs.link(f, h) == true and lfs.attributes(f, "nlink") == 2)
assert(lfs.link("file", l, true) == true)
assert(lfs.symlinkattributes(l, "mode") == "link" and lfs.attributes(l, "mode") == "file")
assert(lfs.symlinkattributes(l, "target") == "file" and lfs.symlinkattributes(l).target == "file")
assert(lfs.symlinkattributes(f).target == nil and lfs.symlinkattributes(f).mode == "file")
local x, msg, code = lfs.symlinkattributes(f, "target")
assert(x == nil and msg == "could not obtain link target: Invalid argument" and code == 22, msg)
x, msg, code = lfs.link(f, h)
assert(x == nil and msg == "File exists" and code == 17, msg)
x, msg, code = lfs.symlinkattributes(T .. "/absent")
assert(x == nil and code == 2)
)~");
}

TEST_F(Lfs, DirectoriesIterateCloseAndChange)
{
    // lfs.chdir changes the directory of the whole process, and the chunk ends inside T. As a
    // local, the guard goes before the fixture and its temporary directory do.
    CwdGuard cwd;
    dir_.write("a", "");
    dir_.write("b", "");
    // lfs.dir returns four values, the last being the directory object as the closing value of a
    // generic for, so a break closes it too. Reading to the end (".", "..", a, b: n == 4) closes
    // it as well, after which the iterator raises, though close() may be repeated. A directory
    // that cannot be opened raises, where mkdir and rmdir return nil with a message and errno.
    // Removing T gives 39 because a and b are still in it. The currentdir comparisons need T to be
    // absolute and free of symbolic links.
    expect_runs(R"~(
local seen = {}
for name in lfs.dir(T) do seen[#seen + 1] = name end
table.sort(seen)
assert(table.concat(seen, " ") == ". .. a b", table.concat(seen, " "))
for name in lfs.dir(T) do break end
local iter, d, none, closing = lfs.dir(T)
assert(type(iter) == "function" and none == nil and closing == d and d.next == iter)
local n = 0
while d:next() do n = n + 1 end
assert(n == 4)
local ok, err = pcall(iter, d)
assert(not ok and err:find("closed directory"), err)
d:close()
local _, e = lfs.dir(T)
assert(e:next() ~= nil)
e:close()
e:close()
assert(not pcall(e.next, e))
ok, err = pcall(lfs.dir, T .. "/absent")
assert(not ok and err:find("cannot open " .. T .. "/absent: No such file or directory", 1, true), err)

assert(lfs.mkdir(T .. "/sub") == true and lfs.attributes(T .. "/sub", "mode") == "directory")
local x, msg, code = lfs.mkdir(T .. "/sub")
assert(x == nil and msg == "File exists" and code == 17, msg)
x, msg, code = lfs.mkdir(T .. "/absent/sub")
assert(x == nil and code == 2)
assert(lfs.chdir(T .. "/sub") == true and lfs.currentdir() == T .. "/sub")
assert(lfs.chdir("..") == true and lfs.currentdir() == T)
x, msg = lfs.chdir(T .. "/absent")
assert(x == nil and msg == "Unable to change working directory to '" .. T .. "/absent'\nNo such file or directory\n", msg)
assert(lfs.rmdir(T .. "/sub") == true and lfs.attributes(T .. "/sub") == nil)
x, msg, code = lfs.rmdir(T)
assert(x == nil and code == 39, msg)
)~");
}

TEST_F(Lfs, TouchSetsBothTimes)
{
    dir_.write("f", "");
    // One time sets both, two set access and then modification, and nil for the first counts as 0,
    // so touch(f, nil, 5) gives 0 and 5. With no times the clock is used, and the 2 second margin
    // allows for the time between the calls. Times that are not whole numbers or do not fit raise
    // instead of returning nil.
    expect_runs(R"~(
local f = T .. "/f"
assert(lfs.touch(f, 0) == true)
assert(lfs.attributes(f, "access") == 0 and lfs.attributes(f, "modification") == 0)
assert(lfs.touch(f, 100, 200) == true)
assert(lfs.attributes(f, "access") == 100 and lfs.attributes(f, "modification") == 200)
assert(lfs.touch(f) == true and math.abs(lfs.attributes(f, "modification") - os.time()) <= 2)
assert(lfs.touch(f, nil, 5) == true and lfs.attributes(f, "access") == 0 and lfs.attributes(f, "modification") == 5)
local x, msg, code = lfs.touch(T .. "/absent")
assert(x == nil and code == 2 and msg == "No such file or directory")
assert(not pcall(lfs.touch, f, "soon") and not pcall(lfs.touch, f, 1e300) and not pcall(lfs.touch, f, 1, 2.5))
)~");
}

TEST_F(Lfs, RecordLocksAndModesOnFileHandles)
{
    dir_.write("data", "0123456789");
    // Locking the popen handle fails because a write lock needs a descriptor open for writing, and
    // popen reads by default. setmode accepts "text" but still reports "binary". A closed file
    // raises with the function's name in the message.
    expect_runs(R"~(
local fh = io.open(T .. "/data", "r+")
assert(lfs.lock(fh, "w") == true and lfs.unlock(fh) == true)
assert(lfs.lock(fh, "read", 2, 3) == true and lfs.lock(fh, "u", 2, 3) == true)
local x, msg = lfs.lock(fh, "w", -5)
assert(x == nil and msg == "Invalid argument", msg)
local ok, err = pcall(lfs.lock, fh, "x")
assert(not ok and err:find("lock: invalid mode"), err)
local a, b = lfs.setmode(fh, "text")
assert(a == true and b == "binary" and select(2, lfs.setmode(io.stdout, "binary")) == "binary")
ok, err = pcall(lfs.setmode, fh, "raw")
assert(not ok and err:find("invalid option 'raw'"), err)
local cmd = io.popen("true")
x, msg = lfs.lock(cmd, "w")
assert(x == nil and msg == "Bad file descriptor", msg)
cmd:close()
fh:close()
for _, fn in ipairs({"lock", "unlock", "setmode"}) do
  ok, err = pcall(lfs[fn], fh, "w")
  assert(not ok and err:find(fn .. ": closed file"), err)
  assert(not pcall(lfs[fn], "not a file", "w"))
end
)~");

    // Another process finds the region taken.
    std::string lock_path = path("data");
    // Record locks belong to a process, so a second lock attempt from this one would simply
    // succeed. This state holds the lock while a child process tries to take it.
    lua_State *L = luabox_newstate();
    luabox_openlibs(L);
    // held is a global on purpose: it keeps the file handle reachable, and a collected handle
    // would close the file and drop the lock. The locked region is bytes 0 to 3.
    ASSERT_EQ(luaL_dostring(L, ("held = io.open('" + lock_path + "', 'r+') return lfs.lock(held, 'w', 0, 4)").c_str()),
              LUA_OK);
    ASSERT_TRUE(lua_toboolean(L, -1));
    // The child does not inherit the lock. It must fail on byte 0 yet succeed on the 6 bytes from
    // offset 4, which shows that only the requested region is held.
    ChildResult r = run_in_child([&] {
        std::string got;
        std::string err = run_lua("local f = io.open('" + lock_path +
                                      "', 'r+') local a, m = lfs.lock(f, 'w', 0, 1) assert(a == nil, 'taken')"
                                      " assert(lfs.lock(f, 'w', 4, 6) == true) return m",
                                  "", &got);
        // An error text is printed as well, so a failed assert in the child shows up in the
        // comparison instead of passing unnoticed.
        printf("%s%s", err.c_str(), got.c_str());
        return 0;
    });
    EXPECT_EQ(r.out, "Resource temporarily unavailable") << r.err;
    // Closing the state closes held and releases the lock, so it has to come after the child has
    // finished.
    lua_close(L);
}

TEST_F(Lfs, LockDirectoriesAreTakenOnceAndFreedOnce)
{
    // The lock is a symbolic link named lockfile.lfs. Once first is freed, a second lock makes a
    // link of the same name, so freeing or collecting first again must do nothing; otherwise it
    // would remove the lock that second holds.
    expect_runs(R"~(
local first = lfs.lock_dir(T)
assert(getmetatable(first) ~= nil and lfs.symlinkattributes(T .. "/lockfile.lfs", "target") == "lock")
local x, msg = lfs.lock_dir(T)
assert(x == nil and msg == "File exists", msg)
first:free()
assert(lfs.symlinkattributes(T .. "/lockfile.lfs") == nil)
local second = lfs.lock_dir(T)
assert(second)
first:free()
first = nil
collectgarbage()
collectgarbage()
assert(lfs.symlinkattributes(T .. "/lockfile.lfs", "target") == "lock", "the old object leaves the new link alone")
second = nil
collectgarbage()
collectgarbage()
assert(lfs.symlinkattributes(T .. "/lockfile.lfs") == nil, "collection frees a held lock")
x, msg = lfs.lock_dir(T .. "/absent")
assert(x == nil and msg == "No such file or directory")
assert(lfs._VERSION == "lfs 1.8.0")
assert(lfs._DESCRIPTION == "File-system functions that complement those of the standard Lua distribution")
)~");
}

TEST_F(Lfs, BadArgumentsRaiseAndOddPathsFail)
{
    // A table is wrong as first argument for all twelve functions, which raise before touching the
    // file system. The 100 MiB path tests length handling: it must come back as errno 36, except
    // from lfs.dir, which raises.
    expect_runs(R"~(
for _, name in ipairs({"attributes", "chdir", "dir", "link", "lock", "mkdir", "rmdir", "symlinkattributes",
  "setmode", "touch", "unlock", "lock_dir"}) do
  local ok, err = pcall(lfs[name], {}, {}, {})
  assert(not ok and err:find("bad argument #1"), name .. ": " .. tostring(err))
end
assert(not pcall(lfs.link, T) and not pcall(lfs.lock, io.stdout) and not pcall(lfs.setmode, io.stdout))
local long = T .. "/" .. string.rep("x", 100 * 1024 * 1024)
local x, msg, code = lfs.attributes(long)
assert(x == nil and code == 36, msg)
assert(lfs.mkdir(long) == nil and lfs.touch(long) == nil and lfs.lock_dir(long) == nil and lfs.chdir(long) == nil)
assert(not pcall(lfs.dir, long))
assert(lfs.attributes(T .. "\0/absent", "mode") == "directory", "a path ends at its NUL, as io.open's does")
)~");
}

TEST_F(Lfs, PenlightPathAndDirRunOnIt)
{
    const char *pl = "/usr/share/lua/5.4/pl/path.lua";
    // Penlight is an optional system package, so its absence skips the test rather than failing
    // it.
    if (!std::filesystem::exists(pl)) GTEST_SKIP() << "lua-penlight is not installed";
    dir_.write("one.txt", "1");
    dir_.write("two.lua", "22");
    // The walk visits T, a, a/b and a/b/c, hence 4 roots. The copy goes into the deepest
    // directory, so rmtree has to remove a file as well as nested directories.
    expect_runs(R"~(
package.path = "/usr/share/lua/5.4/?.lua;" .. package.path
local path, dir = require("pl.path"), require("pl.dir")
assert(path.isdir(T) and not path.isdir(T .. "/one.txt") and path.isfile(T .. "/one.txt"))
assert(path.exists(T .. "/two.lua") and not path.exists(T .. "/absent"))
assert(path.getsize(T .. "/two.lua") == 2 and path.getmtime(T .. "/two.lua") > 0)
local files = dir.getfiles(T)
table.sort(files)
assert(#files == 2 and files[1] == T .. "/one.txt" and files[2] == T .. "/two.lua", table.concat(files, ","))
assert(#dir.getfiles(T, "*.lua") == 1)
assert(dir.makepath(T .. "/a/b/c") and path.isdir(T .. "/a/b/c"))
assert(#dir.getdirectories(T) == 1)
assert(dir.copyfile(T .. "/one.txt", T .. "/a/b/c/copy.txt") and path.isfile(T .. "/a/b/c/copy.txt"))
local all = {}
for root, dirs, fs in dir.walk(T) do all[#all + 1] = root end
assert(#all == 4, #all)
assert(dir.rmtree(T .. "/a") and not path.exists(T .. "/a"))
assert(path.islink(T) == false and path.currentdir() == lfs.currentdir())
)~");
}
