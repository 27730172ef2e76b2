/*
 * Answers questions about processes by reading /proc, decodes wait statuses, and looks up user and
 * group ids. The functions are independent of one another; the one piece of shared state is the
 * runner pointer that os_shutdown calls and os_shutdown_runner replaces, without a lock. What
 * /proc says is a snapshot: a process may end, and its id be reused, right after an answer.
 */
#include "libpal/os/posix/os_system.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file5.h"
#include "libpal/os/os_link.h"
#include "libpal/os/os_system.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

namespace {

// Large enough for the longest numeric path: "/proc/4294967295/cmdline" takes 24 characters and
// the terminator.
constexpr size_t k_proc_path = 64;
// Scratch space for the strings of a user or group entry; an entry that needs more makes the
// lookup fail with -1.
constexpr size_t k_pw_buf = 16384;

// The index is os_shutdown's type, so the order is part of its contract.
constexpr const char *k_shutdown_cmds[] = {"halt", "poweroff", "reboot"};

int (*g_shutdown_run)(const char *cmd) = os_system;

// An argument as the command line shows it: bare, or in double quotes with
// '"' and '\' escaped when it holds a blank, a tab or a quote.
int add_arg(str_buf *sb, const char *arg)
{
    // A backslash alone does not cause quoting: a\b stays bare, while the argument say "hi"
    // becomes "say \"hi\"". A single quote causes quoting but is not escaped.
    if (strpbrk(arg, " \t'\"") == nullptr)
        return str_buf_adds(sb, arg);
    int ret = str_buf_addc(sb, '"');
    for (const char *p = arg; *p != '\0' && ret == 0; p++) {
        if (*p == '"' || *p == '\\')
            ret = str_buf_addc(sb, '\\');
        if (ret == 0)
            ret = str_buf_addc(sb, *p);
    }
    return ret == 0 ? str_buf_addc(sb, '"') : ret;
}

}  // namespace

int os_waitpid_status_2_eno(int pid, int status, const char *name)
{
    if (name == nullptr)
        name = "";
    // The low seven bits hold the ending signal, and 0 there means a normal exit: status 0x0300
    // gives 3. Exit codes and signal numbers share one range in the result, so 9 may be either.
    if ((status & 0x7f) == 0)
        return (status >> 8) & 0xff;
    // True for 1 to 255, that is, a signal with nothing in the second byte. Status 0x8b, signal 11
    // with the core flag, gives 138 after the subtraction and returns 11.
    if (static_cast<unsigned>((status & 0xffff) - 1) < 255U) {
        LOG2(LOG2_ERR, "pal", "[%s] pid=%d killed by the %d signal", name, pid, status & 0x7f);
        return status & 0x7f;
    }
    // A stopped child has 0x7f in the low byte and the signal above it: 0x137f gives 19.
    if (WIFSTOPPED(status)) {
        LOG2(LOG2_ERR, "pal", "[%s] pid=%d stop by the %d signal", name, pid, (status >> 8) & 0xff);
        return (status >> 8) & 0xff;
    }
    LOG2(LOG2_ERR, "pal", "[%s] pid=%d wait_ret status=0x%x", name, pid, static_cast<unsigned>(status));
    return -1;
}

int os_proc_getpid(void) { return static_cast<int>(getpid()); }

int os_pid_exists(uint32_t pid)
{
    char path[k_proc_path];
    str_sprintf_s(path, sizeof path, "/proc/%u/", pid);
    return os_is_dir(path) == 1 ? 1 : 0;
}

