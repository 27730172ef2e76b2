// The core over real drivers: a directory of the test's own mounted with
// "file", ZIP archives made by the test mounted with "physfs", and the
// stream layer reaching both through its volume driver.
#include "libvfs/libvfs.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "libpal/comm/posix/verror.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/string/url.h"
#include "libpal/vfile/kxopen.h"
#include "libvfs/vfs_io.h"
#include "libvfs/vfs_path.h"
#include "libvfs/vfs_phy.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "vfs_test_util.h"

namespace {

// Creates the file when absent and empties it when present, so writes start from length 0. Handles
// opened with it cannot read, which is why results are checked through read_file on the real path.
constexpr uint32_t k_write = OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_TRUNC;

class LibVfs : public VfsTest {};

}  // namespace

TEST_F(LibVfs, DirectoryMountOpensWritesReadsAndSeeks)
{
    vfs_ctx *m = vfs_mount(dir_.path().c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->drv->name, "file");
    // A leading slash means the mount's root, not the system's: "/a.txt" lands in the test
    // directory, and the later open of "a.txt" finds the same file.
    vfs_handle *w = vfs_open(m, "/a.txt", k_write);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(vfs_write(w, "hello", 5), 5);
    EXPECT_EQ(vfs_fsync(w), 0);
    EXPECT_EQ(vfs_close(w), 0);
    EXPECT_EQ(read_file(path("a.txt")), "hello");

    vfs_handle *r = vfs_open(m, "a.txt", OS_FILE_RDONLY);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(read_all(r), "hello");
    // read_all leaves the position at the end, so each further read has to seek first. From offset
    // 1, "hello" gives "ello".
    EXPECT_EQ(vfs_lseek(r, 1, SEEK_SET), 1);
    EXPECT_EQ(read_all(r), "ello");
    // The result is the new absolute position: length 5 minus 2 is 3, leaving "lo".
    EXPECT_EQ(vfs_lseek(r, -2, SEEK_END), 3);
    EXPECT_EQ(read_all(r), "lo");
    EXPECT_EQ(vfs_close(r), 0);
    EXPECT_EQ(vfs_umount(m), 0);
}

TEST_F(LibVfs, CacheSizesComeFromTheQueryAndBadSizeTextsAreRefused)
{
    struct Case {
        const char *query;
        // Only rsize is tested for refusal, so a row with a bad wcache_size must carry -1 in rsize
        // as well.
        int64_t rsize, wsize;  // -1: the mount is refused
        // Compared only for refused mounts. The text quotes the offending value in brackets.
        const char *text;
    } cases[] = {
        {"", 2097152, 2097152, nullptr},
        {"?rcache_size=0&wcache_size=64k", 0, 65536, nullptr},
        {"?rcache_size=2M&wcache_size=0k", 2097152, 0, nullptr},
        {"?rcache_size=abc", -1, -1, "rcache_size [abc] invalid"},
        {"?wcache_size=8g", -1, -1, "wcache_size [8g] invalid"},
        {"?wcache_size=-5", -1, -1, "wcache_size [-5] invalid"},
    };
    // Suffixes multiply by 1024: 64k is 65536, and 2M is 2 * 1024 * 1024 = 2097152, which is also
    // what an empty query gives. Zero is a valid size, with or without a suffix, while letters
    // alone, a "g" suffix and a negative number are refused.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // Zeroed for each row so that a code or text from the row before cannot satisfy the
        // checks.
        errp err{};
        vfs_ctx *m = vfs_mount((dir_.path() + c.query).c_str(), &err);
        if (c.rsize < 0) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(err.code, -2);
            EXPECT_STREQ(err.text, c.text);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->rcache_size, c.rsize);
        EXPECT_EQ(m->wcache_size, c.wsize);
        vfs_umount(m);
    }
}

