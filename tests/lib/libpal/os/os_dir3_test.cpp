/*
 * Checks directory reading, single-entry stat, creation and removal of directories, and deletion
 * of old files, on real files in a temporary directory. A reader is opened with a name pattern and
 * flags, delivers entries until null and is then closed. Flags decide whether stat data, link
 * targets and extended attributes are filled in. Positions count raw entries, including those the
 * pattern drops, which is what makes seeking back possible.
 */
#include "libpal/os/os_dir3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// GoogleTest builds a new fixture object for each test, so files left by one test are not seen by
// the next.
class OsDir : public testing::Test {
protected:
    bool exists(const std::string &name) const
    {
        struct stat st;
        // lstat looks at the name itself, so a link with a missing target still exists.
        return lstat(dir_.file(name).c_str(), &st) == 0;
    }
    struct Seen {
        uint32_t type;
        std::string link;
        uint64_t size;
    };
    // Reads from the current position to the end. Names and links are copied into strings, so the
    // result can be checked after os_closedir. The map sorts by name, so directory order is lost.
    static std::map<std::string, Seen> list(os_dir *d)
    {
        std::map<std::string, Seen> out;
        for (os_dirent *e; (e = os_readdir(d));)
            out[e->name] = Seen{e->st.type, e->link, e->st.size};
        return out;
    }

    TempDir dir_;
};

TEST_F(OsDir, ListsEveryEntryWithKindLinkTargetAndStat)
{
    dir_.write("file", "12345");
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", dir_.file("ldir").c_str()), 0);
    ASSERT_EQ(symlink("file", dir_.file("lfile").c_str()), 0);
    ASSERT_EQ(symlink("gone", dir_.file("ldead").c_str()), 0);
    os_dir *d = os_opendir_all(dir_.path().c_str());
    ASSERT_NE(d, nullptr);
    auto seen = list(d);
    os_closedir(d);

    // The low bits give the kind, 1 for a directory and 2 for a file, and 0x100 marks a link. A
    // link to a directory is 0x101; a dead link has no target to ask and counts as 0x102.
    struct Case {
        const char *name;
        uint32_t type;
        const char *link;
    };
    // A link without blocks for its size is also marked sparse (0x400); that
    // depends on the file system, so the bit is masked here.
    const Case cases[] = {
        {".", 1, ""},       {"..", 1, ""},           {"file", 2, ""},
        {"sub", 1, ""},     {"ldir", 0x101, "sub"},  {"lfile", 0x102, "file"},
        {"ldead", 0x102, "gone"},
    };
    ASSERT_EQ(seen.size(), std::size(cases));
    for (const Case &c : cases) {
        // Asserted before the lookups below, because operator[] would insert an empty entry for a
        // missing name.
        ASSERT_TRUE(seen.count(c.name)) << c.name;
        EXPECT_EQ(seen[c.name].type & ~PL_TYPE_SPARSE, c.type) << c.name;
        EXPECT_EQ(seen[c.name].link, c.link) << c.name;
    }
    EXPECT_EQ(seen["file"].size, 5u);
}

TEST_F(OsDir, NamesOnlyReaderLeavesStatAndLinkEmpty)
{
    dir_.write("file", "12345");
    ASSERT_EQ(symlink("file", dir_.file("lfile").c_str()), 0);
    // "*file" fits "file" and "lfile" but neither "." nor "..", hence two entries.
    os_dir *d = os_opendir_imp(dir_.path().c_str(), "*file", OS_DIR_NAMES);
    ASSERT_NE(d, nullptr);
    auto seen = list(d);
    os_closedir(d);
    ASSERT_EQ(seen.size(), 2u);
    for (const char *name : {"file", "lfile"}) {
        EXPECT_EQ(seen[name].type, 0u) << name;
        EXPECT_EQ(seen[name].size, 0u) << name;
        EXPECT_EQ(seen[name].link, "") << name;
    }
}

TEST_F(OsDir, AbsoluteLinkTargetsAndExtendedAttributeText)
{
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../x", dir_.file("sub/l").c_str()), 0);
    os_dir *d = os_opendir_imp(dir_.file("sub").c_str(), "l", OS_DIR_LINK_ABS | OS_DIR_XATTR);
    ASSERT_NE(d, nullptr);
    os_dirent *e = os_readdir(d);
    ASSERT_NE(e, nullptr);
    // The absolute target is the link's directory joined with the stored text. The ".." is not
    // folded, and the target does not exist.
    EXPECT_EQ(std::string(e->link), dir_.file("sub/../x"));
    EXPECT_EQ(e->xattr, nullptr);  // a link has no user attributes
    EXPECT_EQ(os_readdir(d), nullptr);
    os_closedir(d);
}

