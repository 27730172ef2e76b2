/*
 * Runs the shell's loops from outside, over a command string, standard input, a socket pair and a
 * pair of pipes. Where a loop ends the process or reads standard input, it runs in a child through
 * run_child, and the parent compares the collected bytes and the exit status. The socket and pipe
 * cases run in the test process, which writes all lines first and reads the replies afterwards.
 * Comparisons go through show_nul, so the NULs sent between outputs are part of what is checked.
 */
#include "libsh/libsh_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "libsh/libsh.h"
#include "libsh_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using shtest::show_nul;

namespace {

const char *const k_hint = "\nType `help` to learn how to use prompt\n";

// The exit hook of the children: shows where it ran.
void hook_mark(void)
{
    // A direct write skips the stdio buffer, so the mark lands in the output at the moment the
    // hook runs. Status 98 keeps a failed write apart from the 0 and 7 expected below.
    if (write(1, "<hook>", 6) != 6)
        _exit(98);
}

}  // namespace

TEST(CommandString, FieldsRunInOrderAndTheRunEndsTheProcess)
{
    struct Case {
        const char *cmds;
        const char *want;  // NULs shown as <0>
    };
    // A field of blanks repeats the command before it, so the first row prints a twice, while the
    // empty field in ";;" adds nothing. In the exit and q rows the mark comes before the last NUL
    // and b is never printed.
    const Case cases[] = {
        {"echo a; ;echo b", "a\r\n<0>a\r\n<0>b\r\n<0><hook>"},
        {"echo a;;echo b", "a\r\n<0>b\r\n<0><hook>"},
        {"echo a; exit; echo b", "a\r\n<0><0><hook><0>"},
        {"echo a; q ; echo b", "a\r\n<0><0><hook><0>"},
        {"", "<hook>"},
        // Fields are cut at every ';', so both halves fail for their quote.
        {"echo 'a;b'", "<hook>"},
    };
    for (const Case &c : cases) {
        // run_child ends its child with 99 if the body returns, so status 0 shows that
        // libsh_loop_cmds ended the process itself.
        shtest::ChildResult r = shtest::run_child("", [&] {
            libsh_set_exit_hook(hook_mark);
            libsh_loop_cmds(c.cmds);
        });
        EXPECT_EQ(r.status, 0) << c.cmds;
        EXPECT_EQ(show_nul(r.out), c.want) << c.cmds;
    }
}

TEST(CommandString, CursorWalkGivesTheFieldsOfTheIndexReader)
{
    // A short field follows the long one, so both readers must also agree on where reading goes on
    // after it.
    const std::string long_field(8191, 'x');
    const std::string texts[] = {"", ";", "a", "ls;;pwd", "a; b ;", ";;;x", "ok;" + long_field + ";after"};
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        const char *cursor = text.c_str();
        for (int index = 0;; index++) {
            // Emptied on each round, so that text left from the field before cannot make the two
            // agree.
            char want[LIBSH_READ_SIZE] = "", got[LIBSH_READ_SIZE] = "";
            int rw = libsh_get_cmd_field(text.c_str(), index, want, sizeof want);
            int rg = libsh_next_cmd_field(&cursor, got, sizeof got);
            ASSERT_EQ(rg, rw) << index;
            if (rw < 0)
                break;
            EXPECT_STREQ(got, want) << index;
        }
    }
}

