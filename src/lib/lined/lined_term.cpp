/*
 * Turns bytes typed at the terminal into key codes and writes the escape sequences that move,
 * colour and clear the screen. A key press enters through lined_key_read; after an ESC,
 * lined_getkey fetches and folds the remaining bytes, and the alias table settles the final code.
 * Raw mode lasts for one byte at a time, since getch_imp saves the settings, switches, reads and
 * restores them. A 0 from the byte reader may be an interruption or the end of the input, and
 * input_ended tells the two apart.
 */
#include "lined/lined_term.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "libpal/os/os_console.h"
#include "libpal/os/os_system.h"

volatile sig_atomic_t lined_winch_flag;

namespace {

// Stays set after a failed or empty read until lined_input_end_clear, so a caller can test it
// after a whole run of reads.
int input_ended;

constexpr int k_default_rows = 24;
constexpr int k_default_cols = 160;

struct key_pair {
    lined_key from;
    lined_key to;
};

// No target here is also a source, so mapping a key twice, as happens after a doubled ESC, changes
// nothing.
constexpr key_pair k_key_aliases[] = {
    {0x7f, LINED_KEY_BACKSPACE},
    {lined_key_csi('H'), LINED_KEY_HOME},
    {lined_key_csi('F'), LINED_KEY_END},
    {lined_key_ss3('A'), LINED_KEY_CTRL_UP},
    {lined_key_ss3('B'), LINED_KEY_CTRL_DOWN},
    {lined_key_ss3('C'), LINED_KEY_CTRL_RIGHT},
    {lined_key_ss3('D'), LINED_KEY_CTRL_LEFT},
    {lined_key_csi2('A'), LINED_KEY_F1},
    {lined_key_csi2('B'), LINED_KEY_F2},
    {lined_key_csi2('C'), LINED_KEY_F3},
    {lined_key_csi2('D'), LINED_KEY_F4},
};

// The Alt form of a key that follows a doubled ESC.
constexpr key_pair k_alt_forms[] = {
    {LINED_KEY_UP, LINED_KEY_ALT_UP},       {LINED_KEY_DOWN, LINED_KEY_ALT_DOWN},
    {LINED_KEY_RIGHT, LINED_KEY_ALT_RIGHT}, {LINED_KEY_LEFT, LINED_KEY_ALT_LEFT},
    {LINED_KEY_HOME, LINED_KEY_ALT_HOME},   {LINED_KEY_END, LINED_KEY_ALT_END},
    {LINED_KEY_DELETE, LINED_KEY_ALT_DEL},
};

lined_key lookup(const key_pair *pairs, size_t count, lined_key key)
{
    for (size_t i = 0; i < count; i++)
        if (pairs[i].from == key)
            return pairs[i].to;
    return key;
}

// Waits for a byte and reads it. With wake_on_winch a window change (pending
// or arriving while waiting) ends the wait; SIGWINCH is blocked between the
// flag test and the wait so that none slips through.
int read_byte(bool wake_on_winch)
{
    sigset_t winch, orig;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &orig);
    int ready;
    if (wake_on_winch && lined_winch_flag) {
        // A change noted before the wait is made to look like one that interrupts ppoll, so both
        // take the same way out below.
        ready = -1;
        errno = EINTR;
    } else {
        pollfd pfd = {0, POLLIN, 0};
        // The original mask holds just for the wait itself: SIGWINCH can end it, yet is blocked
        // again when ppoll returns.
        ready = ppoll(&pfd, 1, nullptr, &orig);
    }
    // Kept aside because restoring the mask can run a pending handler and overwrite errno.
    int poll_errno = errno;
    sigprocmask(SIG_SETMASK, &orig, nullptr);
    if (ready < 0 && poll_errno == EINTR)
        return 0;

    unsigned char c;
    ssize_t got = read(0, &c, 1);
    if (got == 1)
        return (signed char)c;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    // Without this mark a closed input would look like an endless run of interruptions.
    input_ended = 1;
    return 0;
}

int getch_imp(bool wake_on_winch)
{
    fflush(stdout);
    termios saved;
    bool have_saved = tcgetattr(0, &saved) == 0;
    if (!have_saved) {
        perror("tcsetattr");
    } else {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO | ISIG);
        raw.c_iflag &= ~IXON;  // ^S and ^Q are keys of the editor, not flow control
        // The read blocks until one byte is there, with no timeout.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        os_term_saved_set(0, &saved);  // a stop or crash signal gives them back
        if (tcsetattr(0, TCSANOW, &raw) < 0)
            perror("tcsetattr");
    }
    int c = read_byte(wake_on_winch);
    if (have_saved) {
        if (tcsetattr(0, TCSADRAIN, &saved) < 0)
            perror("tcsetattr");
        // Dropped after the restore, so a signal arriving in between still finds the settings to
        // give back.
        os_term_saved_clear();
    }
    return c;
}

}  // namespace

int lined_getch(void) { return getch_imp(false); }

int lined_input_end(void) { return input_ended; }

