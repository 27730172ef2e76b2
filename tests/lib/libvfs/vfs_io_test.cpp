// The caches are observed through the file behind them: bytes changed on
// disk behind a handle's back show whether a read came from the read-ahead
// buffer, and the file's length shows when gathered bytes were written.
#include "libvfs/vfs_io.h"
#include "libvfs/vfs_path.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "libpal/os/os_file.h"
#include "libpal/os/os_file2.h"
#include "support/child_run.h"
#include "vfs_test_util.h"

namespace {

constexpr uint32_t k_write = OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_TRUNC;

// Letters repeat every 26 bytes: with base 'a', offsets 0 and 26 both hold 'a'. A shift by less
// than 26 therefore shows up in a comparison.
std::string pattern(size_t n, char base = 'a')
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(base + i % 26);
    return s;
}

// Overwrites bytes of a file in place, behind the handles' back.
void poke(const std::string &file, off_t off, const std::string &bytes)
{
    // Opened without truncation, so the bytes outside the range stay. A write that starts at the
    // file's end makes it longer.
    int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

class VfsIo : public VfsTest {
protected:
    // The query is appended to the directory's path as it stands, so it must bring its own "?". A
    // failed mount is reported but still returned as null, because ASSERT cannot be used in a
    // function that returns a value.
    vfs_ctx *mount(const std::string &query = "")
    {
        vfs_ctx *m = vfs_mount((dir_.path() + query).c_str(), nullptr);
        EXPECT_NE(m, nullptr);
        return m;
    }
    // Returns "(fail)" for an error and an empty string for nothing read, so the two cannot be
    // mixed up. A short read gives a shorter string.
    std::string pread_text(vfs_handle *h, size_t len, int64_t off)
    {
        std::string buf(len, '\0');
        ssize_t n = vfs_pread(h, buf.data(), len, off);
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return n < 0 ? "(fail)" : buf;
    }
};

}  // namespace

TEST_F(VfsIo, ConsecutiveReadsComeFromOneReadAheadUnlessTheCacheIsOff)
{
    std::string data = pattern(300);
    for (const char *query : {"", "?rcache_size=0"}) {
        SCOPED_TRACE(query);
        // Written anew in each round, since the poke of the round before changed it.
        write_file(path("f"), data);
        vfs_ctx *m = mount(query);
        vfs_handle *h = vfs_open(m, "f", OS_FILE_RDONLY);
        EXPECT_EQ(pread_text(h, 100, 0), data.substr(0, 100));
        // Replaces exactly the range the next read asks for. With the cache on, the first read has
        // already taken in the whole 300 bytes, so the old letters come back; with it off, the '#'
        // bytes do.
        poke(path("f"), 100, std::string(100, '#'));
        bool cached = query[0] == '\0';
        EXPECT_EQ(pread_text(h, 100, 100), cached ? data.substr(100, 100) : std::string(100, '#'));
        vfs_umount(m);
    }
}

TEST_F(VfsIo, ReadsAsLargeAsTheCacheGoStraightToTheFile)
{
    // 4 MiB is twice the default read cache of 2 MiB, so the 3 MiB read below is larger than the
    // cache and still fits in the file.
    std::string data = pattern(4 << 20);
    write_file(path("big"), data);
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "big", OS_FILE_RDONLY);
    // A small read first, so that the buffer holds the bytes about to be changed.
    EXPECT_EQ(pread_text(h, 10, 0), data.substr(0, 10));
    poke(path("big"), 10, "####");
    std::string big = pread_text(h, 3 << 20, 10);
    // Bytes 10 to 13 were in the buffer with their old letters. Seeing "####" proves that the
    // large read did not start from it.
    EXPECT_EQ(big.substr(0, 4), "####");
    EXPECT_EQ(big.size(), size_t(3 << 20));
}

TEST_F(VfsIo, ReadsAtOrPastTheSizeTheCacheWasMadeWithGiveNothing)
{
    write_file(path("f"), pattern(300));
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "f", OS_FILE_RDONLY);
    // This read makes the cache, which then keeps the size of 300 seen at that moment.
    EXPECT_EQ(pread_text(h, 10, 0).size(), 10u);
    // The file is now 600 bytes long, but reads through the cache still end at 300.
    poke(path("f"), 300, pattern(300));  // the file grows
    EXPECT_EQ(pread_text(h, 10, 300), "");
    EXPECT_EQ(pread_text(h, 10, 400), "");
    // Ten bytes are asked for at 295 and only five come back, cut at the remembered size.
    EXPECT_EQ(pread_text(h, 10, 295), pattern(300).substr(295));
    EXPECT_EQ(pread_text(h, 10, -1).size(), 10u);  // at the position, past the cache
}