TEST(ConsoleLoop, ReadsStandardInputUntilItEnds)
{
    struct Case {
        const char *input;
        const char *want;
    };
    // The first input has no newline at its end, and its last line still runs.
    const Case cases[] = {
        // An empty line does nothing, a line of blanks repeats the last one.
        {"echo a\n\n   \necho b", "a\r\n<0>a\r\n<0>b\r\n<0>"},
        {"echo a\nq\necho b\n", "a\r\n<0><0><hook><0>"},
        {"echo a\nexit\n", "a\r\n<0><0><hook><0>"},
    };
    for (const Case &c : cases) {
        shtest::ChildResult r = shtest::run_child(c.input, [] {
            libsh_set_exit_hook(hook_mark);
            // This loop returns, so its result is turned into a status that neither the hook's 98
            // nor run_child's 99 can imitate.
            _exit(libsh_loop() == 0 ? 7 : 1);
        });
        EXPECT_EQ(r.status, 7) << c.input;
        EXPECT_EQ(show_nul(r.out), show_nul(k_hint) + c.want) << c.input;
    }
}

TEST(ConsoleLoop, LongLinesAreRefusedWhole)
{
    // One line of 5 + 9000 characters: no piece of it may run, and the next line must be read from
    // its own start.
    std::string input = "echo " + std::string(9000, 'x') + "\necho ok\n";
    shtest::ChildResult r = shtest::run_child(input, [] { _exit(libsh_loop() == 0 ? 7 : 1); });
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(show_nul(r.out), show_nul(k_hint) + "ok\r\n<0>");
}

TEST(LoopMode, BadModeRunsNoLoop)
{
    LogCapture cap;
    EXPECT_EQ(libsh_loop_mode(2, 0), -1);
    EXPECT_TRUE(cap.contains("mode=2 invalid"));
}

TEST(LoopMode, NetLoopRunsSocketLinesUntilThePeerCloses)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    shtest::set_nonblock(fds[0]);
    // drain reads until nothing is left; on a blocking socket whose other end is open it would
    // wait forever.
    shtest::set_nonblock(fds[1]);
    // Over a channel an empty line repeats too, and "q" is the alias quit,
    // which ends the loop before the last line.
    const std::string lines = "echo a\n\necho b\r\nq\necho c\n";
    ASSERT_EQ(write(fds[1], lines.data(), lines.size()), (ssize_t)lines.size());
    // Only the sending direction is closed: the loop sees the end of its input, and the replies
    // can still come back.
    shutdown(fds[1], SHUT_WR);
    EXPECT_EQ(libsh_loop_mode(LIBSH_NET_MODE, fds[0] + 1), 0);
    std::string out = shtest::drain(fds[1]);
    EXPECT_EQ(show_nul(out), "a\r\n<0>a\r\n<0>b\r\n<0><0><0>");
    close(fds[1]);
    libsh_exit();
}

TEST(LoopMode, PipeLoopServesOneClient)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // The pair lives under /tmp; the name reaches into the test's own directory.
    std::string name = tmp.path().substr(5) + "/sh";
    // The server reads from the name ending in _0 and writes to the one ending in _1.
    std::string in = tmp.file("sh_0"), out = tmp.file("sh_1");

    std::thread server([&] { EXPECT_EQ(libsh_pipe_loop(name.c_str()), 0); });
    int to_server = -1;
    // The server thread makes both files and neither open here creates one, so wait until both
    // names exist.
    while (to_server < 0) {
        struct stat st;
        if (stat(in.c_str(), &st) == 0 && stat(out.c_str(), &st) == 0)
            to_server = open(in.c_str(), O_WRONLY);
        else
            std::this_thread::yield();
    }
    int from_server = open(out.c_str(), O_RDONLY);
    ASSERT_GE(from_server, 0);
    const std::string lines = "echo hi\npwd -h\n";
    ASSERT_EQ(write(to_server, lines.data(), lines.size()), (ssize_t)lines.size());
    close(to_server);
    server.join();
    // from_server blocks, so the read loop below ends only once no writer is left; the server's
    // ends must be closed before it.
    libsh_pipe_close();
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(from_server, buf, sizeof buf)) > 0)
        got.append(buf, (size_t)n);
    close(from_server);
    EXPECT_EQ(show_nul(got), "hi\r\n<0>pwd\r\nPrint working directory\r\n\t-h Display this help\r\n<0>");
    libsh_exit();
}
