/*
 * This code finds the size of a terminal, puts terminals into raw mode and writes short texts to
 * descriptors 1 and 2. term_size takes the kernel's window size first, lets the environment
 * replace it, and passes each value through held for its limits. term_make_raw_get only computes
 * modes, and term_make_raw applies them. The old modes they hand back are what a caller needs to
 * restore the terminal later.
 */
#include "applets/libap/applet_term.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "applets/libap/applet_fdio.h"
#include "libpal/os/os_file_flag.h"

namespace {

constexpr unsigned k_size_min = 2, k_size_max = 30001;
constexpr unsigned k_default_width = 80, k_default_height = 24;

// The size the environment variable gives, when it is set.
bool env_size(const char *name, unsigned *value)
{
    const char *text = getenv(name);
    if (!text)
        return false;
    *value = unsigned(strtoul(text, nullptr, 10));
    return true;
}

// strtoul gives 0 for text that is no number, so COLUMNS=abc falls back to 80 here, while 132 is
// kept. Both limits themselves are accepted.
unsigned held(unsigned value, unsigned fallback) { return value < k_size_min || value > k_size_max ? fallback : value; }

}  // namespace

int term_size(int fd, unsigned *width, unsigned *height)
{
    // Remembers a descriptor opened here, so that only that one is closed and the caller's stays
    // open.
    int opened = -1;
    if (fd == -1) {
        for (int candidate : {1, 2, 0}) {
            if (isatty(candidate)) {
                fd = candidate;
                break;
            }
        }
        // O_NOCTTY keeps the open from giving the process a controlling terminal. If it fails, fd
        // stays -1 and the ioctl is skipped.
        if (fd == -1)
            fd = opened = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    // Zeroed so that rows and columns are 0, and so fall back to the defaults, when there is no
    // descriptor to ask.
    struct winsize ws {};
    // A terminal that reports no rows has no known size and counts as a failure.
    int result = fd >= 0 && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0 ? 0 : 1;
    if (opened >= 0)
        close(opened);
    unsigned rows = ws.ws_row, cols = ws.ws_col;
    // LINES and COLUMNS are looked up only for a dimension the caller asked for. A variable that
    // is set makes the result 0, even if held then replaces its value.
    if (height) {
        if (env_size("LINES", &rows))
            result = 0;
        *height = held(rows, k_default_height);
    }
    if (width) {
        if (env_size("COLUMNS", &cols))
            result = 0;
        *width = held(cols, k_default_width);
    }
    return result;
}

unsigned term_width(int fd)
{
    // Needs no starting value: term_size stores a width on every path when given a pointer for it.
    unsigned width;
    term_size(fd, &width, nullptr);
    return width;
}

int term_is_dumb(void)
{
    const char *term = getenv("TERM");
    return term && strcmp(term, "dumb") == 0;
}

int term_set_stdin(const struct termios *modes) { return tcsetattr(0, TCSANOW, modes); }

int term_make_raw_get(int fd, struct termios *raw, struct termios *old, unsigned flags)
{
    // Gives both mode sets defined contents even when tcgetattr fails.
    memset(old, 0, sizeof *old);
    int rc = tcgetattr(fd, old);
    *raw = *old;
    // Without ICANON bytes arrive without waiting for a whole line. ISIG stays on unless asked
    // for, so the interrupt key still raises its signal.
    raw->c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ((flags & TERM_RAW_NOSIG) ? ISIG : 0));
    // A read waits for at least one byte and has no timeout.
    raw->c_cc[VMIN] = 1;
    raw->c_cc[VTIME] = 0;
    // Without ICRNL the Enter key arrives as a carriage return, not as a newline.
    if (flags & TERM_RAW_NOXON_CR)
        raw->c_iflag &= ~tcflag_t(IXON | ICRNL);
    // Without ONLCR a newline only moves down, so the output must bring its own carriage returns.
    if (flags & TERM_RAW_NOONLCR)
        raw->c_oflag &= ~tcflag_t(ONLCR);
    if (flags & TERM_RAW_INPUT)
        raw->c_iflag &= ~tcflag_t(BRKINT | INLCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
    return rc;
}

int term_make_raw(int fd, struct termios *old, unsigned flags)
{
    struct termios raw;
    term_make_raw_get(fd, &raw, old, flags);
    // TCSANOW neither waits for pending output nor throws away input already typed.
    return tcsetattr(fd, TCSANOW, &raw);
}

void applet_putchar_err(char c) { os_vfd_write(2, &c, 1); }

void write_all_text_fd1(const char *text) { write_all(1, text, strlen(text)); }

void write_all_text_fd2(const char *text) { write_all(2, text, strlen(text)); }
