/*
 * Opens a file, reads it piece by piece into one heap buffer and passes each piece to the
 * callback, releasing descriptor and buffer before it returns.
 */
#include "libpal/hash/hash_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "libpal/env/malloc.h"

int hash_file_read(const char *path, hash_file_feed feed, void *arg)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto *block = (uint8_t *)os_malloc(HASH_FILE_BLOCK);
    if (!block) {
        close(fd);
        return -1;
    }
    int rc = 0;
    for (;;) {
        ssize_t got = read(fd, block, HASH_FILE_BLOCK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            rc = -2;
        // Only zero bytes mean the end; after a short read the loop goes on.
        if (got <= 0)
            break;
        feed(arg, block, (size_t)got);
    }
    close(fd);
    os_free(block);
    return rc;
}
