/*
 * Checks the process-wide part of the stream layer: the three standard streams and the volumes
 * reached through an installed driver. The volume driver is a fake that notes its calls in g_fake,
 * which shows how a URL was split into archive and inner path. Standard input and output are
 * redirected by replacing the read and write procedures of the standard objects. The fixture
 * starts the layers once for the suite and after each test restores those procedures and unmounts
 * the volumes, but the installed volume driver stays.
 */
#include "libpal/vfile/kxfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libpal/comm/verrmsg.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/drv_file.h"
#include "libpal/vfile/kxopen.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A volume driver of the test's own: a volume is a set of file names, a
// file's content is "<volume url>:<path>". URLs holding "bad" do not mount.
struct FakeVolume {
    std::string url;
    std::set<std::string> files;
};

struct FakeFile {
    std::string text;
    size_t pos;
};

// Calls are noted in order, with refused mounts and failed opens included, so a test can also see
// what was tried.
struct FakeLog {
    std::vector<std::string> mounts, opens, umounts;
    void clear() { mounts.clear(), opens.clear(), umounts.clear(); }
} g_fake;

void *fake_mount(const char *url, errp *err)
{
    g_fake.mounts.push_back(url);
    if (strstr(url, "bad")) {
        // This text has to reach the log through the error argument, as the mount failure test
        // expects.
        ERRP_SET(err, -2, "no such archive");
        return nullptr;
    }
    // Names are matched exactly. Some begin with a slash and some do not, so an open succeeds only
    // if the separator was kept or removed as the kind of path requires.
    return new FakeVolume{url, {"/base/log.lua", "x/y.txt", "in.txt", "/x"}};
}

int fake_umount(void *vol)
{
    auto *v = static_cast<FakeVolume *>(vol);
    g_fake.umounts.push_back(v->url);
    delete v;
    return 0;
}

intptr_t fake_open(void *vol, const char *path, uint64_t)
{
    g_fake.opens.push_back(path);
    auto *v = static_cast<FakeVolume *>(vol);
    // 0 is the failure value for handles; a real one is the address of a heap object that
    // fake_close deletes.
    if (!v || !v->files.count(path)) return 0;
    return reinterpret_cast<intptr_t>(new FakeFile{v->url + ":" + path, 0});
}

int fake_close(intptr_t h)
{
    delete reinterpret_cast<FakeFile *>(h);
    return 0;
}

ssize_t fake_read(intptr_t h, void *buf, size_t len)
{
    auto *f = reinterpret_cast<FakeFile *>(h);
    // At the end of the text n is 0, which the stream takes as end of file.
    size_t n = std::min(len, f->text.size() - f->pos);
    memcpy(buf, f->text.data() + f->pos, n);
    f->pos += n;
    return ssize_t(n);
}

int64_t fake_seek(intptr_t h, int64_t off, int whence)
{
    auto *f = reinterpret_cast<FakeFile *>(h);
    int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(f->pos) : int64_t(f->text.size());
    // A position before the start is refused and the old one kept.
    if (base + off < 0) return -1;
    f->pos = size_t(base + off);
    return int64_t(f->pos);
}

// The entries are positional and must follow the member order of kxfile_drv. The null ones leave
// the volumes without a write function.
const kxfile_drv g_fake_drv = {fake_mount, fake_umount, fake_open, fake_close, fake_seek,
                               fake_read,  nullptr,     nullptr,   nullptr};

// Standard objects redirected into memory.
std::string g_captured;
// Reports the full length, so the stream regards all its output as written.
ssize_t capture_write(intptr_t, const void *buf, size_t len)
{
    g_captured.append(static_cast<const char *>(buf), len);
    return ssize_t(len);
}

struct MemInput {
    std::string text;
    size_t pos;
} g_input;
// Gives 0 once the text is used up. A test supplies new input by assigning g_input, which also
// sets the position back.
ssize_t input_read(intptr_t, void *buf, size_t len)
{
    size_t n = std::min(len, g_input.text.size() - g_input.pos);
    memcpy(buf, g_input.text.data() + g_input.pos, n);
    g_input.pos += n;
    return ssize_t(n);
}

class KxfileTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The standard streams are built over the objects of this layer, so it has to be ready
        // before kxfile_init.
        ASSERT_EQ(os_vfd_init(), 0);
        ASSERT_EQ(kxfile_init(), 0);
    }
    void SetUp() override
    {
        g_fake.clear();
    }
    void TearDown() override
    {
        // Redirected procedures point into this test's memory buffers, and mounted volumes would
        // shift the numbers expected by the next test.
        os_vfd_set_std_procs();
        kxfile_vfs_umount_all();
    }
    TempDir dir_;
};

// Has to run before any test that installs a driver, since the fixture does not remove it again.
TEST_F(KxfileTest, WithoutVolumeDriverNoUrlIsAVolumePathAndMountFails)
{
    const kxfile_drv *drv = nullptr;
    void *vol = nullptr;
    // -1 means that the name is no volume path and may be opened as a plain file, whereas 0 means
    // that it is one and the open failed.
    EXPECT_EQ(kxfile_vfs_open("dir/a.zip/x", 0, &drv, &vol), -1);
    char out[4096] = "";
    EXPECT_EQ(kxfile_vfs_mount("a.zip", out), -1);
    EXPECT_EQ(kxfile_vfs_umount("0"), -1);
}

TEST_F(KxfileTest, InitMakesFullyBufferedBinaryStandardStreamsOverTheStandardObjects)
{
    kxfile *streams[] = {kx_stdin, kx_stdout, kx_stderr};
    for (int i = 0; i < 3; i++) {
        kxfile *f = streams[i];
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f->handle, reinterpret_cast<intptr_t>(os_vfd_std(i))) << i;
        // The streams only borrow the standard objects, so closing a stream does not give up the
        // object.
        EXPECT_EQ(f->own_handle, 0) << i;
        // No line buffering, for kx_stderr as well, so messages there need a flush to appear at
        // once.
        EXPECT_EQ(f->lbf, -1) << i;
        EXPECT_EQ(f->buf_size, KXFILE_DEF_BSIZE) << i;
        EXPECT_TRUE(f->flags & KXF_BINARY) << i;
        EXPECT_EQ(f->drv, kxfile_drv_get(KXDRV_FILE)) << i;
    }
    EXPECT_TRUE(kx_stdin->flags & KXF_NO_WRITE);
    EXPECT_TRUE(kx_stdout->flags & KXF_NO_READ);
    EXPECT_EQ(kxfile_drv_get(KXDRV_CMD), &kxfile_drv_cmd);
}

TEST_F(KxfileTest, StandardStreamsRedirectedIntoMemoryAndRestored)
{
    g_captured.clear();
    // Only writing is replaced, and the object keeps its own handle.
    ASSERT_EQ(os_file_set_std_fd_proc(os_vfd_std(1), os_vfd_std(1)->handle, nullptr, capture_write), 1);
    g_input = {"one\r\ntwo\n", 0};
    ASSERT_EQ(os_file_set_std_fd_proc(os_vfd_std(0), os_vfd_std(0)->handle, input_read, nullptr), 1);
    kxfile_init_std_env();

    char line[64];
    ASSERT_NE(kxfile_gets(line, sizeof line, kx_stdin), nullptr);
    EXPECT_STREQ(line, "one\r\n");  // binary: the CR stays
    // 8 counts the formatted text "got two\n", newline included.
    EXPECT_EQ(kxfile_printf(kx_stdout, "got %s", "two\n"), 8);
    EXPECT_EQ(g_captured, "");  // fully buffered
    EXPECT_EQ(kxfile_flush(kx_stdout), 0);
    EXPECT_EQ(g_captured, "got two\n");

    // The next stage reads its own input from the start.
    ASSERT_NE(kxfile_gets(line, sizeof line, kx_stdin), nullptr);
    EXPECT_EQ(kxfile_gets(line, sizeof line, kx_stdin), nullptr);
    EXPECT_TRUE(kxfile_eof(kx_stdin));
    g_input = {"next\n", 0};
    // New input alone would not be seen, because the stream still holds the end-of-file state;
    // this call clears it for the next stage.
    kxfile_init_std_env();
    EXPECT_FALSE(kxfile_eof(kx_stdin));
    ASSERT_NE(kxfile_gets(line, sizeof line, kx_stdin), nullptr);
    EXPECT_STREQ(line, "next\n");

    ASSERT_EQ(os_vfd_set_std_procs(), 1);
    // Confirms that the standard procedures are back and output no longer goes to g_captured.
    EXPECT_NE(os_vfd_std(1)->ops->writ, capture_write);
}

