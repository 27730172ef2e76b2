/*
 * Takes and releases fcntl record locks, with both calls going through lock_region.
 */
#include "libpal/os/os_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace {

constexpr int k_shared = 1;
constexpr int k_nowait = 0x10;

int lock_region(int fd, int cmd, short kind, uint64_t start, uint64_t length)
{
    struct flock fl = {};
    fl.l_type = kind;
    fl.l_whence = SEEK_SET;
    // A length of 0 reaches from start to the end of the file, however far it grows.
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    int r;
    do
        r = fcntl(fd, cmd, &fl);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

}  // namespace

int os_file_lock(int fd, int type, uint64_t start, uint64_t length)
{
    // Type 0x11 gives F_RDLCK with F_SETLK, a shared lock that does not wait; type 0 gives an
    // exclusive lock that waits.
    short kind = (type & 0x0f) == k_shared ? F_RDLCK : F_WRLCK;
    int cmd = (type & k_nowait) ? F_SETLK : F_SETLKW;
    return lock_region(fd, cmd, kind, start, length);
}

int os_file_unlock(int fd, int, uint64_t start, uint64_t length)
{
    return lock_region(fd, F_SETLKW, F_UNLCK, start, length);
}