uarr *os_pidof(const char *name)
{
    os_dir *dir = os_opendir("/proc/", nullptr);
    if (dir == nullptr)
        return nullptr;
    // Allocated before the walk, so an empty array means "no match" and null means failure.
    uarr *pids = uarr_new(8);
    if (pids == nullptr) {
        os_closedir(dir);
        return nullptr;
    }
    char path[k_proc_path];
    char target[OS_PID_EXE_SIZE];
    while (os_dirent *ent = os_readdir(dir)) {
        // /proc also holds entries that are not processes; those with purely numeric names are the
        // process ids.
        if ((ent->st.type & 0xff) != 1 || ent->name[0] == '\0' || !str_is_digits(ent->name))
            continue;
        if (str_sprintf_s(path, sizeof path, "/proc/%s/exe", ent->name) >= static_cast<int>(sizeof path))
            continue;
        // Kernel threads and processes the caller may not inspect have no readable link and are
        // passed over.
        if (os_readlink(path, target, sizeof target) < 1)
            continue;
        // The whole base name must match, with case. With a null name nothing is added and the
        // array stays empty. A failed push gives up the entire result rather than returning a
        // partial list.
        if (name != nullptr && strcmp(path_name(target), name) == 0 &&
            uarr_push(pids, static_cast<uint32_t>(strtoul(ent->name, nullptr, 10))) != 0) {
            uarr_free(pids);
            pids = nullptr;
            break;
        }
    }
    os_closedir(dir);
    return pids;
}

int os_pid_exe(uint32_t pid, char *buf)
{
    char path[k_proc_path];
    str_sprintf_s(path, sizeof path, "/proc/%u/exe", pid);
    return os_readlink(path, buf, OS_PID_EXE_SIZE) < 0 ? -1 : 0;
}

int os_pid_cmdline(uint32_t pid, char *buf, size_t size)
{
    char path[k_proc_path];
    str_sprintf_s(path, sizeof path, "/proc/%u/cmdline", pid);
    size_t len = 0;
    char *data = os_file_load(path, &len, 1);
    if (data == nullptr)
        return -1;
    str_buf *sb = str_buf_new();
    int ret = sb != nullptr ? 0 : -1;
    bool first = true;
    // The file holds the arguments one after another, each ended by a zero byte. The bytes of ls,
    // -l and "my dir" come out as: ls -l "my dir".
    for (size_t pos = 0; pos < len && ret == 0; pos += strlen(data + pos) + 1) {
        const char *arg = data + pos;
        // Empty arguments leave no trace in the text, not even an extra blank.
        if (*arg == '\0')
            continue;
        if (!first)
            ret = str_buf_addc(sb, ' ');
        if (ret == 0)
            ret = add_arg(sb, arg);
        first = false;
    }
    // With no arguments collected the buffer gets an empty string and the call still succeeds.
    if (ret == 0)
        ret = str_safecopy(buf, size, sb->len > 0 ? sb->data : "") == 0 ? 0 : -1;
    str_buf_free(sb);
    os_free(data);
    return ret;
}

int os_pid_kill(uint32_t pid)
{
    // 0 and values above INT_MAX would signal a process group or every process.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) {
        // Sets errno as a failing kill would, so the caller can report both the same way.
        errno = EINVAL;
        return 0;
    }
    // A 1 says the signal was accepted; the process may still exist for a moment afterwards.
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 1 : 0;
}

int os_shutdown(int type)
{
    if (type < 0 || type >= static_cast<int>(sizeof k_shutdown_cmds / sizeof k_shutdown_cmds[0]))
        return 0;
    // The command's result is dropped, so the caller cannot learn from the 1 whether it worked.
    g_shutdown_run(k_shutdown_cmds[type]);
    return 1;
}

void os_shutdown_runner(int (*run)(const char *cmd)) { g_shutdown_run = run != nullptr ? run : os_system; }

int os_is_root(void) { return geteuid() == 0 ? 1 : 0; }

int os_user_uid(const char *name)
{
    if (name == nullptr)
        return -1;
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[k_pw_buf];
    // An unknown name is not an error for getpwnam_r: it returns 0 and leaves found null, so both
    // have to be tested.
    if (getpwnam_r(name, &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
        return -1;
    return static_cast<int>(found->pw_uid);
}

int os_admin_gid(void)
{
    struct group gr;
    struct group *found = nullptr;
    char buf[k_pw_buf];
    if (getgrnam_r("admin", &gr, buf, sizeof buf, &found) != 0 || found == nullptr)
        return -1;
    return static_cast<int>(found->gr_gid);
}