void lined_input_end_clear(void) { input_ended = 0; }

// Each byte read narrows the form: ESC [ 3 ~ ends as lined_key_tilde('3'), 0x331B7E, which is
// LINED_KEY_DELETE.
lined_key lined_getkey(int first)
{
    int c = first != 0 ? first : lined_getch();
    if (c == 'O')
        return lined_key_ss3(lined_getch() & 0xff);
    if (c != '[')
        return lined_key_alt(c & 0xff);
    int d = lined_getch();
    if (d < '0' || d > '6') {
        if (d == '[')
            return lined_key_csi2(lined_getch() & 0xff);
        return lined_key_csi(d & 0xff);
    }
    int e = lined_getch();
    if (e == '~')
        return lined_key_tilde(d);
    if (e != ';')
        return d;
    int m = lined_getch();
    if (m != '3' && m != '5')
        return 0;
    // ESC [ 1 ; 5 C gives 0x35311B43, LINED_KEY_CTRL_RIGHT.
    return lined_key_mod(m, d, lined_getch() & 0xff);
}

lined_key lined_key_map(lined_key key)
{
    return lookup(k_key_aliases, sizeof k_key_aliases / sizeof k_key_aliases[0], key);
}

lined_key lined_key_read(int *from_escape)
{
    *from_escape = 0;
    // The later bytes of a sequence ignore a flag that is already set, so a change noted earlier
    // does not cut the sequence short.
    lined_key key = getch_imp(true);
    if (key == LINED_ESC) {
        *from_escape = 1;
        int c = lined_getch();
        // The inner key is mapped before the Alt lookup: ESC ESC [ H first becomes LINED_KEY_HOME
        // and then LINED_KEY_ALT_HOME.
        if (c == LINED_ESC)
            key = lookup(k_alt_forms, sizeof k_alt_forms / sizeof k_alt_forms[0], lined_key_map(lined_getkey(0)));
        else
            key = lined_getkey(c);
    }
    return lined_key_map(key);
}

void lined_screen_get(int *rows, int *cols)
{
    winsize ws = {};
    if (ioctl(1, TIOCGWINSZ, &ws) < 0)
        ws = {};
    *rows = ws.ws_row < 2 ? k_default_rows : ws.ws_row;
    *cols = ws.ws_col < 2 ? k_default_cols : ws.ws_col;
}

void lined_cursor_move(int rows, int cols)
{
    // Zero is skipped because terminals take a count of 0 as 1.
    if (cols > 0)
        printf("\033[%dC", cols);
    else if (cols < 0)
        printf("\033[%dD", -cols);
    if (rows > 0)
        printf("\033[%dB", rows);
    else if (rows < 0)
        printf("\033[%dA", -rows);
}

int lined_cursor_get(int *row, int *col)
{
    char reply[32];
    size_t len = 0;
    fputs("\033[6n", stdout);
    while (len < sizeof reply - 1) {
        int c = lined_getch();
        if (input_ended)
            break;
        reply[len++] = (char)c;
        if (c == 'R')
            break;
    }
    reply[len] = 0;
    int r, c;
    // The report counts from 1: ESC [ 12 ; 5 R gives row 11, column 4.
    if (sscanf(reply, "\033[%d;%dR", &r, &c) != 2)
        return -1;
    *row = r - 1;
    *col = c - 1;
    return 0;
}

void lined_line_start(void)
{
    if (!isatty(1))
        return;
    int rows, cols;
    lined_screen_get(&rows, &cols);
    printf("%*s\r", cols, "");
}

void lined_cursor_set(int row, int col) { printf("\033[%d;%dH", row + 1, col + 1); }

void lined_cursor_show(int flag) { printf("\033[?25%c", flag ? 'l' : 'h'); }

void lined_color_set(uint32_t color)
{
    if (!isatty(fileno(stdout)))
        return;
    // The reset comes first, so nothing set by an earlier call remains. An index of 0 then leaves
    // the default colour, and 0x0282 writes 91 for the foreground (89 + 2) and 41 for the
    // background (39 + 2).
    fputs("\033[m", stdout);
    unsigned fg = color & 0x7f;
    if (fg != 0)
        printf("\033[%um", (color & 0x80 ? 89 : 29) + fg);
    unsigned bg = (color >> 8) & 0x7f;
    if (bg != 0)
        printf("\033[%um", (color & 0x8000 ? 99 : 39) + bg);
    if (color & 0x10000)
        fputs("\033[4m", stdout);
}

void lined_screen_clear(void)
{
    // The command writes to the terminal by itself, so text still buffered here would appear after
    // the clearing.
    fflush(stdout);
    os_system_timeout("clear", 1000);
}

void lined_str_tolower(char *text)
{
    // The cast matters for bytes from 0x80 up, as tolower is undefined for negative values other
    // than EOF.
    for (; *text; text++)
        *text = (char)tolower((unsigned char)*text);
}

void lined_sigwinch_handler(int sig)
{
    (void)sig;
    lined_winch_flag = 1;
}
