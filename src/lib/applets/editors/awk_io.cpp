// Streams of the awk interpreter other than the main input: files and
// commands by name in the file table, close, fflush and system.
//
// A command runs through "/bin/sh -c" with one pipe, on its standard input
// (print | CMD) or its standard output (CMD | getline); its standard error
// is the process's own. Closing waits for it without a time limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "applets/editors/awk_state.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_xfuncs.h"
#include "libpal/os/os_system.h"
#include "libpal/vfile/kxopen.h"

namespace {

// A descriptor above the standard ones, close-on-exec.
int lift_fd(int fd)
{
    if (fd > 2)
        return fd;
    // If the process runs with a standard descriptor closed, a pipe end can land on 0 to 2, where
    // the dup2 onto 0 or 1 in the child could collide with it. The duplicate takes the lowest free
    // number from 3 up.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The caller reports why fcntl failed, so close must not replace errno. The low descriptor is
    // closed whether or not the duplicate was made.
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Starts the command; our end of its pipe in *our_fd. -1 with errno when it
// cannot be started.
pid_t start_command(const char *cmd, bool reading, int *our_fd)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    p[0] = lift_fd(p[0]);
    p[1] = lift_fd(p[1]);
    // One end may have failed alone, so each is tested before it is closed. errno is kept across
    // the closes for the caller's message.
    if (p[0] < 0 || p[1] < 0) {
        int saved = errno;
        if (p[0] >= 0)
            close(p[0]);
        if (p[1] >= 0)
            close(p[1]);
        errno = saved;
        return -1;
    }
    int child_end = reading ? p[1] : p[0];
    int mine = reading ? p[0] : p[1];
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, child_end, reading ? 1 : 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Descriptors opened without close-on-exec would otherwise reach the command. An inherited
    // write end of some pipe would keep that pipe's reader from seeing end of file.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    posix_spawnattr_init(&attr);
    // The command starts as any command does: SIGPIPE at its default (the
    // process ignores it), nothing blocked.
    sigset_t def, none;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(cmd), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Only our end may stay open here. A write end kept by this process would hide end of file
    // from its own reads, and a kept read end would hide the command's exit from its writes.
    close(child_end);
    // posix_spawn returns the error number instead of setting errno, so it is stored by hand,
    // after the close that could overwrite it.
    if (rc != 0) {
        close(mine);
        errno = rc;
        return -1;
    }
    *our_fd = mine;
    return pid;
}

// The command's exit status as system() gives it: the wait status shifted
// right by 8.
int wait_command(pid_t pid)
{
    int status;
    // A signal handler can interrupt the wait while the command still runs, so EINTR retries.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // An exit with 3 gives the wait status 768, and 768 >> 8 is 3.
    return status >> 8;
}

// Wraps f in a zeroed stream record. Files and standard streams pass pid 0, so only a started
// command is marked as a pipe. Output to standard error or a terminal is marked for flushing at
// each write.
awk_stream *new_stream(awk_state *st, kxfile *f, pid_t pid, bool is_std)
{
    auto *s = static_cast<awk_stream *>(awk_zalloc(st, sizeof(awk_stream)));
    s->f = f;
    s->pid = pid;
    s->is_pipe = pid > 0;
    s->is_std = is_std;
    int fd = f ? kxfile_fileno(f) : -1;
    s->flush_each = f == kx_stderr || (fd >= 0 && isatty(fd));
    return s;
}

kxfile *open_command(awk_state *st, const char *cmd, bool reading, pid_t *pid)
{
    // Output still buffered here must come out before anything the command prints.
    streams_flush_all();
    int fd;
    *pid = start_command(cmd, reading, &fd);
    if (*pid < 0)
        ap_simple_perror_msg_and_die("popen");
    kxfile *f = kxfile_fdopen(fd, reading ? "rb" : "wb");
    // Our end is closed before the wait: a command reading its input would otherwise not see the
    // end of it, and the wait would hang.
    if (!f) {
        close(fd);
        wait_command(*pid);
        ap_simple_perror_msg_and_die("popen");
    }
    (void)st;
    return f;
}

// 0, or the close result; a pipe's result is its command's status.
int close_stream(awk_state *st, awk_stream *s)
{
    int rc;
    // A standard stream is only flushed, since the rest of the process shares it; just its record
    // is freed.
    if (s->is_std) {
        rc = s->f ? kxfile_flush(s->f) : 0;
    } else if (s->is_pipe) {
        // Closing comes before waiting, because a command that reads to end of file exits only
        // once our end is gone. A failed close takes precedence over the command's status.
        streams_flush_all();
        rc = kxfile_close(s->f);
        int status = wait_command(s->pid);
        if (rc == 0)
            rc = status;
    } else {
        rc = kxfile_close(s->f);
    }
    // The record is gone after this, so callers clear the table's pointer to it before calling.
    awk_free(st, s->buf);
    awk_free(st, s);
    return rc;
}

awk_stream *enter_std(awk_state *st, const char *name, kxfile *f)
{
    auto *s = new_stream(st, f, 0, true);
    awk_hash_find_add(st, st->file_table, name)->x.ptr = s;
    return s;
}

// The standard stream a name stands for, entered again after a close.
awk_stream *reenter_std(awk_state *st, const char *name)
{
    if (strcmp(name, "/dev/stdin") == 0)
        return enter_std(st, name, kx_stdin);
    if (strcmp(name, "/dev/stdout") == 0)
        return enter_std(st, name, kx_stdout);
    if (strcmp(name, "/dev/stderr") == 0)
        return enter_std(st, name, kx_stderr);
    return nullptr;
}

}  // namespace

