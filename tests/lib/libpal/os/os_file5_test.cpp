/*
 * Checks loading, saving and copying of whole files, and the handling of a UTF-8 byte order mark.
 * Loads return an allocated buffer that the caller releases with os_free, or null on failure;
 * saves and copies return 0 or -1. Several tests write with one library call and read back with
 * another through the fixture, so they rely on binary loading being right. Cases that need a write
 * to fail run in a child process with a file-size limit.
 */
#include "libpal/os/os_file5.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "libpal/env/malloc.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

class OsFile5 : public testing::Test {
protected:
    // Returns a marker text when loading fails, so that a missing file differs from an empty one.
    std::string get(const std::string &name) const
    {
        size_t n = 0;
        char *buf = os_file_load_bin(dir_.file(name).c_str(), &n);
        if (!buf)
            return "<none>";
        std::string out(buf, n);
        os_free(buf);
        return out;
    }

    TempDir dir_;
};

// The reported size includes the added NUL, so 10000 bytes give 10001 and an empty file gives 1.
// Without the NUL an empty file gives size 0 but still a buffer that is not null.
TEST_F(OsFile5, LoadGivesBytesAndOptionalNul)
{
    struct Case {
        std::string bytes;
        int add_nul;
        size_t want_size;
    };
    const Case cases[] = {
        {"", 1, 1},
        {"", 0, 0},
        {std::string("a\0b", 3), 0, 3},
        {std::string(10000, 'x'), 1, 10001},
    };
    for (const Case &c : cases) {
        dir_.write("f", c.bytes);
        size_t n = 99;
        char *buf = os_file_load(dir_.file("f").c_str(), &n, c.add_nul);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(n, c.want_size);
        EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes);
        if (c.add_nul) {
            EXPECT_EQ(buf[n - 1], '\0');
        }
        os_free(buf);
    }
    // The file still holds the 10000 bytes of the last case.
    char *s = os_file_load_str(dir_.file("f").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), 10000u);
    os_free(s);
}

TEST_F(OsFile5, LoadOfMissingOrUnreadableFileGivesNone)
{
    size_t n = 7;
    EXPECT_EQ(os_file_load(dir_.file("missing").c_str(), &n, 1), nullptr);
    // A directory opens but every read fails: that is no empty file.
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    EXPECT_EQ(os_file_load(dir_.file("d").c_str(), &n, 1), nullptr);
    EXPECT_EQ(os_file_load_text(dir_.file("d").c_str()), nullptr);
    EXPECT_EQ(os_file_load_text(dir_.file("missing").c_str()), nullptr);
    EXPECT_EQ(n, 7u);
}

// Text is read in blocks of 4096 bytes, and what follows a NUL is lost only up to the end of its
// block. With 4095 letters and a NUL the first block is full, so the tail falls in the second and
// is kept.
TEST_F(OsFile5, LoadTextCutsEachBlockAtNul)
{
    struct Case {
        std::string bytes;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"line\n", "line\n"},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(4096, 'a') + "bc", std::string(4096, 'a') + "bc"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string(4095, 'a') + '\0' + "tail", std::string(4095, 'a') + "tail"},
    };
    for (const Case &c : cases) {
        dir_.write("t", c.bytes);
        char *text = os_file_load_text(dir_.file("t").c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.want) << c.bytes.size();
        os_free(text);
    }
}

TEST_F(OsFile5, SaveWritesWholeFileAndMakesParents)
{
    EXPECT_EQ(os_file_save_text(dir_.file("a/b/t.txt").c_str(), "text\n"), 0);
    EXPECT_EQ(get("a/b/t.txt"), "text\n");
    EXPECT_EQ(os_file_save(dir_.file("a/bin").c_str(), "x\0y", 3), 0);
    EXPECT_EQ(get("a/bin"), std::string("x\0y", 3));
    // The new text is shorter than the old, so leftover bytes would show.
    EXPECT_EQ(os_file_save_text(dir_.file("a/b/t.txt").c_str(), "new"), 0);
    EXPECT_EQ(get("a/b/t.txt"), "new");
    // Nothing to write counts as failure but leaves an empty file.
    EXPECT_EQ(os_file_save_text(dir_.file("a/empty").c_str(), ""), -1);
    EXPECT_EQ(get("a/empty"), "");
}

