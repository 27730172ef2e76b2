/*
 * Gives Lua scripts file attributes, directory listing, links, working directory, file times and
 * two kinds of lock. The plain functions check their arguments, ask the system, and push either a
 * result or nil with a message; misuse such as an unknown attribute name raises instead. Lasting
 * state is held only in two userdata types, directory readers and lock links. Each has a flag
 * telling whether there is something to release, so the script's own call and the collector can
 * share one closer. luaopen_lfs registers their metatables before it returns the functions that
 * create them.
 */
#include "liblue2/lfs/lfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "libpal/comm/posix/verror2.h"
#include "libpal/os/os_chdir.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_link.h"
#include "libpal/vfile/kxfile_comm.h"
#include "liblue/luabox_io.h"
#include "liblue/luabox_lib.h"

namespace {

// Registry names of the metatables. luaL_checkudata compares against them, so a value of another
// type is refused before it is cast.
constexpr char k_dir_meta[] = "directory metatable";
constexpr char k_lock_meta[] = "lock metatable";
constexpr size_t k_path_size = 4096;

struct dir_obj {
    // Starts as 1 and becomes 0 only once dir is open, so an object whose open failed has nothing
    // to close.
    int closed;
    os_dir *dir;
};

// The lock link's path follows the record in the same block.
struct lock_obj {
    // Also 0 until the link has been made, so a failed attempt never removes the link of the
    // current holder.
    int held;  // 0 once the link is removed
    char path[1];
};

// Attributes -----------------------------------------------------------------

const char *mode_name(uint32_t mode)
{
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISLNK(mode)) return "link";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISCHR(mode)) return "char device";
    if (S_ISBLK(mode)) return "block device";
    return "other";
}

void push_permissions(lua_State *L, uint32_t mode)
{
    char text[10];
    // The mask moves from owner read (0400) down to others' execute (0001), while i % 3 picks the
    // letter. Mode 0754 gives "rwxr-xr--". Set-id and sticky bits are not shown.
    for (int i = 0; i < 9; i++) text[i] = mode & (0400u >> i) ? "rwx"[i % 3] : '-';
    text[9] = '\0';
    lua_pushstring(L, text);
}

// Lua integers are signed, so a value of 2^63 or more appears negative.
void push_u64(lua_State *L, uint64_t v) { lua_pushinteger(L, lua_Integer(v)); }

// Each push function must leave exactly one value, as file_info returns it or stores it as a field
// straight away.
struct attr_row {
    const char *name;
    void (*push)(lua_State *L, const pl_stat_info *st);
};

// In the order a full table is filled.
constexpr attr_row k_attrs[] = {
    {"mode", [](lua_State *L, const pl_stat_info *st) { lua_pushstring(L, mode_name(st->mode)); }},
    {"dev", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->dev); }},
    {"ino", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->ino); }},
    {"nlink", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->nlink); }},
    {"uid", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->uid); }},
    {"gid", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->gid); }},
    {"rdev", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->rdev); }},
    {"access", [](lua_State *L, const pl_stat_info *st) { lua_pushinteger(L, st->atime.sec); }},
    {"modification", [](lua_State *L, const pl_stat_info *st) { lua_pushinteger(L, st->mtime.sec); }},
    {"change", [](lua_State *L, const pl_stat_info *st) { lua_pushinteger(L, st->ctime.sec); }},
    {"size", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->size); }},
    {"permissions", [](lua_State *L, const pl_stat_info *st) { push_permissions(L, st->mode); }},
    {"blocks", [](lua_State *L, const pl_stat_info *st) { push_u64(L, st->blocks); }},
    {"blksize", [](lua_State *L, const pl_stat_info *st) { lua_pushinteger(L, st->blksize); }},
};

// nil, the message and the error number.
int fail_errno(lua_State *L, int eno, const char *fmt, const char *arg)
{
    lua_pushnil(L);
    lua_pushfstring(L, fmt, arg, os_error_str(eno));
    lua_pushinteger(L, eno);
    return 3;
}

// The target of the link at path, or nil, a message and the error number.
int push_target(lua_State *L, const char *path)
{
    char target[k_path_size];
    if (os_readlink(path, target, sizeof target) < 0)
        return fail_errno(L, errno, "%s: %s", "could not obtain link target");
    lua_pushstring(L, target);
    return 1;
}

