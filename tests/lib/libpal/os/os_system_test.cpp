/*
 * Checks the ways of running a command: plain status, output copied into the caller's buffers,
 * output in allocated blocks, and a logged form. They differ in how they report the exit code and
 * in whether a shell reads the command.
 */
#include "libpal/os/os_system.h"

#include <gtest/gtest.h>

#include <string>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

TEST(OsSystem, RawStatusAndDecodedCode)
{
    // The plain call returns the raw wait status, with the exit code one byte up: 3 becomes 768.
    // The other forms return the code itself.
    EXPECT_EQ(os_system("exit 3"), 3 << 8);
    EXPECT_EQ(os_system_fmt("exit %d", 7), 7);
    EXPECT_EQ(os_system_timeout("exit 2", 1000), 2);
    std::string long_cmd(OS_SYSTEM_CMD_SIZE, 'x');
    LogCapture cap;
    EXPECT_EQ(os_system_fmt("%s", long_cmd.c_str()), -1);
}

TEST(OsSystem, OutputCopiesTextsIntoBuffers)
{
    char out[64];
    size_t size = sizeof out;
    char err[OS_SYSTEM_ERR_SIZE];
    EXPECT_EQ(os_system_output("/bin/sh -c \"echo out; echo bad >&2; exit 4\"", 0, out, &size, err), 4);
    EXPECT_STREQ(out, "out\n");
    // The size goes in as capacity and comes back as length with the NUL: "out\n" is 4 + 1 = 5.
    EXPECT_EQ(size, 5U);
    EXPECT_STREQ(err, "bad");

    // Too small: the strict copy leaves the buffer empty.
    LogCapture cap;
    char small[3];
    size = sizeof small;
    EXPECT_EQ(os_system_output("echo hello", 0, small, &size, err), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(size, 1U);
    EXPECT_STREQ(err, "");
}

TEST(OsSystem, CaptureFormsDifferInShell)
{
    char *out = nullptr;
    EXPECT_EQ(os_system_output_alloc("echo $HOME", 0, &out, nullptr), 0);
    // No shell expands the variable here.
    EXPECT_STREQ(out, "$HOME\n");
    os_free(out);
    out = nullptr;
    EXPECT_EQ(os_system_capture_sh("echo a; exit 6", 0, &out, nullptr), 6);
    EXPECT_STREQ(out, "a\n");
    os_free(out);
}

TEST(OsSystem, DbgLogsCommandCodeAndTexts)
{
    LogCapture cap;
    EXPECT_EQ(os_system_dbg("/bin/sh -c \"echo o; echo e >&2; exit 1\""), 1);
    EXPECT_TRUE(cap.contains("cmd=[/bin/sh -c \"echo o; echo e >&2; exit 1\"] ret=1\n"));
    EXPECT_TRUE(cap.contains("info=[o\n]\n"));
    EXPECT_TRUE(cap.contains("err=[e\n]\n"));
    cap.clear();
    EXPECT_EQ(os_system_dbg("/bin/true"), 0);
    EXPECT_FALSE(cap.contains("info="));
    EXPECT_FALSE(cap.contains("err="));
}

}  // namespace