TEST_F(VfsIo, ContiguousWritesAreGatheredAndAGapWritesThemFirst)
{
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "out", k_write);
    // Each write starts where the last one ended, at 0, 10 and 20, so all three join one run of 30
    // bytes.
    for (int i = 0; i < 3; i++) EXPECT_EQ(vfs_pwrite(h, pattern(10, 'A' + i).data(), 10, i * 10), 10);
    EXPECT_EQ(read_file(path("out")).size(), 0u);
    // The run ends at 30 and this write starts at 100, so the run is written out. The five new
    // bytes begin a run of their own, which is why the file holds 30 bytes until the close.
    EXPECT_EQ(vfs_pwrite(h, "tail!", 5, 100), 5);
    std::string gathered = pattern(10, 'A') + pattern(10, 'B') + pattern(10, 'C');
    EXPECT_EQ(read_file(path("out")), gathered);
    EXPECT_EQ(vfs_close(h), 0);
    // The gap from 30 to 100 reads as 70 zero bytes, for a length of 105 in all.
    std::string want = gathered + std::string(70, '\0') + "tail!";
    EXPECT_EQ(read_file(path("out")), want);
}

TEST_F(VfsIo, CallsThatNeedTheFileWriteGatheredBytesFirst)
{
    struct Case {
        const char *name;
        // Each row returns 0 on success. Sizes are chosen to keep the 8 gathered bytes whole:
        // ftruncate cuts to exactly 8, and the size row is right only if the run was written
        // before the file was asked.
        int (*call)(vfs_handle *h);
    } cases[] = {
        {"lseek", [](vfs_handle *h) { return static_cast<int>(vfs_lseek(h, 0, SEEK_SET)); }},
        {"fsync", vfs_fsync},
        {"ftruncate", [](vfs_handle *h) { return vfs_ftruncate(h, 8); }},
        {"fstat", [](vfs_handle *h) { return vfs_fsize(h) == 8 ? 0 : -1; }},
        {"futime", [](vfs_handle *h) { return vfs_futime(h, nullptr); }},
        {"pread",
         [](vfs_handle *h) {
             // The result is dropped because the read itself may fail; only the write-out before
             // it matters here.
             vfs_pread(h, nullptr, 0, 0);  // the file is open for writing only
             return 0;
         }},
        {"write", [](vfs_handle *h) { return static_cast<int>(vfs_write(h, "", 0)); }},
    };
    vfs_ctx *m = mount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opening with k_write empties the file again, so each round starts without the bytes of
        // the one before.
        vfs_handle *h = vfs_open(m, "out", k_write);
        ASSERT_EQ(vfs_pwrite(h, "12345678", 8, 0), 8);
        EXPECT_EQ(read_file(path("out")), "");
        EXPECT_EQ(c.call(h), 0);
        EXPECT_EQ(read_file(path("out")), "12345678");
        vfs_close(h);
    }
}

TEST_F(VfsIo, AReadAfterAWriteOnTheSameHandleSeesTheNewBytes)
{
    write_file(path("rw"), pattern(100));
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "rw", OS_FILE_RDWR);
    EXPECT_EQ(pread_text(h, 10, 0), pattern(10));
    // The read above has put the old bytes in the read cache. The next read has to bring in the
    // gathered write and must not answer from that stale copy: "cde" becomes "XYZ".
    EXPECT_EQ(vfs_pwrite(h, "XYZ", 3, 2), 3);
    EXPECT_EQ(pread_text(h, 10, 0), "abXYZfghij");
    // Positional reads and writes do not set the place for vfs_write, so the seek does. The two
    // bytes at 5 and 6 replace "fg".
    EXPECT_EQ(vfs_lseek(h, 5, SEEK_SET), 5);
    EXPECT_EQ(vfs_write(h, "!!", 2), 2);
    EXPECT_EQ(pread_text(h, 10, 0), "abXYZ!!hij");
}

// The soft limit stops the first write-out; raised again, the next flush
// writes what stayed gathered.
TEST_F(VfsIo, FailedWriteOutIsReportedAndTriedAgain)
{
    std::string dir = dir_.path();
    ChildResult r = run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        vfs_ctx *m = vfs_mount(dir.c_str(), nullptr);
        vfs_handle *h = vfs_open(m, "f", k_write);
        // Only the soft limit is lowered. The hard limit stays unlimited, so the child may raise
        // the soft one again without special rights.
        rlimit lim = {3, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        ssize_t put = vfs_pwrite(h, "abcdefgh", 8, 0);
        int sync1 = vfs_fsync(h);
        // The failed close must leave the handle alive with its run intact, as the sync and close
        // below use it again.
        int close1 = vfs_close(h);
        lim.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &lim);
        int sync2 = vfs_fsync(h);
        int close2 = vfs_close(h);
        printf("%zd %d %d %d %d\n", put, sync1, close1, sync2, close2);
        return 0;
    });
    EXPECT_EQ(r.out, "8 -1 -1 0 0\n") << r.err;
    // The first attempt may already have put some bytes on disk. The retry must place the run at
    // its own offset, so nothing is doubled or missing.
    EXPECT_EQ(read_file(path("f")), "abcdefgh");
}

