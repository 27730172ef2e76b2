// The program's standard descriptors from outside: output that cannot be
// written is reported once and fails the run, and closed descriptors 0-2
// are never taken by the files the program opens.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>

#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

void stdout_to_full(void)
{
    int fd = open("/dev/full", O_WRONLY);
    dup2(fd, 1);
    close(fd);
}

// A pipe whose reader has gone: writes fail with EPIPE.
void stdout_to_closed_pipe(void)
{
    int p[2];
    if (pipe(p) != 0)
        _exit(125);
    close(p[0]);
    dup2(p[1], 1);
    close(p[1]);
}

size_t count_of(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(KxshStdio, LostOutputIsReportedOnceAndFailsTheRun)
{
    const std::string full = "kxsh: write error: No space left on device\n";
    const std::string pipe = "kxsh: write error: Broken pipe\n";
    struct Case {
        const char *name;
        KxshRun run;
        int status;
        const std::string &message;
    };
    const Case cases[] = {
        {"-e to a full device", {.args = {"-e", "echo hi;echo again"}, .before_exec = stdout_to_full}, 1, full},
        {"direct to a full device", {.args = {"echo", "hi"}, .before_exec = stdout_to_full}, 1, full},
        {"direct, missing command", {.args = {"nosuch"}, .before_exec = stdout_to_full}, 1, full},
        {"-e to a closed pipe", {.args = {"-e", "help;help"}, .before_exec = stdout_to_closed_pipe}, 1, pipe},
        {"direct to a closed pipe", {.args = {"help"}, .before_exec = stdout_to_closed_pipe}, 1, pipe},
        // The prompt goes on to the end of its input.
        {"prompt to a full device", {.input = "echo a\necho b\n", .before_exec = stdout_to_full}, 0, full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult r = run_kxsh(c.run);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(count_of(r.err, "write error"), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    // Written output is no error; the lost output is in the log too.
    TempDir dir;
    std::string log = dir.file("out.log");
    ChildResult r = run_kxsh({.args = {"-o", log, "-e", "echo hi"}, .before_exec = stdout_to_full});
    EXPECT_NE(read_file(log).find("write error: No space left on device"), std::string::npos) << read_file(log);
    r = run_kxsh({{"-e", "echo hi"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(KxshStdio, ClosedStandardDescriptorsAreTakenByNoFile)
{
    // Each line of the log file is a log line: no command output and no
    // banner landed in it.
    const std::regex log_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [A-Z]+ +\d+ --- \[.*)");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"output closed, -e", {"-e", "echo SECRET"}, {1}},
        {"all three closed, -e", {"-l", "verb", "-e", "echo SECRET"}, {0, 1, 2}},
        {"all three closed, prompt", {"-l", "verb"}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string log = dir.file("run.log");
        std::vector<std::string> args = {"-o", log};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildResult r = run_kxsh({.args = args, .before_exec = [&] {
                                      for (int fd : c.closed)
                                          close(fd);
                                  }});
        EXPECT_EQ(r.status, 0);
        std::string text = read_file(log);
        EXPECT_FALSE(text.empty());
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_match(line, log_line)) << line;
        EXPECT_EQ(text.find("SECRET\r"), std::string::npos);
        EXPECT_EQ(text.find("`help` lists them"), std::string::npos);  // the notice line
    }
}