TEST_F(OsFile5, SaveThatFailsAtFlushIsAFailure)
{
    // Under a file-size limit of 2 bytes the buffered bytes are taken and the
    // write fails only when they are flushed.
    std::string full = dir_.file("full");
    ChildResult r = run_in_child([&] {
        // Going over the limit raises this signal, which would end the process; when it is
        // ignored, the write fails with EFBIG instead. The lowered hard limit is the reason for
        // using a child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {2, 2};
        setrlimit(RLIMIT_FSIZE, &lim);
        int text = os_file_save_text(full.c_str(), "short");
        // Saved at once, before the next save can change errno.
        int eno = errno;
        int bytes = os_file_save(full.c_str(), "abc", 3);
        printf("%d %d %d\n", text, eno == EFBIG, bytes);
        return 0;
    });
    EXPECT_EQ(r.out, "-1 1 -1\n") << r.err;
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    EXPECT_EQ(os_file_save(dir_.file("d").c_str(), "abc", 3), -1);
}

// A target that is an existing directory, or ends in a slash, receives the source's own name, and
// missing directories are made. The last case depends on the first having created its file.
TEST_F(OsFile5, CopyToFileOrDirectory)
{
    std::string body(9000, 'q');
    dir_.write("src", body);
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    struct Case {
        std::string target;
        std::string result;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"new/deep/", "new/deep/src"},
        {"d/", "d/src"},
        {"d", "d/src"},
        {"plain", "plain"},  // over an existing file
    };
    for (const Case &c : cases) {
        EXPECT_EQ(os_file_copy(dir_.file("src").c_str(), dir_.file(c.target).c_str()), 0) << c.target;
        EXPECT_EQ(get(c.result), body) << c.target;
    }
    dir_.write("empty", "");
    EXPECT_EQ(os_file_copy(dir_.file("empty").c_str(), dir_.file("e2").c_str()), 0);
    EXPECT_EQ(get("e2"), "");
}

// The check has to compare the files and not the path texts, since a hard link or a path with
// dot-dot names the same file differently. Opening the target for writing first would empty the
// source.
TEST_F(OsFile5, CopyOntoItselfIsRefusedAndKeepsSource)
{
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    dir_.write("d/a", "precious");
    ASSERT_EQ(link(dir_.file("d/a").c_str(), dir_.file("hard").c_str()), 0);
    const std::string targets[] = {dir_.file("d/a"), dir_.file("d/"), dir_.file("d"), dir_.path() + "/d/../d/a", dir_.file("hard")};
    for (const std::string &t : targets) {
        errno = 0;
        EXPECT_EQ(os_file_copy(dir_.file("d/a").c_str(), t.c_str()), -1) << t;
        EXPECT_EQ(errno, EINVAL) << t;
        EXPECT_EQ(get("d/a"), "precious") << t;
    }
}

TEST_F(OsFile5, CopyFailuresAreReported)
{
    dir_.write("src", std::string(100, 'z'));
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    EXPECT_EQ(os_file_copy(dir_.file("missing").c_str(), dir_.file("x").c_str()), -1);
    EXPECT_EQ(os_file_copy(dir_.file("d").c_str(), dir_.file("x").c_str()), -1);  // source not readable as a file
    // Neither failed copy may leave a target behind.
    EXPECT_EQ(access(dir_.file("x").c_str(), F_OK), -1);
    std::string full = dir_.file("full");
    ChildResult r = run_in_child([&] {  // fails when the copy is written out
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {10, 10};
        setrlimit(RLIMIT_FSIZE, &lim);
        return os_file_copy(dir_.file("src").c_str(), full.c_str()) == -1 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    dir_.write("f", "file");
    EXPECT_EQ(os_file_copy(dir_.file("src").c_str(), dir_.file("f/under").c_str()), -1);
    EXPECT_EQ(get("f"), "file");
}

// Skipping returns 0 with or without a mark, so the stream position tells the result: 3 after a
// complete mark, and 0 when it is absent, cut short or different in its last byte.
TEST_F(OsFile5, BomIsWrittenAndSkipped)
{
    FILE *fp = fopen(dir_.file("bom").c_str(), "wb+");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(os_file_write_bom(fp), 1u);
    fputs("hi", fp);
    // A stream open for update needs a repositioning call between writing and reading.
    rewind(fp);
    EXPECT_EQ(os_file_skip_bom(fp), 0);
    EXPECT_EQ(ftell(fp), 3);
    fclose(fp);
    EXPECT_EQ(get("bom"), "\xEF\xBB\xBFhi");

    const char *plain[] = {"", "\xEF\xBB", "abcdef", "\xEF\xBB\xBE"};
    for (const char *p : plain) {
        dir_.write("p", p);
        fp = fopen(dir_.file("p").c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(os_file_skip_bom(fp), 0);
        EXPECT_EQ(ftell(fp), 0) << p;
        fclose(fp);
    }
}

}  // namespace
