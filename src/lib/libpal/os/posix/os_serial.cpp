/*
 * Sets up a serial line in raw mode and moves bytes over it. os_serial_open returns a blocking
 * descriptor, or 0 on failure; os_serial_read waits in select before each new read, so that a time
 * limit can hold; os_write_all repeats until everything is written.
 */
#include "libpal/os/posix/os_serial.h"

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "libpal/env/log2_entry.h"
#include "libpal/env/os_clock.h"

namespace {

struct speed_row {
    int rate;
    speed_t speed;
};

constexpr speed_row k_speeds[] = {
    {38400, B38400}, {19200, B19200}, {9600, B9600}, {4800, B4800}, {2400, B2400}, {1200, B1200}, {300, B300},
};

// Waits up to ms (negative: no limit) for fd to become readable: 1, 0 on
// time-out, -1 (logged).
int wait_readable(int fd, int ms)
{
    for (;;) {
        // Set and timeout are filled again each round because select may change both; 1500 ms
        // becomes 1 s and 500000 us.
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(fd, &rset);
        struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
        int r = select(fd + 1, &rset, nullptr, nullptr, ms < 0 ? nullptr : &tv);
        if (r >= 0)
            return r > 0;
        if (errno != EINTR) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "select error: ");
            return -1;
        }
    }
}

}  // namespace

int os_serial_open(const char *path, int baud)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "open %s error: ", path);
        return 0;
    }
    // O_NONBLOCK was only there to keep the open from waiting for a carrier; clearing it makes
    // later reads and writes block.
    if (fcntl(fd, F_SETFL, 0) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "fcntl %s error: ", path);
        close(fd);
        return 0;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "tcgetattr error: ");
        close(fd);
        return 0;
    }
    const speed_row *row = nullptr;
    for (const speed_row &r : k_speeds) {
        if (r.rate == baud)
            row = &r;
    }
    // Rates must match the table exactly, so 115200 is refused.
    if (!row) {
        LOG2(LOG2_ERR, "pal", "BaudRate=%d invaild\n", baud);
        close(fd);
        return 0;
    }
    cfmakeraw(&tio);
    // Eight data bits, no parity, one stop bit; CLOCAL ignores the modem control lines and CREAD
    // turns the receiver on.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // A read returns as soon as one byte is there, with what has arrived, so os_serial_read has to
    // loop.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, row->speed) != 0 || cfsetospeed(&tio, row->speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "tcsetattr error: ");
        close(fd);
        return 0;
    }
    return fd;
}

int os_serial_read(int fd, void *buf, int n, int timeout_ms)
{
    uint64_t start = os_clock_ms();
    int w = wait_readable(fd, timeout_ms);
    // Time-out and error show as 0 and -1 only here; once reading has begun, the count so far is
    // returned instead.
    if (w <= 0)
        return w;
    char *at = static_cast<char *>(buf);
    int got = 0;
    while (got < n) {
        ssize_t r = read(fd, at + got, size_t(n - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += int(r);
        if (got == n)
            break;
        int left = -1;
        if (timeout_ms >= 0) {
            // The limit covers the whole call: of 100 ms, 30 already spent leave 70 for the next
            // wait.
            uint64_t spent = os_clock_ms() - start;
            if (spent >= uint64_t(timeout_ms))
                break;
            left = timeout_ms - int(spent);
        }
        if (wait_readable(fd, left) <= 0)
            break;
    }
    return got;
}

int os_write_all(int fd, const void *data, int n)
{
    const char *at = static_cast<const char *>(data);
    int left = n;
    while (left > 0) {
        ssize_t w = write(fd, at, size_t(left));
        if (w >= 0) {
            at += w;
            left -= int(w);
            continue;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN can come only from a descriptor set non-blocking; it is retried after a second,
        // without a limit on the number of tries.
        if (errno != EAGAIN)
            return -1;
        sleep(1);
    }
    return n;
}

void os_serial_close(int fd)
{
    // 0 is what os_serial_open returns on failure, so it is not closed.
    if (fd > 0)
        close(fd);
}