TEST_F(LibVfs, ArchiveNamesGoToPhysfsAndEverythingElseToFile)
{
    make_zip(path("a.zip"), {{"x.txt", "in the zip"}});
    write_file(path("plain.txt"), "text");
    vfs_ctx *zip = vfs_mount(path("a.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    EXPECT_STREQ(zip->drv->name, "physfs");
    // The root given to "file" need not be a directory: a plain file mounts too.
    vfs_ctx *txt = vfs_mount(path("plain.txt").c_str(), nullptr);
    ASSERT_NE(txt, nullptr);
    EXPECT_STREQ(txt->drv->name, "file");

    // A missing archive still fails inside PhysicsFS instead of falling back to "file". Its code
    // is -1, where a bad cache size gives -2.
    errp err{};
    EXPECT_EQ(vfs_mount(path("missing.zip").c_str(), &err), nullptr);
    EXPECT_EQ(err.code, -1);
    EXPECT_NE(err.text[0], '\0');  // PhysicsFS's own text
    EXPECT_EQ(vfs_mount(nullptr, &err), nullptr);
}

TEST_F(LibVfs, StaleAndForeignPointersAreRefusedByEveryCall)
{
    vfs_ctx *m = vfs_mount(dir_.path().c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    write_file(path("f"), "data");
    vfs_handle *f = vfs_open(m, "f", OS_FILE_RDONLY);
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(d, nullptr);

    // wrong kinds
    char buf[8];
    // The casts hide the real kind from the compiler, so the library has to find it out at run
    // time: a mount or a directory is no file, and a file is neither a mount nor a directory.
    EXPECT_EQ(vfs_read(reinterpret_cast<vfs_handle *>(m), buf, 1), -1);
    EXPECT_EQ(vfs_read(d, buf, 1), -1);
    EXPECT_EQ(vfs_umount(reinterpret_cast<vfs_ctx *>(f)), -1);
    EXPECT_EQ(vfs_closedir(f), -1);
    // This call takes all three kinds. A file or directory gives the mount it belongs to, and a
    // mount gives itself.
    EXPECT_EQ(vfs_handle_mount(f), m);
    EXPECT_EQ(vfs_handle_mount(d), m);
    EXPECT_EQ(vfs_handle_mount(m), m);

    // a record that looks right but was never made here
    vfs_handle fake{};
    fake.magic = VFS_MAGIC;
    fake.type = VFS_TYPE_FILE;
    fake.mount = m;
    EXPECT_EQ(vfs_read(&fake, buf, 1), -1);
    EXPECT_EQ(vfs_close(&fake), -1);
    // With no valid mount to take an error from, the call answers a fixed -1 and a fixed text.
    EXPECT_EQ(vfs_errno(&fake), -1);
    EXPECT_STREQ(vfs_strerror(&fake), "invalid handle error");
    EXPECT_EQ(vfs_errno(nullptr), -1);

    // freed records: only the live set is asked
    ASSERT_EQ(vfs_close(f), 0);
    EXPECT_EQ(vfs_read(f, buf, 1), -1);
    EXPECT_EQ(vfs_close(f), -1);
    EXPECT_EQ(vfs_pread(f, buf, 1, 0), -1);
    EXPECT_EQ(vfs_umount(m), 0);
    EXPECT_EQ(vfs_readdir(d), nullptr);  // freed by the unmount
    EXPECT_EQ(vfs_umount(m), -1);
    EXPECT_EQ(vfs_errno(m), -1);
    EXPECT_EQ(vfs_handle_mount(m), nullptr);
    EXPECT_STREQ(vfs_strerror(m), "invalid handle error");
    EXPECT_EQ(vfs_dump_handles(m), nullptr);
    errp out{};
    // 5 is a marker: for a dead mount vfs_get_error must leave the caller's record as it was.
    out.code = 5;
    vfs_get_error(m, &out);
    EXPECT_EQ(out.code, 5);
}

TEST_F(LibVfs, UnmountWritesGatheredBytesOutAndClosesEverything)
{
    vfs_ctx *m = vfs_mount(dir_.path().c_str(), nullptr);
    vfs_handle *w = vfs_open(m, "out", k_write);
    ASSERT_NE(w, nullptr);
    // Ten bytes are far below the default write cache of 2097152, so the call reports success
    // while the file is still empty.
    EXPECT_EQ(vfs_pwrite(w, "0123456789", 10, 0), 10);
    EXPECT_EQ(read_file(path("out")), "");  // still gathered
    // Neither this directory nor the second handle on "out" is kept, so only the unmount can close
    // them.
    ASSERT_NE(vfs_opendir(m, "/"), nullptr);
    ASSERT_NE(vfs_open(m, "out", OS_FILE_RDONLY), nullptr);
    EXPECT_EQ(vfs_umount(m), 0);
    EXPECT_EQ(read_file(path("out")), "0123456789");
    // The handle went with its mount, so even a read of zero bytes is refused.
    EXPECT_EQ(vfs_read(w, nullptr, 0), -1);
}

// Under a file-size limit of 4 bytes the gathered run cannot be written out.
TEST_F(LibVfs, WriteBehindThatCannotWriteOutFailsCloseAndIsLoggedAtUnmount)
{
    std::string dir = dir_.path();
    // The limit and the signal setting apply to a whole process, so they are changed in a child
    // and cannot disturb other tests. Results come back through its standard output.
    ChildResult r = run_in_child([&] {
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write fails with an error that the library can report.
        signal(SIGXFSZ, SIG_IGN);
        vfs_ctx *m = vfs_mount(dir.c_str(), nullptr);
        vfs_handle *w = vfs_open(m, "big", k_write);
        rlimit lim = {4, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        // Still returns 10, because the bytes are only gathered and the limit is not met until
        // they are written out.
        ssize_t put = vfs_pwrite(w, "0123456789", 10, 0);
        int close1 = vfs_close(w);
        // A failed close keeps the handle open, so the dump still has a line for it and the handle
        // can be used again below.
        char *open = vfs_dump_handles(m);
        // Offset 50 does not continue the run that ends at 10. The run has to go out first, that
        // fails again, and so the new byte is refused.
        int again = vfs_pwrite(w, "x", 1, 50);  // would have to write the run out first
        LogCapture cap;
        // The unmount returns 0 even though data is lost; the log line is the only sign of it.
        int um = vfs_umount(m);
        printf("%zd %d %d %d %d %d\n", put, close1, open != nullptr, again, um,
               cap.contains("umount: [big] write-behind data lost"));
        // The dump is a heap string owned by the caller. When nothing is open it is null.
        os_free(open);
        return 0;
    });
    EXPECT_EQ(r.out, "10 -1 1 -1 0 1\n") << r.err;
    // The system wrote as much as the limit allowed, so the first 4 of the 10 bytes reached the
    // disk.
    EXPECT_EQ(read_file(path("big")), "0123");
}

TEST_F(LibVfs, DumpListsOpenFilesThenDirectories)
{
    vfs_ctx *m = vfs_mount(dir_.path().c_str(), nullptr);
    EXPECT_EQ(vfs_dump_handles(m), nullptr);
    write_file(path("a"), "");
    write_file(path("b"), "");
    vfs_handle *a = vfs_open(m, "a", OS_FILE_RDONLY);
    vfs_handle *d = vfs_opendir(m, "/");
    // Opened after the directory, to show that the dump groups by kind: both files come first, in
    // the order of opening, and then the directory.
    vfs_handle *b = vfs_open(m, "b", OS_FILE_RDONLY);
    char *text = vfs_dump_handles(m);
    ASSERT_NE(text, nullptr);
    char want[256];
    snprintf(want, sizeof want, "file_name=a h=%lx\nfile_name=b h=%lx\ndir_name=/ h=%lx\n", (unsigned long)a,
             (unsigned long)b, (unsigned long)d);
    EXPECT_STREQ(text, want);
    os_free(text);
}

TEST_F(LibVfs, DriverErrorsStayInTheMountUntilTheNextFailure)
{
    vfs_ctx *m = vfs_mount(dir_.path().c_str(), nullptr);
    EXPECT_EQ(vfs_open(m, "missing", OS_FILE_RDONLY), nullptr);
    // vfs_errno gives libpal's own form of the code, while vfs_errno_posix turns it back into the
    // plain errno value.
    EXPECT_EQ(vfs_errno(m), os_verr_get(ENOENT));
    EXPECT_EQ(vfs_errno_posix(m), ENOENT);
    EXPECT_STREQ(vfs_strerror(m), strerror(ENOENT));
    write_file(path("here"), "1");
    vfs_handle *h = vfs_open(m, "here", OS_FILE_RDONLY);
    ASSERT_NE(h, nullptr);
    // Asking through a file handle reads the error of its mount, so an old failure shows up on a
    // handle that opened well. Check the return value of a call before looking at its error.
    EXPECT_EQ(vfs_errno(h), os_verr_get(ENOENT));  // a success clears nothing
    errp copy{};
    vfs_get_error(h, &copy);
    EXPECT_EQ(copy.code, os_verr_get(ENOENT));
    EXPECT_STREQ(copy.text, strerror(ENOENT));
}

TEST_F(LibVfs, EmptySlotsFailAndStatfsLogsItsCheck)
{
    make_zip(path("a.zip"), {{"x", "1"}});
    vfs_ctx *zip = vfs_mount(path("a.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    LogCapture cap;
    // The null record does no harm, because the check on the driver's slot fails before the record
    // is used.
    EXPECT_EQ(vfs_statfs(zip, nullptr), -1);
    EXPECT_TRUE(cap.contains("expr[ctx->drv->statfs!=NULL]: assert failed")) << cap.text();
    EXPECT_EQ(vfs_wopen(zip, "x", OS_ACCESS_READ, 0, nullptr, OS_OPEN_EXISTING, 0, nullptr), nullptr);
    EXPECT_EQ(vfs_open2(zip, "x", OS_O_RDONLY, 0), nullptr);
    // The plain open works on an archive, so x is a live handle and the failures below come from
    // the driver, not from the handle check.
    vfs_handle *x = vfs_open(zip, "x", OS_FILE_RDONLY);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(vfs_fsync(x), -1);
    EXPECT_EQ(vfs_ftruncate(x, 0), -1);
    EXPECT_EQ(vfs_flock_all(x, 1), -1);
    // Starts at 5 so that the 0 written by vfs_query can be told from an untouched variable.
    int out = 5;
    EXPECT_EQ(vfs_query(zip, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(vfs_set_mnt_dir(zip, "/mnt"), 0);
    // The length leaves out the terminator: "/mnt" counts 4. Setting it works for an archive too.
    EXPECT_EQ(zip->mnt_dir_len, 4u);
    EXPECT_EQ(vfs_set_mnt_dir(nullptr, "/mnt"), -1);
}

TEST_F(LibVfs, InitTwiceIsDoneOnceAndUninitTakesEveryMountDown)
{
    EXPECT_EQ(libvfs_init(), 0);
    EXPECT_EQ(libvfs_init(), 0);
    vfs_ctx *m = vfs_mount(dir_.path().c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    // One call undoes both inits, so they are not counted. It also takes down the mount that was
    // left open.
    EXPECT_EQ(libvfs_uninit(), 0);
    EXPECT_EQ(vfs_umount(m), -1);  // already gone
    EXPECT_EQ(libvfs_uninit(), 0);
    vfs_ctx *again = vfs_mount(dir_.path().c_str(), nullptr);  // starts the library again
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(vfs_umount(again), 0);
}

TEST_F(LibVfs, StreamsReachMountedVolumesThroughTheVolumeDriver)
{
    // The driver is installed before the first kxfile_vfs_mount, since the volumes below are
    // reached through it.
    kxfile_vfs_set_drv(vfs_kxfile_drv());
    write_file(path("d.txt"), "from the directory");
    make_zip(path("s.zip"), {{"pl/path.lua", "return 1\n"}, {"two.txt", "second"}});
    // Registering and unregistering name the block by the same address and size, so the vector
    // must not be resized or reallocated in between.
    std::vector<char> zip;
    {
        std::string bytes = read_file(path("s.zip"));
        zip.assign(bytes.begin(), bytes.end());
    }
    char url[URL_BUF_SIZE];
    ASSERT_EQ(vfs_phy_mem_register(zip.data(), zip.size(), url), 0);
    char out[4096];
    // Out receives the volume's number as text. The numbers count up from 0 and become the prefix
    // of stream names, as in "0:/d.txt".
    ASSERT_EQ(kxfile_vfs_mount(dir_.path().c_str(), out), 0);
    EXPECT_STREQ(out, "0");
    // The query names the driver and the archive type outright instead of leaving them to the file
    // name.
    ASSERT_EQ(kxfile_vfs_mount((std::string(url) + "?mount_fs=physfs&ftype=zip").c_str(), out), 0);
    EXPECT_STREQ(out, "1");

    // Gives "(none)" when the open fails, which keeps a missing file apart from an empty one.
    auto slurp = [](const char *name) {
        kxfile *f = kxfile_open(name, "rb");
        if (!f) return std::string("(none)");
        std::string text;
        char buf[256];
        size_t n;
        while ((n = kxfile_read(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        kxfile_close(f);
        return text;
    };
    EXPECT_EQ(slurp("0:/d.txt"), "from the directory");
    EXPECT_EQ(slurp("1:/pl/path.lua"), "return 1\n");
    EXPECT_EQ(slurp("1:/two.txt"), "second");
    EXPECT_EQ(slurp("1:/none"), "(none)");
    EXPECT_EQ(slurp((path("s.zip") + "/two.txt").c_str()), "second");  // mounted for the one stream

    kxfile *w = kxfile_open("0:/new.txt", "wb");
    ASSERT_NE(w, nullptr);
    kxfile_printf(w, "%s", "written through the volume");
    // The file is read only after the close, because until then the bytes may sit in a buffer.
    EXPECT_EQ(kxfile_close(w), 0);
    EXPECT_EQ(read_file(path("new.txt")), "written through the volume");

    // Volumes go away with the library, so the same name no longer opens. The memory block is
    // unregistered only after the mount that reads it is gone.
    libvfs_uninit();
    EXPECT_EQ(slurp("0:/d.txt"), "(none)");
    EXPECT_EQ(vfs_phy_mem_unregister(zip.data(), zip.size()), 0);
}

TEST_F(LibVfs, FillSetsTheHandleSlotsAndTheContext)
{
    // Zeroed first, so the null checks on mount and umount prove that the fill leaves those two
    // slots alone.
    kxfile_drv ops{};
    int ctx = 0;
    vfs_kxfile_drv_fill(&ctx, &ops);
    const kxfile_drv *full = vfs_kxfile_drv();
    EXPECT_EQ(ops.open, full->open);
    EXPECT_EQ(ops.close, full->close);
    EXPECT_EQ(ops.seek, full->seek);
    EXPECT_EQ(ops.read, full->read);
    EXPECT_EQ(ops.write, full->write);
    EXPECT_EQ(ops.sync, full->sync);
    EXPECT_EQ(ops.context, &ctx);
    EXPECT_EQ(ops.mount, nullptr);
    EXPECT_EQ(ops.umount, nullptr);
}