TEST_F(VfsIo, TimesOfZeroSecondsKeepTheFilesValueAndNoneMeansNow)
{
    write_file(path("t"), "x");
    // Fixed old values, access 1000 and modification 2000, make it plain which of the two a call
    // changed.
    timespec old[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("t").c_str(), old, 0), 0);
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "t", OS_FILE_RDWR);
    // Only the access time is set. The modification time stays at zero seconds, which means keep,
    // so 2000 must survive.
    os_file_times t{};
    t.t[0].sec = 5000;
    EXPECT_EQ(vfs_futime(h, &t), 0);
    struct stat st;
    stat(path("t").c_str(), &st);
    EXPECT_EQ(st.st_atime, 5000);
    EXPECT_EQ(st.st_mtime, 2000);
    time_t before = time(nullptr);
    EXPECT_EQ(vfs_futime(h, nullptr), 0);
    stat(path("t").c_str(), &st);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_GE(st.st_atime, before);
}

TEST_F(VfsIo, TimesSetAfterGatheredWritesStay)
{
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "t", k_write);
    vfs_pwrite(h, "data", 4, 0);
    os_file_times t{};
    t.t[0].sec = 3000;
    t.t[1].sec = 4000;
    t.t[2].sec = 4000;
    // The four gathered bytes have to be written before the times are set. Written later, at the
    // close, they would move the modification time from 4000 to now.
    EXPECT_EQ(vfs_futime(h, &t), 0);
    EXPECT_EQ(vfs_close(h), 0);
    struct stat st;
    stat(path("t").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 4000);
    EXPECT_EQ(read_file(path("t")), "data");
}

TEST_F(VfsIo, LocksAndFileCommandsReachTheFile)
{
    write_file(path("f"), "abc");
    vfs_ctx *m = mount();
    vfs_handle *h = vfs_open(m, "f", OS_FILE_RDWR);
    EXPECT_EQ(vfs_flock_all(h, OS_FILE_LOCK_EXCL | OS_FILE_LOCK_NOWAIT), 0);
    EXPECT_EQ(vfs_funlock(h, 0, 0, -1), 0);
    EXPECT_EQ(vfs_flock(h, OS_FILE_LOCK_SHARED, 0, 2), 0);
    EXPECT_EQ(vfs_fchmod(h, 0600), 0);
    struct stat st;
    stat(path("f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Handing the file to its present owner needs no special rights, so the call is tested without
    // being root.
    EXPECT_EQ(vfs_fchown(h, static_cast<int>(getuid()), static_cast<int>(getgid())), 0);
    pl_stat_info info{};
    EXPECT_EQ(vfs_fstat(h, &info), 0);
    EXPECT_EQ(info.size, 3u);
    // This only marks the file. It keeps its name until the handle is closed.
    EXPECT_EQ(vfs_fset_delete(h, 1), 0);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_NE(access(path("f").c_str(), F_OK), 0);  // deleted at close
}

TEST_F(VfsIo, EveryCallRefusesAnythingButALiveFile)
{
    vfs_ctx *m = mount();
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    // A mount and a directory are live records of the wrong kind, and null is no record at all.
    // All three must get the same answer.
    for (void *bad : {static_cast<void *>(m), static_cast<void *>(d), static_cast<void *>(nullptr)}) {
        auto *h = static_cast<vfs_handle *>(bad);
        // Left unfilled on purpose: the calls must refuse the handle before they touch the buffer.
        char b[4];
        EXPECT_EQ(vfs_pread(h, b, 1, 0), -1);
        EXPECT_EQ(vfs_pwrite(h, b, 1, 0), -1);
        EXPECT_EQ(vfs_ftruncate(h, 0), -1);
        EXPECT_EQ(vfs_fsize(h), -1);
        EXPECT_EQ(vfs_futime(h, nullptr), -1);
        EXPECT_EQ(vfs_flock_all(h, 1), -1);
        EXPECT_EQ(vfs_fchmod(h, 0600), -1);
        EXPECT_EQ(vfs_fioctl(h, 100, b, 4), -1);
    }
}