TEST_F(OsDir, FilterKeepsMatchingNamesAndTellSeekCountsRawEntries)
{
    for (const char *n : {"a.log", "b.txt", "c.log", "d.ini", "e.txt"})
        dir_.write(n, "x");
    os_dir *d = os_opendir(dir_.path().c_str(), "*.log|*.txt");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    std::vector<uint64_t> tells;
    for (os_dirent *e; (e = os_readdir(d));) {
        names.push_back(e->name);
        // Taken right after a match, so each value is the position of the entry that follows it.
        // Dropped names such as d.ini count too, so neighbouring values may differ by more than
        // one.
        tells.push_back(os_dir_tell(d));
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"a.log", "b.txt", "c.log", "e.txt"}));
    EXPECT_EQ(os_dir_tell(d), 7u);  // five files, "." and ".."

    // Back to the place after the first match: the rest comes again in order.
    ASSERT_EQ(os_dir_seek(d, tells[0]), 0);
    EXPECT_EQ(os_dir_tell(d), tells[0]);
    std::vector<std::string> again;
    for (os_dirent *e; (e = os_readdir(d));)
        again.push_back(e->name);
    // tells[0] lies behind the first match, so the second reading begins with names[1].
    EXPECT_EQ(again, std::vector<std::string>(names.begin() + 1, names.end()));
    // The reader stands at the end here, so this goes backwards. Seeking again to the same place
    // must not move on: the next read gives the fourth match, names[3].
    ASSERT_EQ(os_dir_seek(d, tells[2]), 0);  // forward from the start of a fresh read
    ASSERT_EQ(os_dir_seek(d, tells[2]), 0);
    os_dirent *e = os_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->name), names[3]);
    EXPECT_EQ(os_dir_path(d), dir_.path());
    os_closedir(d);
}

TEST_F(OsDir, OpenFollowsALinkedDirectoryAndFailsOnMissingOrFiles)
{
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
    dir_.write("real/inner", "x");
    ASSERT_EQ(symlink("real", dir_.file("l").c_str()), 0);
    os_dir *d = os_opendir(dir_.file("l").c_str(), "inner");
    ASSERT_NE(d, nullptr);
    // The path reported is that of the directory behind the link, not the name that was opened.
    EXPECT_EQ(std::string(os_dir_path(d)), dir_.file("real"));
    os_dirent *e = os_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->st.type, 2u);
    os_closedir(d);

    dir_.write("plain", "x");
    for (const char *name : {"missing", "plain"})
        EXPECT_EQ(os_opendir_all(dir_.file(name).c_str()), nullptr) << name;
    EXPECT_EQ(os_closedir(nullptr), 0);
}

