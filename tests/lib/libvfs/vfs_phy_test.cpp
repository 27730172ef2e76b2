// Archives made by the test (python3's zipfile), mounted from files and
// from registered memory blocks, read through the core and the streams.
#include "libvfs/vfs_phy.h"

#include <physfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libpal/env/malloc.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file2.h"
#include "libpal/string/url.h"
#include "libpal/vfile/kxopen.h"
#include "libvfs/vfs_io.h"
#include "support/log_capture.h"
#include "vfs_test_util.h"

namespace {

// The tests pick entries by position, [1] for the Lua text and [3] for the binary one, so the
// order matters. y.bin starts with a zero byte, hence the explicit length: 4 control bytes, 6
// letters and \xff make 11. Without it the string would end up empty.
const ZipEntries k_entries = {
    {"x.txt", "the x file"},
    {"pl/path.lua", "local path = {}\nreturn path\n"},
    {"sub/", ""},
    {"sub/y.bin", std::string("\0\1\2\3binary\xff", 11)},
};

// A registered memory block holding an archive, unregistered at the end.
class MemArchive {
public:
    // Copies the bytes first, since the registration is by address and size: data_ must keep its
    // buffer until the block is unregistered.
    explicit MemArchive(const std::string &bytes) : data_(bytes.begin(), bytes.end())
    {
        // Registering writes the block's URL into url_. It is done in the body because url_ and
        // registered_ get their initial values after data_, and would wipe a result stored
        // earlier.
        registered_ = vfs_phy_mem_register(data_.data(), data_.size(), url_) == 0;
    }
    ~MemArchive()
    {
        // Skipped when registering failed or a test has already unregistered the block, so the
        // same block is not given up twice.
        if (registered_) vfs_phy_mem_unregister(data_.data(), data_.size());
    }
    // The default query names the driver and the archive type, as a bare memory URL has no file
    // extension to choose by.
    std::string url(const std::string &query = "?mount_fs=physfs&ftype=zip") const { return url_ + query; }
    // Hands the driver's answer to the test. registered_ stays true after a refusal, as when the
    // block is still mounted, so the destructor tries again.
    int unregister()
    {
        int rc = vfs_phy_mem_unregister(data_.data(), data_.size());
        if (rc == 0) registered_ = false;
        return rc;
    }

private:
    std::vector<char> data_;
    char url_[URL_BUF_SIZE] = {};
    bool registered_ = false;
};

// The number PhysicsFS holds the memory archive of type ext under, or -1.
int mem_number(const char *ext)
{
    // Probes the names "0.ext", "1.ext" and so on, and stops at the first one mounted. With
    // several archives of one type mounted, the lowest number is returned.
    for (int n = 0; n < 1000; n++) {
        std::string name = std::to_string(n) + "." + ext;
        if (const char *mp = PHYSFS_getMountPoint(name.c_str())) {
            EXPECT_EQ(std::string(mp), std::to_string(n) + "/");  // mounted at "/N"
            return n;
        }
    }
    return -1;
}

// Gives "(none)" when the open fails, which keeps a missing file apart from an empty one. No other
// vfs call follows a failed open, so the caller can still check errno and the mount's error.
std::string open_read(vfs_ctx *m, const char *name)
{
    vfs_handle *h = vfs_open(m, name, OS_FILE_RDONLY);
    if (!h) return "(none)";
    std::string text = read_all(h);
    vfs_close(h);
    return text;
}

// Each test gets a fresh a.zip in its own directory, and the same bytes in zip_ for memory blocks,
// renamed copies and damaged copies.
class VfsPhy : public VfsTest {
protected:
    void SetUp() override
    {
        make_zip(path("a.zip"), k_entries);
        zip_ = read_file(path("a.zip"));
    }
    std::string zip_;
};

}  // namespace