// Enters the three standard names in the file table, which must exist by now. st->std_out is a
// separate record over the same stdout, held in the state itself.
void awk_std_streams(awk_state *st)
{
    enter_std(st, "/dev/stdin", kx_stdin);
    enter_std(st, "/dev/stdout", kx_stdout);
    enter_std(st, "/dev/stderr", kx_stderr);
    awk_stream &out = st->std_out;
    out = {};
    out.f = kx_stdout;
    out.is_std = true;
    int fd = kx_stdout ? kxfile_fileno(kx_stdout) : -1;
    out.flush_each = fd >= 0 && isatty(fd);
}

awk_stream *awk_out_stream(awk_state *st, uint16_t redirect, const char *name)
{
    // The name alone is the key. After print > "f", a later print >> "f" finds the open stream and
    // the file is not truncated or opened again.
    awk_var *slot = awk_hash_lookup(st->file_table, name);
    if (slot && slot->x.ptr)
        return static_cast<awk_stream *>(slot->x.ptr);
    if (awk_stream *std = reenter_std(st, name))
        return std;
    kxfile *f;
    pid_t pid = 0;
    if (redirect == RD_PIPE)
        f = open_command(st, name, false, &pid);
    else
        f = xfopen(name, redirect == RD_APPEND ? "a" : "w");
    auto *s = new_stream(st, f, pid, false);
    awk_hash_find_add(st, st->file_table, name)->x.ptr = s;
    return s;
}

awk_stream *awk_in_stream(awk_state *st, const char *name, bool cmd)
{
    // Commands and files share one table, so a name already open is returned whatever cmd says.
    awk_var *slot = awk_hash_lookup(st->file_table, name);
    if (slot && slot->x.ptr)
        return static_cast<awk_stream *>(slot->x.ptr);
    // A command is not matched against the standard names; a file name is.
    if (awk_stream *std = cmd ? nullptr : reenter_std(st, name))
        return std;
    kxfile *f;
    pid_t pid = 0;
    if (cmd) {
        f = open_command(st, name, true, &pid);
    } else {
        f = stream_open_read(name);
        // A file that cannot be opened yields null and leaves no table entry, so a later call
        // tries again.
        if (!f)
            return nullptr;
    }
    auto *s = new_stream(st, f, pid, false);
    awk_hash_find_add(st, st->file_table, name)->x.ptr = s;
    return s;
}

int awk_close_name(awk_state *st, const char *name)
{
    awk_var *slot = awk_hash_lookup(st->file_table, name);
    awk_var *err = st->special_vars[SV_ERRNO];
    // Closing a name that is not open sets ERRNO to ENOENT and returns -1.
    if (!slot || !slot->x.ptr) {
        awk_set_num(st, err, ENOENT);
        return -1;
    }
    auto *s = static_cast<awk_stream *>(slot->x.ptr);
    // close_stream frees the record, so the entry must stop pointing to it first.
    slot->x.ptr = nullptr;
    int rc = close_stream(st, s);
    awk_hash_delete(st, st->file_table, name);
    if (rc != 0)
        awk_set_num(st, err, rc < 0 ? errno : rc);
    return rc;
}

int awk_fflush_name(awk_state *st, awk_var *name)
{
    int rc;
    // Without a name only stdout is flushed, and with an output callback set there is nothing to
    // flush.
    if (!name) {
        rc = st->out_cb || !kx_stdout ? 0 : kxfile_flush(kx_stdout);
    } else {
        const char *text = awk_get_str(st, name);
        awk_var *slot = *text ? awk_hash_lookup(st->file_table, text) : nullptr;
        rc = kxfile_flush(slot && slot->x.ptr ? static_cast<awk_stream *>(slot->x.ptr)->f : nullptr);
    }
    // Whatever the failure value, the program sees -1.
    return rc == 0 ? 0 : -1;
}

int awk_system(awk_state *st, const char *cmd)
{
    (void)st;
    // The flush comes before the test for an empty command, so system("") still serves as a flush
    // of the streams.
    streams_flush_all();
    if (!*cmd)
        return 0;
    int rc = os_system(cmd);
    return rc < 0 ? rc : rc >> 8;
}

void awk_close_all(awk_state *st)
{
    // The table is null if the state is torn down before its setup got that far.
    awk_hash *h = st->file_table;
    if (!h)
        return;
    if (kx_stdout)
        kxfile_flush(kx_stdout);
    for (uint32_t i = 0; i < h->size; i++) {
        for (awk_item *it = h->bucket[i]; it; it = it->next) {
            if (auto *s = static_cast<awk_stream *>(it->v.x.ptr)) {
                // Cleared before the record is freed, so the emptying of the table below meets no
                // dangling pointer. Closing a pipe here also waits for its command.
                it->v.x.ptr = nullptr;
                close_stream(st, s);
            }
        }
    }
    awk_hash_empty(st, h, true);
}
