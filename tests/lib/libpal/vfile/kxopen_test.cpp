#include "libpal/vfile/kxopen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libpal/os/os_file2.h"
#include "support/temp_dir.h"

namespace {

class Kxopen : public testing::Test {
protected:
    // Collects bytes until kxfile_getc gives -1. The std::string keeps NUL bytes, which the popen
    // test needs, and c is an int so that the end result is not squeezed into a char.
    static std::string slurp(kxfile *f)
    {
        std::string s;
        int c;
        while ((c = kxfile_getc(f)) != -1) s += char(c);
        return s;
    }
    TempDir dir_;
};

TEST(KxopenMode, ParsesModeAndShareCode)
{
    // The share code changes the flags of r (0x601 for 48, 0x501 for 32, 0x101 for 128), but w
    // gives 0x2a for both 16 and 128. A plus counts right after the letter or after one b, so wb+
    // and w+b agree while rbb+ gives the same flags as rbt. An unfitting later character is no
    // error: rx+ is accepted and stays read-only.
    struct Case {
        const char *mode;
        int share;
        int rc;
        uint32_t open_flags, stream_flags;
    } cases[] = {
        {"r", 48, 0, 0x601, 0x4},     {"w", 16, 0, 0x2a, 0x2},        {"a", 16, 0, 0x1a, 0xa},
        {"w+", 16, 0, 0x2c, 0x0},     {"r+", 16, 0, 0x4, 0x0},        {"wb+", 16, 0, 0x2c, 0x10},
        {"w+b", 16, 0, 0x2c, 0x10},   {"rbb+", 16, 0, 0x1, 0x14},     {"r++", 16, 0, 0x4, 0x0},
        {"rbt", 16, 0, 0x1, 0x14},    {"rx+", 16, 0, 0x1, 0x4},       {"r", 32, 0, 0x501, 0x4},
        {"r", 64, 0, 0x701, 0x4},     {"r", 128, 0, 0x101, 0x4},      {"w", 128, 0, 0x2a, 0x2},
        {"x", 48, -1, 0, 0},          {"", 48, -1, 0, 0},             {"r", 17, -1, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t of = 0, sf = 0;
        ASSERT_EQ(kxfile_mode_parse(c.mode, c.share, &of, &sf), c.rc) << c.mode << " " << c.share;
        // A refused mode has no flags to compare; the zeros in those rows are fillers.
        if (c.rc == 0) {
            EXPECT_EQ(of, c.open_flags) << c.mode << " " << c.share;
            EXPECT_EQ(sf, c.stream_flags) << c.mode << " " << c.share;
        }
    }
}

TEST_F(Kxopen, PlainNamesAreOpenedAsWritten)
{
    // Each name holds a character that could be taken for URL or path syntax, or a blank that
    // could be trimmed.
    for (const char *name : {"a?b", "a#b", " blank", "back\\slash"}) {
        kxfile *f = kxfile_open(dir_.file(name).c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        kxfile_printf(f, "%s", name);
        kxfile_close(f);
        struct stat st;
        EXPECT_EQ(stat(dir_.file(name).c_str(), &st), 0) << name;
        // The text written is the name itself, so a?b must leave 3 bytes. The size is read after
        // the close, when the stream holds nothing back.
        EXPECT_EQ(st.st_size, off_t(strlen(name)));
    }
    struct stat st;
    // A name cut at the question mark, the hash or the backslash would have left one of these two
    // behind.
    EXPECT_NE(stat(dir_.file("a").c_str(), &st), 0);
    EXPECT_NE(stat(dir_.file("back").c_str(), &st), 0);
    EXPECT_EQ(kxfile_open(dir_.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(kxfile_open(dir_.file("x").c_str(), "q"), nullptr);
    EXPECT_EQ(kxfile_open(dir_.file("missing").c_str(), "r+"), nullptr);  // r+ does not create
}

TEST_F(Kxopen, SchemeUrlsCarryTheirPath)
{
    write_file(dir_.file("u.txt"), "via url");
    // With the scheme in front, the part from the question mark on does not belong to the file
    // name, unlike in a?b above.
    kxfile *f = kxfile_open(("file://" + dir_.file("u.txt") + "?alg=x&key=").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(f), "via url");
    kxfile_close(f);
}

TEST_F(Kxopen, ReopenSwitchesFileAndModeOnTheSameStream)
{
    write_file(dir_.file("one"), "first");
    kxfile *f = kxfile_open(dir_.file("one").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kxfile_getc(f), 'f');
    kxfile *same = kxfile_reopen(dir_.file("two").c_str(), "w", f);
    ASSERT_EQ(same, f);
    EXPECT_EQ(kxfile_write("second", 1, 6, f), 6u);
    EXPECT_EQ(kxfile_error(f), 0);
    // The six bytes must have reached the file before it is opened again for reading, or slurp
    // would come back short.
    same = kxfile_reopen(dir_.file("two").c_str(), "rb", f);
    ASSERT_EQ(same, f);
    EXPECT_EQ(slurp(f), "second");
    EXPECT_EQ(kxfile_reopen(dir_.file("none").c_str(), "r", f), nullptr);  // the stream is closed
}

TEST_F(Kxopen, MkstempNeedsSixTrailingXs)
{
    // Five X's are too few, and X's before another letter do not count. The empty entry stands for
    // a bare XXXXX with no directory in front.
    for (const char *bad : {"XXXXX", "abcXXXXXy", ""}) {
        std::string t = dir_.file(bad);
        if (bad[0] == '\0') t = "XXXXX";
        EXPECT_EQ(kxfile_mkstemp(t.data()), nullptr) << bad;
    }
    // Equal templates must still give two files. The chosen name is written over the X's in the
    // string's own buffer, so t1 and t2 hold the real paths afterwards.
    std::string t1 = dir_.file("tmpXXXXXX"), t2 = dir_.file("tmpXXXXXX");
    kxfile *a = kxfile_mkstemp(t1.data());
    kxfile *b = kxfile_mkstemp(t2.data());
    ASSERT_TRUE(a && b);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(t1.find("XXXXXX"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(t1.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The result is the line end that was added, 10 for \n, which makes the file 4 bytes long for
    // a text of 3.
    EXPECT_EQ(kxfile_putline("tmp", a), 10);
    kxfile_close(a);
    kxfile_close(b);
    EXPECT_EQ(stat(t1.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(Kxopen, MemoryAndTemporaryStreams)
{
    kxfile *m = kxfile_memopen("abc");
    ASSERT_NE(m, nullptr);
    char buf[16] = {};
    EXPECT_EQ(kxfile_read(buf, 1, 10, m), 3u);
    EXPECT_STREQ(buf, "abc");
    // Origin 2 counts from the end, so -1 stands just before the c.
    kxfile_seek(m, -1, 2);
    EXPECT_EQ(slurp(m), "c");
    EXPECT_EQ(kxfile_fileno(m), -1);
    EXPECT_EQ(kxfile_write("z", 1, 1, m), 0u);
    kxfile_close(m);

    // An empty text is empty, not a text as long as the open flags.
    m = kxfile_memopen("");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(slurp(m), "");
    kxfile_close(m);

    kxfile *t = kxfile_tmpfile();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kxfile_write("12345", 1, 5, t), 5u);
    EXPECT_EQ(kxfile_tell(t), 5);
    // The position is 5 after the write; without going back there would be nothing left to read.
    kxfile_rewind(t);
    EXPECT_EQ(slurp(t), "12345");
    kxfile_close(t);
}

TEST_F(Kxopen, FilenoGivesTheDescriptorOfFileStreams)
{
    kxfile *f = kxfile_open(dir_.file("fd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_GT(kxfile_fileno(f), 2);
    kxfile_close(f);
    // dup gives the stream a descriptor of its own, so closing it leaves the test's stdout open.
    kxfile *d = kxfile_fdopen(dup(1), "w");
    ASSERT_NE(d, nullptr);
    EXPECT_GT(kxfile_fileno(d), 2);
    kxfile_close(d);
    for (const char *dev : {"/dev/null", "/dev/zero"}) {  // kinds without a descriptor
        kxfile *k = kxfile_open(dev, "r+");
        ASSERT_NE(k, nullptr) << dev;
        EXPECT_EQ(kxfile_fileno(k), -1) << dev;
        kxfile_close(k);
    }
}

TEST_F(Kxopen, SkipBomStepsOverAUtf8Mark)
{
    // Only the complete three-byte mark is skipped; after a partial mark or a one-byte file, the
    // bytes looked at must still reach the reader. When adding rows, note that a hex escape
    // swallows following hex digits, so the text after a mark must not start with 0-9 or a-f.
    struct Case {
        const char *data;
        const char *rest;
    } cases[] = {{"\xEF\xBB\xBFhi", "hi"}, {"hi there", "hi there"}, {"h", "h"}, {"\xEF\xBBx", "\xEF\xBBx"}};
    for (const Case &c : cases) {
        write_file(dir_.file("bom"), c.data);
        kxfile *f = kxfile_open(dir_.file("bom").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        kxfile_skip_bom(f);
        EXPECT_EQ(slurp(f), c.rest);
        kxfile_close(f);
    }
}

TEST_F(Kxopen, PopenReadsTheCommandOutput)
{
    kxfile *f = kxfile_popen("echo hello", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(f), "hello\n");
    EXPECT_EQ(kxfile_pclose(f), 0);

    f = kxfile_popen("printf 'a\\000b'", "r");  // output is bytes, NUL included
    ASSERT_NE(f, nullptr);
    // The length 3 is needed: built from the bare literal, the string would end after the a.
    EXPECT_EQ(slurp(f), std::string("a\0b", 3));
    kxfile_pclose(f);
}

}  // namespace
