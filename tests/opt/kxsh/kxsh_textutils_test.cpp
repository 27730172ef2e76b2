// The text utilities from outside: their command rows, help and usage,
// statuses in direct command mode, pipelines, standard streams that stay
// in place after od and sort -o, and ^C ending a sleep but not the shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// Runs kxsh to its end with a limit of 60 seconds and returns its status and both outputs. The
// environment can't be set through it; a test that needs that has to fill a KxshRun itself.
ChildResult kxsh(std::vector<std::string> args, const std::string &input = "", const std::string &cwd = "")
{
    KxshRun run;
    run.args = std::move(args);
    run.input = input;
    run.cwd = cwd;
    run.time_limit_s = 60;
    return run_kxsh(run);
}

TEST(KxshTextutils, RowsHelpAndUsage)
{
    ChildResult r = kxsh({"-e", "help"});
    std::string out = without_nul(r.out);
    size_t at = 0;
    for (const char *row : {"od", "cut", "split", "tr", "sort", "cmp", "uniq", "sleep"}) {
        // The search goes on from the row found last, so the rows must also come in this order.
        size_t next = out.find(std::string(row) + " ", at);
        ASSERT_NE(next, std::string::npos) << row;
        at = next;
    }
    EXPECT_NE(out.find("Dump files in octal and other formats"), std::string::npos);
    EXPECT_NE(out.find("Sort lines of text files"), std::string::npos);

    r = kxsh({"od", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-v\t\tShow every line"), std::string::npos);
    r = kxsh({"-e", "? sort"});
    EXPECT_NE(without_nul(r.out + r.err).find("sort"), std::string::npos);
}

TEST(KxshTextutils, DirectModeStatusesAndPipelines)
{
    TempDir dir;
    std::string a = dir.write("a", "x\n"), b = dir.write("b", "y\n");
    // Direct mode passes on the command's own status: for cmp 0 is equal, 1 different and 2
    // trouble; sort -c gives 1 for unsorted input, and a bad key gives 2.
    EXPECT_EQ(kxsh({"cmp", a, a}).status, 0);
    ChildResult r = kxsh({"cmp", a, b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, a + " " + b + " differ: char 1, line 1\n");
    EXPECT_EQ(kxsh({"cmp", a, dir.file("none")}).status, 2);
    EXPECT_EQ(kxsh({"sort", "-c"}, "b\na\n").status, 1);
    EXPECT_EQ(kxsh({"sort", "-k", "0"}).status, 2);

    r = kxsh({"sort"}, "b\na\nb\n");
    EXPECT_EQ(r.out, "a\nb\nb\n");
    // The quotes make the pipeline one argument. It must hold no ;, since -e cuts there even
    // inside quotes.
    r = kxsh({"-e", "system3 'sort " + dir.write("w", "b\na\nb\n") + "|uniq -c|tr a-z A-Z'"});
    EXPECT_EQ(without_nul(r.out), "      1 A\n      2 B\n");
}

TEST(KxshTextutils, StandardStreamsStayInPlace)
{
    TempDir dir;
    std::string f = dir.write("f", "od input");
    // od reads its file on a stream of its own: sort still reads standard input
    ChildResult r = kxsh({"-e", "od -c " + f + ";sort"}, "z\ny\n");
    std::string out = without_nul(r.out);
    EXPECT_NE(out.find("o   d       i   n   p   u   t"), std::string::npos) << out;
    EXPECT_NE(out.find("y\nz\n"), std::string::npos) << out;

    std::string s = dir.write("s", "c\nb\na\n");
    // The output is also the input, so sort has to read it all before writing. The second sort
    // shows that standard output is back in place after -o.
    r = kxsh({"-e", "sort -o " + s + " " + s + ";sort -r " + s});
    EXPECT_EQ(read_file(s), "a\nb\nc\n");
    EXPECT_EQ(without_nul(r.out), "c\nb\na\n");
}

TEST(KxshTextutils, InterruptEndsTheSleepNotTheShell)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // The alarm outlasts the exec and bounds the run should the interrupt not end the sleep.
        alarm(30);
        execl(kxsh_path(), "kxsh", "-e", "sleep 100;echo after", (char *)nullptr);
        _exit(127);
    }
    // With this copy of the write end open, the read loop below would never see the end of the
    // output.
    close(out[1]);
    // Gives the child time to start and reach the sleep; a signal sent earlier would test
    // something else.
    usleep(1500 * 1000);
    kill(pid, SIGINT);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(out[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("after"), std::string::npos);
}

}  // namespace