TEST_F(KxfileTest, ObjectAtDescriptorOneTakesStdoutAndLeavingGivesTheStandardObjectBack)
{
    std::string path = dir_.path() + "/out.txt";
    int fd = os_vfd_open(path.c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, 0644);
    // Descriptors 0 to 2 belong to the standard objects, so a new file gets 3 or more.
    ASSERT_GE(fd, 3);
    os_file *obj = os_vfd_get(fd);
    ASSERT_EQ(os_vfd_dup2(fd, 1), 1);
    // The existing stream is turned to the new object, so code that uses kx_stdout writes to the
    // file without reopening anything.
    EXPECT_EQ(kx_stdout->handle, reinterpret_cast<intptr_t>(obj));
    EXPECT_EQ(kxfile_printf(kx_stdout, "to file"), 7);
    EXPECT_EQ(read_file(path), "");
    ASSERT_EQ(os_vfd_close(1), 0);  // flushes kx_stdout before the object closes
    EXPECT_EQ(read_file(path), "to file");
    // Closing descriptor 1 does not leave the stream without a target.
    EXPECT_EQ(kx_stdout->handle, reinterpret_cast<intptr_t>(os_vfd_std(1)));
}

TEST_F(KxfileTest, ClosedStandardStreamIsClearedAndRecreatedWithTheCurrentBufferSize)
{
    {
        LogCapture cap;
        // The size is logged as an error but still accepted, as the result 0 and the stored value
        // show.
        EXPECT_EQ(kxfile_set_rw_bsize(65536), 0);
        EXPECT_TRUE(cap.contains("bs=65536 error: may too small"));
    }
    EXPECT_EQ(g_kxfile_rw_bsize, 65536u);
    kxfile_close(kx_stderr);
    // Closing a standard stream also clears its global pointer, so code running afterwards must
    // expect null until the streams are set up again.
    EXPECT_EQ(kx_stderr, nullptr);
    // Creates the missing stream anew, with the buffer size in force at this moment.
    kxfile_init_std_env();
    ASSERT_NE(kx_stderr, nullptr);
    EXPECT_EQ(kx_stderr->buf_size, 65536u);
    EXPECT_EQ(kx_stderr->handle, reinterpret_cast<intptr_t>(os_vfd_std(2)));
    {
        LogCapture cap;
        kxfile_set_rw_bsize(2097152);
        EXPECT_TRUE(cap.lines().empty());
    }
    // The size is global, and later tests open streams too.
    kxfile_set_rw_bsize(KXFILE_DEF_BSIZE);
    // The standard streams have the numbers 0 to 2.
    EXPECT_EQ(kxfile_set_std_handle(3, 0), -1);
}