// attributes and symlinkattributes (links: not followed, and the target).
int file_info(lua_State *L, int (*stat_fn)(const char *, pl_stat_info *), bool links)
{
    const char *path = luaL_checkstring(L, 1);
    pl_stat_info st;
    // The path is examined before the second argument, so a missing file gives nil even if the
    // attribute name is wrong.
    if (stat_fn(path, &st) != 0) return fail_errno(L, errno, "cannot obtain information from file '%s': %s", path);
    if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
        const char *name = lua_tostring(L, 2);
        // Only the variant for links knows this name. In the other one "target" falls through to
        // the error for invalid names.
        if (links && strcmp(name, "target") == 0) return push_target(L, path);
        for (const attr_row &row : k_attrs)
            if (strcmp(name, row.name) == 0) {
                row.push(L, &st);
                return 1;
            }
        return luaL_error(L, "invalid attribute name '%s'", name);
    }
    // A table from the caller is filled in place, so a script can reuse one for many files; its
    // other fields stay. Extra arguments are cut off to bring it to the top, where lua_setfield
    // expects it.
    if (lua_istable(L, 2))
        lua_settop(L, 2);
    else
        lua_newtable(L);
    for (const attr_row &row : k_attrs) {
        row.push(L, &st);
        lua_setfield(L, -2, row.name);
    }
    char target[k_path_size];
    // Fails for anything that is not a link, and then the table simply has no target field.
    if (links && os_readlink(path, target, sizeof target) >= 0) {
        lua_pushstring(L, target);
        lua_setfield(L, -2, "target");
    }
    return 1;
}

int lfs_attributes(lua_State *L) { return file_info(L, os_stat, false); }

int lfs_symlinkattributes(lua_State *L) { return file_info(L, os_lstat, true); }

// Working directory -------------------------------------------------------