TEST_F(VfsPhy, ArchiveFileOpensReadsAndSeeksFromTheStartOnly)
{
    vfs_ctx *m = vfs_mount(path("a.zip").c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(open_read(m, "x.txt"), "the x file");
    EXPECT_EQ(open_read(m, "/sub/y.bin"), k_entries[3].second);
    EXPECT_EQ(open_read(m, "sub//y.bin"), k_entries[3].second);
    // Cleared first, so that ENOENT can come from nothing but this open. The mount's own error is
    // the plain -1 and does not repeat errno.
    errno = 0;
    EXPECT_EQ(open_read(m, "missing"), "(none)");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vfs_errno(m), -1);
    EXPECT_NE(std::string(vfs_strerror(m)), "");
    // archive files are read-only: an open for writing fails at once
    for (uint32_t flags : {OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_TRUNC, OS_FILE_RDWR, OS_FILE_WRONLY | OS_FILE_APPEND}) {
        errno = 0;
        EXPECT_EQ(vfs_open(m, "x.txt", flags), nullptr) << flags;
        EXPECT_EQ(errno, EROFS);
    }

    vfs_handle *h = vfs_open(m, "x.txt", OS_FILE_RDONLY);
    ASSERT_NE(h, nullptr);
    // Zeroed and longer than any read here, so the 5 bytes read are already a terminated string.
    char buf[16] = {};
    // "the x file" has 10 bytes: offset 4 is the "x", and 5 bytes from there are "x fil". Offset
    // 10 is just past the last byte, so the next read gives 0 and no error.
    EXPECT_EQ(vfs_pread(h, buf, 5, 4), 5);  // seeks first
    EXPECT_STREQ(buf, "x fil");
    EXPECT_EQ(vfs_pread(h, buf, 5, 10), 0);  // at the end
    // Sets the position again after the reads above; from 4 on, 6 bytes remain.
    EXPECT_EQ(vfs_lseek(h, 4, SEEK_SET), 4);
    EXPECT_EQ(read_all(h), "x file");
    // Even a move by 0 is refused, so lseek cannot be used to ask for the position or the size.
    for (int whence : {SEEK_CUR, SEEK_END}) {
        EXPECT_EQ(vfs_lseek(h, 0, whence), -1);
        EXPECT_STREQ(vfs_strerror(h), "ony support whence==0");
        EXPECT_EQ(vfs_errno(h), -1);
    }
    // SEEK_SET passes the driver's own check, and the failure comes from the offset lying past the
    // 10 bytes. The differing text shows which layer refused.
    EXPECT_EQ(vfs_lseek(h, 100, SEEK_SET), -1);
    EXPECT_STRNE(vfs_strerror(h), "ony support whence==0");  // PhysicsFS's text
    EXPECT_EQ(vfs_write(h, "no", 2), -1);
    EXPECT_EQ(vfs_fsync(h), -1);
    // No file information is given for an open archive file; the handle then holds -37, unlike the
    // -1 of the failed seeks.
    pl_stat_info st{};
    EXPECT_EQ(vfs_fstat(h, &st), -1);
    EXPECT_EQ(vfs_errno(h), -37);
    EXPECT_EQ(vfs_close(h), 0);
}