TEST_F(KxfileTest, ExitClosesTheStandardStreamsAndAnOpenStartsTheLayerAgain)
{
    // Runs in the child of the death test, because kxfile_exit takes down state that the other
    // tests share. Exit code 1 means something survived the shutdown, 2 that the layer did not
    // start again, and 0 that both steps worked.
    auto child = [] {
        kxfile_exit();
        if (kx_stdin || kx_stdout || kx_stderr || g_write_fp_array || g_vfs_mount_array) std::_Exit(1);
        LogCapture cap;
        // On a layer that is not initialised this check logs a complaint and then initialises it,
        // so a late open still finds working standard streams.
        kxfile_check_api("x", "r");
        bool ok = cap.contains("pl_init must call..") && kx_stdout && g_write_fp_array &&
                  kx_stdout->handle == reinterpret_cast<intptr_t>(os_vfd_std(1));
        std::_Exit(ok ? 0 : 2);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(KxfileTest, VolumeDriverNeedsMountAndUmount)
{
    // A copy is used so that the shared fake driver keeps its umount.
    kxfile_drv no_umount = g_fake_drv;
    no_umount.umount = nullptr;
    EXPECT_EXIT(kxfile_vfs_set_drv(nullptr), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(kxfile_vfs_set_drv(&no_umount), testing::ExitedWithCode(254), "");
}

TEST_F(KxfileTest, NumberedVolumePathReachesTheDriver)
{
    kxfile_vfs_set_drv(&g_fake_drv);
    char out[4096] = "";
    // The mount writes the volume's number into out as text; that number is the prefix used in the
    // paths below.
    ASSERT_EQ(kxfile_vfs_mount("scripts.zip", out), 0);
    EXPECT_STREQ(out, "0");

    kxfile *f = kxfile_open("0:/base/log.lua", "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = kxfile_read(buf, 1, sizeof buf - 1, f);
    // The driver received the path after "0:" with its leading slash.
    EXPECT_EQ(std::string(buf, n), "scripts.zip:/base/log.lua");
    EXPECT_TRUE(f->flags & KXF_VOLUME);
    kxfile_close(f);
    EXPECT_TRUE(g_fake.umounts.empty());  // the volume outlives its streams

    // The option puts the function name into the captured text, which one of the checks below
    // looks for.
    LogCapture cap(LOG2_P_FUNC);
    const kxfile_drv *drv = nullptr;
    void *vol = nullptr;
    // One volume is mounted, so 0 is the only valid number. The result is 0 and not -1, so the
    // name is not tried as a plain path.
    EXPECT_EQ(kxfile_vfs_open("1:/x", 0, &drv, &vol), 0);
    ASSERT_TRUE(cap.contains("vol_idx=1 > max_vol_count=1"));
    EXPECT_TRUE(cap.contains("kxfile_vfs_open")) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(kxfile_vfs_open("0:/missing", 0, &drv, &vol), 0);
    // Neither failed open filled in the driver.
    EXPECT_EQ(drv, nullptr);
}

TEST_F(KxfileTest, MountFailureIsLoggedWithTheDriversText)
{
    kxfile_vfs_set_drv(&g_fake_drv);
    LogCapture cap;
    char out[4096] = "";
    EXPECT_EQ(kxfile_vfs_mount("bad.zip", out), -1);
    EXPECT_TRUE(cap.contains("mount [bad.zip] error: no such archive")) << cap.text();
}

TEST_F(KxfileTest, ArchivePathsMountTheArchiveForTheStream)
{
    kxfile_vfs_set_drv(&g_fake_drv);
    struct Case {
        const char *url;
        intptr_t rc;  // 1: a handle
        const char *mounted;
        const char *opened;
    };
    // An archive is recognised by .zip or .7z in either case, followed by a slash or backslash;
    // ".zipper" and a bare "a.zip" do not qualify. The separator is removed from the inner path,
    // unlike with numbered volumes. An archive that will not mount gives -1.
    const Case cases[] = {
        {"dir/a.ZIP/x/y.txt", 1, "dir/a.ZIP", "x/y.txt"},
        {"d/b.7z\\in.txt", 1, "d/b.7z", "in.txt"},
        {"a.zip/z.zip/x/y.txt", 0, "a.zip", "z.zip/x/y.txt"},  // first occurrence only
        {"dir/a.zipper/x", -1, "", ""},
        {"a.zip", -1, "", ""},
        {"plain/name.txt", -1, "", ""},
        {"bad.zip/x/y.txt", -1, "bad.zip", ""},  // the plain path is opened instead
    };
    for (const Case &c : cases) {
        g_fake.clear();
        const kxfile_drv *drv = nullptr;
        void *vol = nullptr;
        intptr_t h = kxfile_vfs_open(c.url, 0, &drv, &vol);
        if (c.rc == 1) {
            ASSERT_GT(h, 0) << c.url;
            EXPECT_EQ(drv, &g_fake_drv) << c.url;
            ASSERT_NE(vol, nullptr) << c.url;
            // The direct call hands both the handle and the volume to the caller, who must close
            // the handle first, then unmount.
            fake_close(h);
            fake_umount(vol);
        } else {
            EXPECT_EQ(h, c.rc) << c.url;
        }
        // An empty expected string means that no such call was made at all.
        EXPECT_EQ(g_fake.mounts.empty() ? "" : g_fake.mounts[0], c.mounted) << c.url;
        EXPECT_EQ(g_fake.opens.empty() ? "" : g_fake.opens[0], c.opened) << c.url;
    }
    // A failed open in the archive unmounts it.
    g_fake.clear();
    const kxfile_drv *drv = nullptr;
    void *vol = nullptr;
    // The archive mounts but lacks the file, so the result is 0, not the -1 of an archive that
    // will not mount.
    EXPECT_EQ(kxfile_vfs_open("a.zip/none", 0, &drv, &vol), 0);
    EXPECT_EQ(g_fake.umounts, std::vector<std::string>{"a.zip"});
}

TEST_F(KxfileTest, StreamThroughArchiveUnmountsItOnClose)
{
    kxfile_vfs_set_drv(&g_fake_drv);
    kxfile *f = kxfile_open("pkg.7z/in.txt", "r");
    ASSERT_NE(f, nullptr);
    // The fake content is "pkg.7z:in.txt", so the first byte comes from the archive name.
    EXPECT_EQ(kxfile_getc(f), 'p');
    // Without this flag the mount belongs to the stream alone and ends with it, which the last
    // check confirms.
    EXPECT_FALSE(f->flags & KXF_VOLUME);
    kxfile_close(f);
    EXPECT_EQ(g_fake.umounts, std::vector<std::string>{"pkg.7z"});
}

TEST_F(KxfileTest, UmountShiftsLaterVolumesDownAndUmountAllStartsAgainAtZero)
{
    kxfile_vfs_set_drv(&g_fake_drv);
    char out[4096] = "";
    ASSERT_EQ(kxfile_vfs_mount("first", out), 0);
    ASSERT_EQ(kxfile_vfs_mount("second", out), 0);
    EXPECT_STREQ(out, "1");
    // Two volumes are mounted, so the valid numbers are 0 and 1.
    EXPECT_EQ(kxfile_vfs_umount("2"), -1);
    EXPECT_EQ(kxfile_vfs_umount("-1"), -1);
    // Volume numbers are positions, not fixed names: with "first" gone, "second" answers to 0.
    // Numbers kept from before an unmount may name another volume.
    EXPECT_EQ(kxfile_vfs_umount("0"), 0);
    EXPECT_EQ(g_fake.umounts, std::vector<std::string>{"first"});

    const kxfile_drv *drv = nullptr;
    void *vol = nullptr;
    intptr_t h = kxfile_vfs_open("0:/x", 0, &drv, &vol);
    ASSERT_GT(h, 0);
    EXPECT_EQ(static_cast<FakeVolume *>(vol)->url, "second");
    // Only the handle is closed here; the volume stays with the mount table until the call that
    // unmounts all.
    fake_close(h);

    ASSERT_EQ(kxfile_vfs_mount("third", out), 0);
    kxfile_vfs_umount_all();
    // The remaining volumes are unmounted in the order in which they were mounted.
    EXPECT_EQ(g_fake.umounts, (std::vector<std::string>{"first", "second", "third"}));
    // Even with no volume left, "0:" still marks a volume path, so this is a failed open and not a
    // plain name.
    EXPECT_EQ(kxfile_vfs_open("0:/x", 0, &drv, &vol), 0);
    ASSERT_EQ(kxfile_vfs_mount("again", out), 0);
    EXPECT_STREQ(out, "0");
}

}  // namespace
