#include "libpal/os/posix/os_name_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

namespace {

// 1 when st is a FIFO of the effective user.
bool own_fifo(const struct stat &st) { return S_ISFIFO(st.st_mode) && st.st_uid == geteuid(); }

// Makes path a FIFO of ours with mode 0600, or accepts the one already
// there; 0, or -1 with errno set.
int fifo_prepare(const char *path)
{
    if (mkfifo(path, 0600) == 0)
        return 0;
    if (errno != EEXIST) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "mkfifo [%s] error: ", path);
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "lstat [%s] error: ", path);
        return -1;
    }
    if (!own_fifo(st)) {
        LOG2(LOG2_ERR, "pal", "[%s] is not a fifo of this user, refused\n", path);
        errno = EPERM;
        return -1;
    }
    // Only its owner can replace an entry in the sticky /tmp, so the entry
    // checked above is the one whose mode is narrowed here.
    if ((st.st_mode & 077) && chmod(path, 0600) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "chmod [%s] error: ", path);
        return -1;
    }
    return 0;
}

// Opens one FIFO without following links; descriptor + 1, or 0 after an err
// line.
int fifo_open(const char *path, int access)
{
    int fd = open(path, access | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "open [%s] error: ", path);
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !own_fifo(st)) {
        LOG2(LOG2_ERR, "pal", "open [%s] error: not a fifo of this user\n", path);
        close(fd);
        return 0;
    }
    return fd + 1;
}

// A blocking read of a FIFO (descriptor + 1): the count, 0 at the end, -1.
int fifo_read(int fd, void *buf, size_t n)
{
    if (!fd) {
        errno = ENOTCONN;
        return -1;
    }
    for (;;) {
        ssize_t r = read(fd - 1, buf, n);
        if (r >= 0)
            return (int)r;
        if (errno != EINTR)
            return -1;
    }
}

// Writes all n bytes: n, or -1.
int fifo_write(int fd, const void *data, size_t n)
{
    if (!fd) {
        errno = ENOTCONN;
        return -1;
    }
    const char *at = static_cast<const char *>(data);
    size_t left = n;
    while (left) {
        ssize_t w = write(fd - 1, at, left);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        at += w;
        left -= (size_t)w;
    }
    return (int)n;
}

char *pipe_path(const char *name, const char *suffix)
{
    char path[PL_MAX_PATH];
    if (str_sprintf_s(path, sizeof path, "%s/%s%s", os_name_pipe_dir(), name, suffix) >= (int)sizeof path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return os_strdup(path);
}

}  // namespace

const char *os_name_pipe_dir(void) { return "/tmp"; }

os_name_pipe_srv *os_name_pipe_srv_open(const char *name)
{
    PL_CHECK("pal", name != nullptr, "name!=NULL", nullptr);
    auto *srv = static_cast<os_name_pipe_srv *>(os_zalloc(sizeof(os_name_pipe_srv)));
    if (!srv) {
        errno = ENOMEM;
        return nullptr;
    }
    srv->path_in = pipe_path(name, "_0");
    srv->path_out = pipe_path(name, "_1");
    if (!srv->path_in || !srv->path_out || fifo_prepare(srv->path_in) < 0 || fifo_prepare(srv->path_out) < 0) {
        int e = errno;
        os_name_pipe_srv_close(srv);
        errno = e;
        return nullptr;
    }
    return srv;
}

int os_name_pipe_srv_wait_connect(os_name_pipe_srv *srv)
{
    PL_CHECK("pal", srv != nullptr, "srv!=NULL", -1);
    int in = fifo_open(srv->path_in, O_RDONLY);
    if (!in)
        return -1;
    int out = fifo_open(srv->path_out, O_WRONLY);
    if (!out) {
        close(in - 1);
        return -1;
    }
    srv->fd_in = in;
    srv->fd_out = out;
    return 0;
}

int os_name_pipe_srv_connected(os_name_pipe_srv *srv, int)
{
    PL_CHECK("pal", srv != nullptr, "srv!=NULL", -1);
    if (srv->fd_in)
        return 1;
    return os_name_pipe_srv_wait_connect(srv) == 0 ? 1 : -1;
}

int os_name_pipe_srv_read(os_name_pipe_srv *srv, void *buf, size_t n, int)
{
    PL_CHECK("pal", srv != nullptr && buf != nullptr, "srv!=NULL && buf!=NULL", -1);
    return fifo_read(srv->fd_in, buf, n);
}

int os_name_pipe_srv_write(os_name_pipe_srv *srv, const void *data, size_t n)
{
    PL_CHECK("pal", srv != nullptr && data != nullptr, "srv!=NULL && data!=NULL", -1);
    return fifo_write(srv->fd_out, data, n);
}

int os_name_pipe_srv_disconnect(os_name_pipe_srv *) { return -1; }

int os_name_pipe_srv_is_closed(os_name_pipe_srv *) { return 0; }

int os_name_pipe_srv_close(os_name_pipe_srv *srv)
{
    if (!srv)
        return 0;
    if (srv->fd_in)
        close(srv->fd_in - 1);
    if (srv->fd_out)
        close(srv->fd_out - 1);
    os_free(srv->path_in);
    os_free(srv->path_out);
    os_free(srv);
    return 0;
}

os_name_pipe_cli *os_name_pipe_cli_open(const char *name)
{
    PL_CHECK("pal", name != nullptr, "name!=NULL", nullptr);
    char *to = pipe_path(name, "_0");
    char *from = pipe_path(name, "_1");
    os_name_pipe_cli *cli = nullptr;
    int out = to && from ? fifo_open(to, O_WRONLY) : 0;
    int in = out ? fifo_open(from, O_RDONLY) : 0;
    if (in)
        cli = static_cast<os_name_pipe_cli *>(os_zalloc(sizeof(os_name_pipe_cli)));
    if (cli) {
        cli->fd_out = out;
        cli->fd_in = in;
    } else {
        if (out)
            close(out - 1);
        if (in)
            close(in - 1);
    }
    os_free(to);
    os_free(from);
    return cli;
}

int os_name_pipe_cli_read(os_name_pipe_cli *cli, void *buf, size_t n, int)
{
    PL_CHECK("pal", cli != nullptr && buf != nullptr, "cli!=NULL && buf!=NULL", -1);
    return fifo_read(cli->fd_in, buf, n);
}

int os_name_pipe_cli_write(os_name_pipe_cli *cli, const void *data, size_t n)
{
    PL_CHECK("pal", cli != nullptr && data != nullptr, "cli!=NULL && data!=NULL", -1);
    return fifo_write(cli->fd_out, data, n);
}

int os_name_pipe_cli_close(os_name_pipe_cli *cli)
{
    if (!cli)
        return 0;
    if (cli->fd_out)
        close(cli->fd_out - 1);
    if (cli->fd_in)
        close(cli->fd_in - 1);
    os_free(cli);
    return 0;
}