int lfs_chdir(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    if (os_chdir(path) != 0) {
        // Two results, without the error number that fail_errno adds.
        lua_pushnil(L);
        lua_pushfstring(L, "Unable to change working directory to '%s'\n%s\n", path, os_last_error_str());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int lfs_currentdir(lua_State *L)
{
    char cwd[k_path_size];
    if (!os_getcwd(cwd, sizeof cwd)) {
        lua_pushnil(L);
        lua_pushfstring(L, "Unable to getcwd directory\n%s\n", os_last_error_str());
        return 2;
    }
    lua_pushstring(L, cwd);
    return 1;
}

// Directories -------------------------------------------------------------

void close_dir(dir_obj *d)
{
    // The directory must be closed only once, though the end of reading, close, __close and __gc
    // can each come here.
    if (d->closed) return;
    os_closedir(d->dir);
    d->dir = nullptr;
    d->closed = 1;
}

// The next entry name; at the end the reader closes and nothing comes.
int dir_next(lua_State *L)
{
    auto *d = static_cast<dir_obj *>(luaL_checkudata(L, 1, k_dir_meta));
    luaL_argcheck(L, !d->closed, 1, "closed directory");
    if (os_dirent *ent = os_readdir(d->dir)) {
        lua_pushstring(L, ent->name);
        return 1;
    }
    // Releases the directory without waiting for the collector, and returning nothing ends a for
    // loop. Calling the iterator again after that raises "closed directory".
    close_dir(d);
    return 0;
}

int dir_close(lua_State *L)
{
    close_dir(static_cast<dir_obj *>(luaL_checkudata(L, 1, k_dir_meta)));
    return 0;
}

// The iterator, the directory object, nil, and the object to be closed.
int lfs_dir(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    lua_pushcfunction(L, dir_next);
    auto *d = static_cast<dir_obj *>(lua_newuserdatauv(L, sizeof(dir_obj), 0));
    *d = dir_obj{1, nullptr};
    // The object is already marked closed, so if opening fails the collector finds nothing to do.
    luaL_setmetatable(L, k_dir_meta);
    // Cleared so that a failure which sets no errno is not reported with an older one.
    errno = 0;
    d->dir = os_opendir_imp(path, nullptr, OS_DIR_NAMES);
    if (!d->dir) return luaL_error(L, "cannot open %s: %s", path, os_error_str(errno));
    d->closed = 0;
    // The four values a generic for takes in Lua 5.4. The last one is closed when the loop ends,
    // so leaving by break or by an error also releases the directory.
    lua_pushnil(L);
    lua_pushvalue(L, -2);
    return 4;
}

// Links, directories, times -----------------------------------------------

int lfs_link(lua_State *L)
{
    const char *old_path = luaL_checkstring(L, 1);
    const char *new_path = luaL_checkstring(L, 2);
    errno = 0;
    // A true third argument makes a symbolic link, whose target is stored as text and need not
    // exist. Otherwise it is a hard link, which needs an existing file.
    int rc = lua_toboolean(L, 3) ? symlink(old_path, new_path) : link(old_path, new_path);
    return luabox_fileresult(L, rc == 0, nullptr);
}

// An existing path is a failure ("File exists"), as scripts that take a
// new directory as a lock rely on.
int lfs_mkdir(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    errno = 0;
    // The process's umask can take bits away from 0755.
    return luabox_fileresult(L, mkdir(path, 0755) == 0, nullptr);
}

int lfs_rmdir(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    errno = 0;
    return luabox_fileresult(L, os_rmdir(path) == 0, nullptr);
}

// Whole seconds of a time argument.
int64_t check_seconds(lua_State *L, int idx, lua_Number t)
{
    // Just under 2^63 (about 9.22e18), so the cast below cannot overflow. NaN fails both
    // comparisons and is refused too. The fraction is dropped: 1.9 gives 1.
    constexpr lua_Number k_limit = 9.2e18;
    luaL_argcheck(L, t > -k_limit && t < k_limit, idx, "time out of range");
    return int64_t(t);
}

int lfs_touch(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    errno = 0;
    // With neither time given, null times stand for the current time.
    if (lua_isnoneornil(L, 2) && lua_isnoneornil(L, 3)) return luabox_fileresult(L, os_utimens(path, nullptr) == 0, nullptr);
    // A missing access time counts as 0 and a missing modification time copies the access time:
    // (path, 100) sets both to 100, (path, nil, 5) sets 0 and 5.
    int64_t atime = check_seconds(L, 2, luaL_optnumber(L, 2, 0));
    int64_t mtime = luaL_optinteger(L, 3, atime);
    os_file_times times{};
    times.t[0].sec = atime;
    times.t[1].sec = mtime;
    return luabox_fileresult(L, os_utimens(path, &times) == 0, nullptr);
}

// Record locks ------------------------------------------------------------

// The open handle at 1; fn names the function in the message.
kxfile *check_open_file(lua_State *L, const char *fn)
{
    kxfile *f = luabox_io_stream(L, 1);
    // luaL_error does not return, so callers get a usable handle.
    if (!f) luaL_error(L, "%s: closed file", fn);
    return f;
}

// A non-blocking advisory lock of len bytes (0: to the end) from start on
// the handle's descriptor; a stream without one fails with EBADF.
int set_lock(lua_State *L, kxfile *f, short type, int start_idx)
{
    struct flock fl{};
    fl.l_type = type;
    // Offsets count from the start of the file, not from the read position. Start 10 with length 5
    // covers bytes 10 to 14; leaving both out covers the whole file.
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(luaL_optinteger(L, start_idx, 0));
    fl.l_len = off_t(luaL_optinteger(L, start_idx + 1, 0));
    errno = 0;
    // POSIX record locks belong to the process: two handles in one process do not block each
    // other, and closing any descriptor of the file drops them all.
    if (fcntl(kxfile_fileno(f), F_SETLK, &fl) == 0) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, os_error_str(errno));
    return 2;
}

int lfs_lock(lua_State *L)
{
    kxfile *f = check_open_file(L, "lock");
    short type;
    // Only the first letter counts, so "r" and "read" are the same. An empty mode ends in the
    // error.
    switch (*luaL_checkstring(L, 2)) {
    case 'r':
        type = F_RDLCK;
        break;
    case 'w':
        type = F_WRLCK;
        break;
    case 'u':
        type = F_UNLCK;
        break;
    default:
        return luaL_error(L, "%s: invalid mode", "lock");
    }
    return set_lock(L, f, type, 3);
}

// There is no mode argument here, so start and length are arguments 2 and 3.
int lfs_unlock(lua_State *L) { return set_lock(L, check_open_file(L, "unlock"), F_UNLCK, 2); }

// Checks its arguments but changes nothing, and reports "binary" whichever mode was asked for.
int lfs_setmode(lua_State *L)
{
    static const char *const modes[] = {"binary", "text", nullptr};
    check_open_file(L, "setmode");
    luaL_checkoption(L, 2, nullptr, modes);
    lua_pushboolean(L, 1);
    lua_pushliteral(L, "binary");
    return 2;
}

// Lock directories --------------------------------------------------------

// Removes the link once; later calls do nothing.
int lock_free(lua_State *L)
{
    auto *lk = static_cast<lock_obj *>(luaL_checkudata(L, 1, k_lock_meta));
    // Without the flag, a late free or collection could remove a link that another process has
    // made since.
    if (lk->held) unlink(lk->path);
    lk->held = 0;
    return 0;
}

int lfs_lock_dir(lua_State *L)
{
    const char *dir = luaL_checkstring(L, 1);
    size_t n;
    // The string stays on the stack, which keeps path valid until it is copied.
    lua_pushfstring(L, "%s/lockfile.lfs", dir);
    const char *path = lua_tolstring(L, -1, &n);
    // Room for the text and its terminator: "/tmp/lockfile.lfs" has 17 characters, so 18 bytes
    // follow the offset of path.
    auto *lk = static_cast<lock_obj *>(lua_newuserdatauv(L, offsetof(lock_obj, path) + n + 1, 0));
    lk->held = 0;
    memcpy(lk->path, path, n + 1);
    luaL_setmetatable(L, k_lock_meta);
    // Creating a link either succeeds or fails because the name exists, in one step, so two
    // processes cannot both win. The target "lock" need not exist. The link outlives a process
    // that ends without freeing it.
    if (symlink("lock", lk->path) != 0) {
        lua_pushnil(L);
        lua_pushstring(L, os_error_str(errno));
        return 2;
    }
    lk->held = 1;
    return 1;
}

constexpr luaL_Reg k_funcs[] = {
    {"attributes", lfs_attributes},
    {"chdir", lfs_chdir},
    {"currentdir", lfs_currentdir},
    {"dir", lfs_dir},
    {"link", lfs_link},
    {"lock", lfs_lock},
    {"mkdir", lfs_mkdir},
    {"rmdir", lfs_rmdir},
    {"symlinkattributes", lfs_symlinkattributes},
    {"setmode", lfs_setmode},
    {"touch", lfs_touch},
    {"unlock", lfs_unlock},
    {"lock_dir", lfs_lock_dir},
    {nullptr, nullptr},
};

constexpr luaL_Reg k_dir_methods[] = {{"next", dir_next}, {"close", dir_close}, {nullptr, nullptr}};
constexpr luaL_Reg k_lock_methods[] = {{"free", lock_free}, {nullptr, nullptr}};

// A metatable with methods behind __index and closer as __gc (and __close).
void new_meta(lua_State *L, const char *name, const luaL_Reg *methods, lua_CFunction closer, bool to_close)
{
    luaL_newmetatable(L, name);
    lua_newtable(L);
    luaL_setfuncs(L, methods, 0);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, closer);
    lua_setfield(L, -2, "__gc");
    if (to_close) {
        lua_pushcfunction(L, closer);
        lua_setfield(L, -2, "__close");
    }
    lua_pop(L, 1);
}

}  // namespace

extern "C" int luaopen_lfs(lua_State *L)
{
    // Directory objects need __close because lfs_dir returns one as the value to be closed, and
    // Lua raises an error if such a value lacks it. Lock objects rely on free and __gc.
    new_meta(L, k_dir_meta, k_dir_methods, dir_close, true);
    new_meta(L, k_lock_meta, k_lock_methods, lock_free, false);
    luaL_newlib(L, k_funcs);
    lua_pushliteral(L, "File-system functions that complement those of the standard Lua distribution");
    lua_setfield(L, -2, "_DESCRIPTION");
    lua_pushliteral(L, "lfs 1.8.0");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
