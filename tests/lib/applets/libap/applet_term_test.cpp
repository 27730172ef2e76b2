/*
 * Checks terminal sizes and raw mode on a pseudo-terminal, and the user and group name cache on
 * temporary database files. A pipe serves as the descriptor that is no terminal. The tests change
 * process-wide state such as environment variables and database paths, so the changes are kept to
 * small scopes or undone at the end.
 */
#include "applets/libap/applet_term.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "applets/libap/applet_names.h"
#include "applets/libap/applet_pwdb.h"
#include "std_capture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

class Term : public StdCapture {};

TEST_F(Term, SizesFromTheTerminalOrTheEnvironment)
{
    int master, slave;
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 100;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    {
        // Both variables are out of the way here, so the sizes can come only from the descriptor
        // or the defaults.
        EnvGuard lines("LINES", nullptr), cols("COLUMNS", nullptr);
        unsigned w = 0, h = 0;
        EXPECT_EQ(term_size(slave, &w, &h), 0);
        EXPECT_EQ(w, 100u);
        EXPECT_EQ(h, 40u);
        // The result is 1, yet both values are still filled in with 80 by 24.
        EXPECT_EQ(term_size(pipe_fds[0], &w, &h), 1) << "no terminal";
        EXPECT_EQ(w, 80u);
        EXPECT_EQ(h, 24u);
    }
    struct Case {
        const char *columns;
        unsigned width;
    };
    // Widths are accepted up to 30001. The values 1 and 30002 and text that is no number give the
    // default of 80.
    const Case cases[] = {{"132", 132}, {"1", 80}, {"30001", 30001}, {"30002", 80}, {"x", 80}};
    for (const Case &c : cases) {
        EnvGuard cols("COLUMNS", c.columns);
        EXPECT_EQ(term_width(pipe_fds[0]), c.width) << c.columns;
        // The variable goes before the terminal: the slave is 100 columns wide, yet "1" still
        // gives 80.
        EXPECT_EQ(term_width(slave), c.width) << c.columns;
    }
    {
        EnvGuard lines("LINES", "50");
        unsigned h = 0;
        // The width pointer may be null. LINES supplies the only value asked for, so the result is
        // 0 although a pipe is no terminal.
        EXPECT_EQ(term_size(pipe_fds[0], nullptr, &h), 0);
        EXPECT_EQ(h, 50u);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    struct termios old, raw;
    ASSERT_EQ(term_make_raw_get(slave, &raw, &old, TERM_RAW_NOSIG | TERM_RAW_NOONLCR | TERM_RAW_INPUT), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ECHONL | ISIG));
    EXPECT_FALSE(raw.c_oflag & ONLCR);
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | BRKINT));
    // With VMIN 1 and VTIME 0 a read waits, without a time limit, for at least one byte.
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    ASSERT_EQ(term_make_raw(slave, &old, TERM_RAW_NOXON_CR), 0);
    struct termios now;
    tcgetattr(slave, &now);
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(now.c_lflag & ISIG) << "signal keys stay without TERM_RAW_NOSIG";
    EXPECT_FALSE(now.c_iflag & (IXON | ICRNL));
    // Puts back the settings that term_make_raw saved in old.
    tcsetattr(slave, TCSANOW, &old);
    close(master);
    close(slave);
}

TEST_F(Term, DumbTerminalsAndStandardDescriptors)
{
    {
        EnvGuard term("TERM", "dumb");
        EXPECT_EQ(term_is_dumb(), 1);
    }
    {
        EnvGuard term("TERM", "xterm");
        EXPECT_EQ(term_is_dumb(), 0);
    }
    write_all_text_fd1("out ");
    write_all_text_fd2("err ");
    applet_putchar_err('!');
    EXPECT_EQ(g_std.both, "out err !");
}

TEST_F(Term, NameCacheCutsLongNamesAndKeepsWhatItFound)
{
    TempDir dir;
    // Thirty characters, of which the cache keeps the first 27.
    std::string long_name(30, 'u');
    std::string passwd = dir.write("passwd", long_name + ":x:1001:1001::/:/bin/sh\n"
                                                         "a:x:1:1::/:/bin/sh\nb:x:2:2::/:/bin/sh\n"
                                                         "c:x:3:3::/:/bin/sh\nd:x:4:4::/:/bin/sh\n");
    std::string group = dir.write("group", "staff:x:50:\n");
    pwdb_set_paths(passwd.c_str(), group.c_str());
    EXPECT_STREQ(user_name_cached(1001), std::string(27, 'u').c_str());
    // The ids 1 to 4 belong to the names a to d, so 'a' + id - 1 gives the expected letter.
    for (uid_t id : {1, 2, 3, 4})
        EXPECT_STREQ(user_name_cached(id), std::string(1, char('a' + id - 1)).c_str());
    // An id without an entry is shown as its number.
    EXPECT_STREQ(user_name_cached(77), "77");
    EXPECT_STREQ(group_name_cached(50), "staff");
    write_file(passwd, "");  // entries are never refreshed
    EXPECT_STREQ(user_name_cached(1), "a");
    EXPECT_STREQ(user_name_cached(1001), std::string(27, 'u').c_str());
    clear_name_cache();
    // The cache is empty and so is the file, so the id is looked up again and only its number
    // remains.
    EXPECT_STREQ(user_name_cached(1), "1");
    libap_pool_free();
    // Freeing the pool drops the cache with it. The group file was not emptied, so a new lookup
    // finds the name again.
    EXPECT_STREQ(group_name_cached(50), "staff") << "a new pool, a new cache";
    // The temporary files do not outlast this test, so their paths must not stay set for later
    // ones.
    pwdb_set_paths(nullptr, nullptr);
}

}  // namespace