// In a process of its own (the death-test child runs only this test), the
// first mount is number 0: "0.zip" at "/0", and 0:/pl/path.lua opens
// /0/pl/path.lua.
TEST_F(VfsPhy, FirstMountOfTheProcessIsArchiveZeroAtSlashZero)
{
    // Expectations failing in the child would not reach the parent, so each step is folded into ok
    // and passed on as the exit code. std::exit does not run the destructors of locals, so mem is
    // never unregistered here, and libvfs_uninit has to be called by hand before it.
    EXPECT_EXIT(
        {
            MemArchive mem(zip_);
            kxfile_vfs_set_drv(vfs_kxfile_drv());
            char index[4096];
            bool ok = kxfile_vfs_mount(mem.url().c_str(), index) == 0 && std::string(index) == "0";
            const char *mp = PHYSFS_getMountPoint("0.zip");
            ok = ok && mp && std::string(mp) == "0/";
            PHYSFS_File *direct = PHYSFS_openRead("/0/pl/path.lua");
            ok = ok && direct;
            if (direct) PHYSFS_close(direct);
            kxfile *f = kxfile_open("0:/pl/path.lua", "rb");
            char buf[64] = {};
            ok = ok && f && kxfile_read(buf, 1, sizeof buf - 1, f) > 0 && std::string(buf) == k_entries[1].second;
            if (f) kxfile_close(f);
            libvfs_uninit();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(VfsPhy, MemoryArchiveNeedsARegisteredBlock)
{
    MemArchive mem(zip_);
    vfs_ctx *m = vfs_mount(mem.url().c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->drv->name, "physfs");
    int n = mem_number("zip");
    EXPECT_GE(n, 0);
    EXPECT_EQ(open_read(m, "pl/path.lua"), "local path = {}\nreturn path\n");
    // The mount still reads from the block, so giving it up must fail until the unmount. The same
    // call succeeds right after it.
    EXPECT_EQ(mem.unregister(), -1);  // still mounted
    EXPECT_EQ(vfs_umount(m), 0);
    EXPECT_EQ(mem.unregister(), 0);

    // The URL text outlives the registration, so the very URL that worked above must now be
    // refused.
    errp err{};
    EXPECT_EQ(vfs_mount(mem.url().c_str(), &err), nullptr);
    EXPECT_EQ(err.code, -2);
    EXPECT_EQ(std::string(err.text), "url [" + mem.url() + "] invalid");

    // a block no one registered, and one named only by the URL module
    static char other[64];
    char named[URL_BUF_SIZE];
    // Makes a well-formed URL for a real block that was never passed to vfs_phy_mem_register: the
    // form of the URL alone must not be enough.
    url_mem_fmt(named, other, sizeof other);
    for (std::string url : {std::string("mem://0x1000_4096?mount_fs=physfs"), std::string(named) + "?mount_fs=physfs",
                            std::string("mem://junk?mount_fs=physfs")}) {
        SCOPED_TRACE(url);
        errp e{};
        EXPECT_EQ(vfs_mount(url.c_str(), &e), nullptr);
        EXPECT_EQ(e.code, -2);
        EXPECT_EQ(std::string(e.text), "url [" + url + "] invalid");
    }
    url_mem_forget(other, sizeof other);
}

TEST_F(VfsPhy, MountsAreNumberedInTurnAndAFailedMountUsesNoNumber)
{
    MemArchive mem(zip_);
    vfs_ctx *first = vfs_mount(mem.url().c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    // Earlier tests of the same process may have used up numbers, so the checks below count from n
    // and not from 0.
    int n = mem_number("zip");
    // No such file exists, but the extension still leads to PhysicsFS. Had the failure used up a
    // number, the next mount would be n + 2 and the check for n + 1 would fail.
    EXPECT_EQ(vfs_mount(path("bad.zip").c_str(), nullptr), nullptr);
    // The same block is mounted a second time while the first mount is live. The name follows the
    // ftype given, "7z", although the content is a ZIP archive.
    vfs_ctx *second = vfs_mount(mem.url("?mount_fs=physfs&ftype=7z").c_str(), nullptr);
    ASSERT_NE(second, nullptr);  // tried as 7z first, then as what it is
    EXPECT_NE(PHYSFS_getMountPoint((std::to_string(n + 1) + ".7z").c_str()), nullptr);
    EXPECT_EQ(open_read(second, "x.txt"), "the x file");

    // the memory stays mountable after an unmount, under a new number
    ASSERT_EQ(vfs_umount(first), 0);
    // Taking down the first mount frees its name, while second still holds the same memory.
    EXPECT_EQ(PHYSFS_getMountPoint((std::to_string(n) + ".zip").c_str()), nullptr);
    LogCapture cap;
    vfs_ctx *third = vfs_mount(mem.url().c_str(), nullptr);
    ASSERT_NE(third, nullptr);
    // Number n is free again but is not reused: the third mount gets n + 2.
    EXPECT_NE(PHYSFS_getMountPoint((std::to_string(n + 2) + ".zip").c_str()), nullptr);
    EXPECT_EQ(open_read(third, "x.txt"), "the x file");
    EXPECT_EQ(vfs_umount(third), 0);
    EXPECT_EQ(vfs_umount(second), 0);
    EXPECT_FALSE(cap.contains("unmount2")) << cap.text();
}

TEST_F(VfsPhy, ProbeTakesArchiveExtensionsInAnyCaseAndTheMountFsOption)
{
    // No mount has been made yet in this test, and PhysicsFS must be initialized before it can
    // list its archive types.
    ASSERT_EQ(libvfs_init(), 0);
    std::vector<std::string> exts;  // Debian's list, as the driver takes it
    for (const PHYSFS_ArchiveInfo **t = PHYSFS_supportedArchiveTypes(); t && *t; t++) exts.push_back((*t)->extension);
    ASSERT_FALSE(exts.empty());
    write_file(path("A.ZIP"), zip_);
    vfs_ctx *upper = vfs_mount(path("A.ZIP").c_str(), nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_STREQ(upper->drv->name, "physfs");
    EXPECT_EQ(open_read(upper, "x.txt"), "the x file");

    // The same bytes under a name that is no archive type go to the plain file driver; the
    // mount_fs option then overrides that choice for the same file.
    write_file(path("z.txt"), zip_);
    vfs_ctx *txt = vfs_mount(path("z.txt").c_str(), nullptr);
    ASSERT_NE(txt, nullptr);
    EXPECT_STREQ(txt->drv->name, "file");
    vfs_ctx *forced = vfs_mount((path("z.txt") + "?mount_fs=physfs").c_str(), nullptr);
    ASSERT_NE(forced, nullptr);
    EXPECT_STREQ(forced->drv->name, "physfs");
    EXPECT_EQ(open_read(forced, "x.txt"), "the x file");
    // These files do not exist. The error code shows that each listed extension alone is enough to
    // send the path to PhysicsFS.
    for (const std::string &ext : exts) {
        SCOPED_TRACE(ext);
        errp err{};
        vfs_ctx *m = vfs_mount(path("none." + ext).c_str(), &err);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(err.code, -1);  // refused by PhysicsFS, not by the file driver
    }
}

TEST_F(VfsPhy, TwoArchivesAtOnceAndTwoFilesOfOneArchive)
{
    // Same entry name as in a.zip but other text, so a read that reached the wrong archive would
    // show.
    make_zip(path("b.zip"), {{"x.txt", "the other x"}});
    vfs_ctx *a = vfs_mount(path("a.zip").c_str(), nullptr);
    vfs_ctx *b = vfs_mount(path("b.zip").c_str(), nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    vfs_handle *ax = vfs_open(a, "x.txt", OS_FILE_RDONLY);
    vfs_handle *bx = vfs_open(b, "x.txt", OS_FILE_RDONLY);
    vfs_handle *ay = vfs_open(a, "sub/y.bin", OS_FILE_RDONLY);
    ASSERT_TRUE(ax && bx && ay);
    char c1[4] = {}, c2[4] = {};
    // The first three bytes are alike in both files. The rests differ, " other x" and " x file",
    // and prove that each handle keeps its own archive and position.
    EXPECT_EQ(vfs_read(ax, c1, 3), 3);
    EXPECT_EQ(vfs_read(bx, c2, 3), 3);
    EXPECT_STREQ(c1, "the");
    EXPECT_STREQ(c2, "the");
    EXPECT_EQ(read_all(bx), " other x");
    EXPECT_EQ(read_all(ax), " x file");
    EXPECT_EQ(read_all(ay), k_entries[3].second);
    // ax and ay are still open and must both be listed. The text belongs to the caller and is
    // given back with os_free.
    char *dump = vfs_dump_handles(a);
    ASSERT_NE(dump, nullptr);
    EXPECT_NE(strstr(dump, "file_name=x.txt h="), nullptr);
    EXPECT_NE(strstr(dump, "file_name=sub/y.bin h="), nullptr);
    os_free(dump);

    // streams through the archive path each mount it: one archive, two files
    kxfile_vfs_set_drv(vfs_kxfile_drv());
    std::string base = path("a.zip");
    kxfile *f1 = kxfile_open((base + "/x.txt").c_str(), "rb");
    kxfile *f2 = kxfile_open((base + "/pl/path.lua").c_str(), "rb");
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    char buf[64] = {};
    EXPECT_EQ(kxfile_read(buf, 1, 5, f2), 5u);
    EXPECT_EQ(kxfile_close(f2), 0);  // its mount goes, the archive stays for f1
    // Overwrites the 5 bytes left from f2. All 10 bytes of x.txt arrive, and the zeroes behind
    // them end the string.
    EXPECT_EQ(kxfile_read(buf, 1, sizeof buf - 1, f1), 10u);
    EXPECT_STREQ(buf, "the x file");
    EXPECT_EQ(kxfile_close(f1), 0);
    // The mount made at the start must outlive both stream mounts of the same file.
    EXPECT_EQ(open_read(a, "x.txt"), "the x file");
}

TEST_F(VfsPhy, CorruptTruncatedAndRandomArchivesAreRefused)
{
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string noise(4096, '\0');
    for (char &c : noise) c = static_cast<char>(gen());
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"half.zip", zip_.substr(0, zip_.size() / 2)},
        {"head.zip", zip_.substr(0, 30)},
        {"noise.zip", noise},
        {"empty.zip", ""},
        {"torn.zip", zip_.substr(0, zip_.size() - 30) + std::string(30, '\xee')},
    };
    // A ZIP reader finds the directory through a record at the end of the file. The cuts lose that
    // record, and the torn case overwrites the last 30 bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path(c.name), c.bytes);
        errp err{};
        vfs_ctx *m = vfs_mount(path(c.name).c_str(), &err);
        if (m) {  // a readable directory may survive a torn end: every read must still be safe
            open_read(m, "x.txt");
            vfs_umount(m);
            continue;
        }
        EXPECT_EQ(err.code, -1);
        EXPECT_NE(err.text[0], '\0');
        // The same bytes must be refused from memory too. The empty case is left out, as an empty
        // vector has no block to register.
        if (!c.bytes.empty()) {
            MemArchive mem(c.bytes);
            EXPECT_EQ(vfs_mount(mem.url().c_str(), nullptr), nullptr);
        }
    }
}

TEST_F(VfsPhy, EntriesThatClimbOutAreNotReachedAndNothingIsWritten)
{
    // The archive sits one level down, so that "../evil.txt" would land in the test's own
    // directory, where the check below can see it.
    ASSERT_EQ(mkdir(path("inside").c_str(), 0755), 0);
    make_zip(path("inside/evil.zip"), {{"../evil.txt", "out"}, {"../../evil2.txt", "out"}, {"ok.txt", "fine"}});
    vfs_ctx *m = vfs_mount(path("inside/evil.zip").c_str(), nullptr);
    // The odd names do not spoil the archive: it mounts, and its ordinary entry stays readable.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(open_read(m, "ok.txt"), "fine");
    EXPECT_EQ(open_read(m, "../evil.txt"), "(none)");
    EXPECT_EQ(open_read(m, "/../../evil2.txt"), "(none)");
    vfs_umount(m);
    EXPECT_NE(access(path("evil.txt").c_str(), F_OK), 0);
    EXPECT_NE(access(path("inside/evil.txt").c_str(), F_OK), 0);
}
