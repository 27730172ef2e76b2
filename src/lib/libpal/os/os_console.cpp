/*
 * Writes coloured text to a stream and waits for a key with line mode and echo switched off. While
 * the terminal is changed, its former attributes sit in one process-wide record, g_term_saved
 * guarded by g_term_fd, from which os_term_restore can put them back inside a signal handler.
 */
#include "libpal/os/os_console.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include "libpal/string/str_safe.h"

namespace {

struct color_row {
    int code;
    const char *seq;
};

// A code without a row, such as 4, gets k_color_other.
constexpr color_row k_colors[] = {
    {0, ""},
    {2, "\033[07;37m"},
    {3, "\033[32m"},
    {5, "\033[36m"},
    {7, "\033[01;33m"},
    {8, "\033[01;31m"},
    {9, "\033[01;07;31m"},
};
constexpr const char *k_color_other = "\033[37m";
constexpr const char *k_color_reset = "\033[0m";

}  // namespace

const char *os_color_seq(int code)
{
    for (const color_row &row : k_colors)
        if (row.code == code)
            return row.seq;
    return k_color_other;
}

int os_color_fputs(FILE *stream, int code, const char *text)
{
    if (code == 0)
        fwrite(text, 1, strlen(text), stream);
    else
        fprintf(stream, "%s%s%s", os_color_seq(code), text, k_color_reset);
    return 0;
}

int os_color_printf(FILE *stream, int code, const char *fmt, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    str_vsprintf_s2(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return os_color_fputs(stream, code, buf);
}

char *os_stdin_gets(char *buf, int size) { return fgets(buf, size, stdin); }

namespace {

// The attributes to give back, valid while g_term_fd is not -1.
termios g_term_saved;
volatile sig_atomic_t g_term_fd = -1;

}  // namespace

void os_term_saved_set(int fd, const termios *saved)
{
    // Withdraws the old record before the copy and publishes the new one after it. The fences keep
    // the compiler from reordering these steps, so a handler that interrupts the copy finds no
    // record instead of a half-written one.
    g_term_fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_term_saved = *saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_term_fd = fd;
}

void os_term_saved_clear(void) { g_term_fd = -1; }

int os_term_restore(void)
{
    int fd = g_term_fd;
    if (fd < 0)
        return 0;
    // Cleared before the restore, so a further call finds nothing recorded and gives 0.
    g_term_fd = -1;
    return tcsetattr(fd, TCSANOW, &g_term_saved);
}

int os_wait_key(void)
{
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) < 0)
        return -1;
    struct termios raw = saved;
    // Without ICANON a key counts as input at once instead of after Enter.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // Recorded before the change, so a signal arriving between the two calls can already restore
    // the terminal.
    os_term_saved_set(STDIN_FILENO, &saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    for (;;) {
        fd_set rset;
        // select overwrites the set, so it is filled again on each turn.
        FD_ZERO(&rset);
        FD_SET(STDIN_FILENO, &rset);
        struct timeval tv = {};
        int r = select(STDIN_FILENO + 1, &rset, nullptr, nullptr, &tv);
        // An interrupted select goes on waiting; another error ends the wait just as a key does.
        if (r > 0 || (r < 0 && errno != EINTR))
            break;
        usleep(10 * 1000);
    }
    os_term_saved_clear();
    return tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