TEST_F(OsDir, SparseFileIsMarked)
{
    int fd = open(dir_.file("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file to 16777216 bytes without writing data, which leaves a hole. The type is
    // then 0x402, the sparse mark 0x400 plus 2 for a file.
    ASSERT_EQ(ftruncate(fd, 1 << 24), 0);
    close(fd);
    dir_.write("dense", std::string(8192, 'x'));
    os_dir *d = os_opendir(dir_.path().c_str(), "sparse|dense");
    ASSERT_NE(d, nullptr);
    auto seen = list(d);
    os_closedir(d);
    EXPECT_EQ(seen["sparse"].type, 0x402u);
    EXPECT_EQ(seen["dense"].type, 2u);
}

TEST_F(OsDir, Stat2FillsOneEntryWithoutFollowingTheLink)
{
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("d", dir_.file("l").c_str()), 0);
    os_dirent ent{};
    // The trailing slashes have to be dropped first, because a path ending in a slash makes the
    // system follow the link.
    ASSERT_EQ(os_stat2((dir_.file("l") + "//").c_str(), OS_DIR_LINK, &ent), 0);
    EXPECT_STREQ(ent.name, "l");
    // A listing gives 0x101 for a link to a directory; here the target's kind is not looked at, so
    // it is 0x102.
    EXPECT_EQ(ent.st.type, 0x102u);
    EXPECT_STREQ(ent.link, "d");
    ASSERT_EQ(os_stat2(dir_.file("l").c_str(), OS_DIR_LINK_ABS, &ent), 0);
    EXPECT_EQ(std::string(ent.link), dir_.file("d"));
    ASSERT_EQ(os_stat2((dir_.file("d") + "/").c_str(), 0, &ent), 0);
    EXPECT_STREQ(ent.name, "d");
    EXPECT_EQ(ent.st.type, 1u);
    // ent is reused and held a link target from the call before, so the field has to be emptied
    // for a plain directory.
    EXPECT_STREQ(ent.link, "");
    EXPECT_EQ(os_stat2(dir_.file("none").c_str(), 0, &ent), -1);
}

TEST_F(OsDir, MakesDirectoriesWithParents)
{
    EXPECT_EQ(os_mkdirs(dir_.file("a/b/c/").c_str()), 0);
    EXPECT_EQ(os_is_dir(dir_.file("a/b/c").c_str()), 1);
    // Repeating the call on an existing tree is a success, not an error.
    EXPECT_EQ(os_mkdirs(dir_.file("a/b/c/").c_str()), 0);
    EXPECT_EQ(os_mkdirs(dir_.file("a\\x\\y").c_str()), 0);
    EXPECT_EQ(os_is_dir(dir_.file("a/x/y").c_str()), 1);
    errno = 0;
    EXPECT_EQ(os_mkdirs(""), -1);
    EXPECT_EQ(errno, ENOENT);

    // The part after the last separator is taken as a file name: p and q are created, file.txt is
    // not. Without a separator there is no parent to create, and the call fails.
    EXPECT_EQ(os_mkdir_parent(dir_.file("p/q/file.txt").c_str()), 0);
    EXPECT_EQ(os_is_dir(dir_.file("p/q").c_str()), 1);
    EXPECT_FALSE(exists("p/q/file.txt"));
    EXPECT_EQ(os_mkdir_parent("no_separator"), -1);

    dir_.write("f", "x");
    errno = 0;
    EXPECT_EQ(os_mkdir_mode(dir_.file("f").c_str(), 0700), -1);
    // A file already has this name; plain mkdir would report EEXIST.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(os_mkdirs(dir_.file("f/under").c_str()), -1);
    EXPECT_EQ(os_mkdir(dir_.file("a").c_str()), 0);  // already a directory

    struct Case {
        const char *name;
        int want;
    };
    // Three results: 1 for a directory, 0 for something else, -1 for nothing there.
    const Case kinds[] = {{"a", 1}, {"f", 0}, {"missing", -1}};
    for (const Case &c : kinds)
        EXPECT_EQ(os_is_dir(dir_.file(c.name).c_str()), c.want) << c.name;

    // Only c is removed. Its parent a still holds b and x, so the next call fails with ENOTEMPTY.
    EXPECT_EQ(os_rmdir(dir_.file("a/b/c").c_str()), 0);
    EXPECT_EQ(os_rmdir(dir_.file("a").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
}

TEST_F(OsDir, DeletesAllButTheNewestMatchingNames)
{
    for (const char *n : {"log.1", "log.2", "log.3", "log.4", "log.5", "other.1"})
        dir_.write(n, "x");
    // The order is by name: the newest time on log.1 does not keep it.
    struct timespec newest[2] = {{4000000000, 0}, {4000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("log.1").c_str(), newest, 0), 0);
    // Five names match and three are kept, so log.1 and log.2 go. other.1 does not match and is
    // neither counted nor deleted.
    EXPECT_EQ(os_dir_glob_del_old_file(dir_.path().c_str(), "log.*", 3), 0);
    struct Case {
        const char *name;
        bool kept;
    };
    const Case cases[] = {{"log.1", false}, {"log.2", false}, {"log.3", true},
                          {"log.4", true},  {"log.5", true},  {"other.1", true}};
    for (const Case &c : cases)
        EXPECT_EQ(exists(c.name), c.kept) << c.name;
    // Just three matches are left, which is the number to keep, so a second run deletes nothing.
    EXPECT_EQ(os_dir_glob_del_old_file(dir_.path().c_str(), "log.*", 3), 0);
    EXPECT_TRUE(exists("log.3"));

    LogCapture cap;
    EXPECT_EQ(os_dir_glob_del_old_file(dir_.file("missing").c_str(), "*", 0), -1);
    EXPECT_TRUE(cap.contains("os_opendir [" + dir_.file("missing") + "] error: "));
}

}  // namespace
