#include "libpal/os/os_console.h"

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "libpal/string/str_safe.h"

namespace {

struct color_row {
    int code;
    const char *seq;
};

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

int os_wait_key(void)
{
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) < 0)
        return -1;
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    for (;;) {
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(STDIN_FILENO, &rset);
        struct timeval tv = {};
        int r = select(STDIN_FILENO + 1, &rset, nullptr, nullptr, &tv);
        if (r > 0 || (r < 0 && errno != EINTR))
            break;
        usleep(10 * 1000);
    }
    return tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
