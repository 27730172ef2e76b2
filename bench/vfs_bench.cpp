// The mounted file systems against the calls they sit on: a 200 MB file read
// sequentially through a "file" volume (positional reads through the
// default 2 MiB read-ahead, and a stream on "0:/big") against read() of
// 2 MiB blocks; 4 KiB positional writes through the write-behind cache
// against pwrite() of 2 MiB blocks; every file of a 20 MB ZIP read through
// the "physfs" driver against PhysicsFS called directly. The files live in a
// fresh directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <physfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"
#include "libvfs/libvfs.h"
#include "libvfs/vfs_io.h"

namespace {

// Times the same work twice, once through the volume layer and once through the plain calls below
// it, so that the two rates can be compared. The benchmarks share one fixture, built on the first
// call of files() and kept until exit. Each gets the fixture and mounts what it needs before its
// timed loop, so set-up stays out of the figures, while open and close inside the loop are
// counted. The fixture's block is the source for writes and the target for reads, so its contents
// change between benchmarks and nothing may depend on them.
constexpr size_t k_total = 200u << 20;
constexpr size_t k_block = 2u << 20;
constexpr int k_zip_files = 200;  // of 100 KiB each

struct vfs_files {
    // Declared first, so it is built before the paths that use it and destroyed last, after the
    // destructor body has shut libvfs down.
    bench_dir dir{"vfs_bench"};
    std::string big, zip, zip_direct;
    std::vector<char> block = std::vector<char>(k_block);
    std::vector<std::string> names;

    // The order matters: descriptors and streams are set up before anything is mounted, and the
    // driver is handed to kxfile here because BM_Vfs_StreamOnVolume later mounts through
    // kxfile_vfs_mount(). A helper process that fails ends the program, since a missing archive
    // would leave nothing to measure.
    vfs_files()
    {
        os_vfd_init();
        kxfile_init();
        kxfile_set_rw_bsize(k_block);
        kxfile_vfs_set_drv(vfs_kxfile_drv());
        libvfs_init();
        big = dir.path + "/big";
        for (size_t i = 0; i < k_block; i++) block[i] = static_cast<char>('a' + i % 26);
        FILE *fp = fopen(big.c_str(), "wb");
        // 200 MiB in 2 MiB steps makes 100 writes of the same block.
        for (size_t n = 0; n < k_total; n += k_block) fwrite(block.data(), 1, k_block, fp);
        fclose(fp);
        // 20 MB of text-like data that deflates about 3:1
        zip = dir.path + "/big.zip";
        // PhysicsFS finds an archive in its search path by name, so the copy gives the direct
        // benchmark an entry of its own to mount and unmount.
        zip_direct = dir.path + "/direct.zip";
        std::string py = "import zipfile, random\nr = random.Random(1)\nwords = [''.join(r.choice('abcdefgh') "
                         "for _ in range(r.randint(2, 9))) for _ in range(5000)]\nz = zipfile.ZipFile('" +
                         zip + "', 'w', zipfile.ZIP_DEFLATED)\nfor i in range(" + std::to_string(k_zip_files) +
                         "):\n    text = ' '.join(r.choice(words) for _ in range(20000))[:102400]\n"
                         "    z.writestr('d%d/f%d.txt' % (i % 10, i), text)\nz.close()\n";
        FILE *p = popen("python3 -", "w");
        if (!p) abort();
        fputs(py.c_str(), p);
        // pclose() waits for the interpreter to end, so the archive is complete before cp reads
        // it.
        if (pclose(p) != 0) abort();
        if (system(("cp " + zip + " " + zip_direct).c_str()) != 0) abort();
        // Must give the same names as the writestr() format in the script: i = 37 is "d7/f37.txt"
        // in both.
        for (int i = 0; i < k_zip_files; i++) names.push_back("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt");
    }
    ~vfs_files()
    {
        libvfs_uninit();
    }
};

// The library may call a benchmark function several times while it settles on an iteration count;
// the static keeps the files from being made again each time.
vfs_files &files()
{
    static vfs_files f;
    return f;
}

}  // namespace

static void BM_Posix_Read2M(benchmark::State &state)
{
    vfs_files &f = files();
    for (auto _ : state) {
        int fd = open(f.big.c_str(), O_RDONLY);
        size_t total = 0;
        // Signed, so that a failing read (-1) ends the loop just as the end of the file (0) does.
        ssize_t n;
        while ((n = read(fd, f.block.data(), k_block)) > 0) total += static_cast<size_t>(n);
        close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_total));
}
BENCHMARK(BM_Posix_Read2M)->Unit(benchmark::kMillisecond);

// Positional reads of state.range(0) bytes through the read-ahead cache.
static void BM_Vfs_PreadCached(benchmark::State &state)
{
    vfs_files &f = files();
    // At 4096 bytes a pass takes 51200 calls that return data, at 1 MiB only 200, so the arguments
    // show the cost per call.
    size_t chunk = static_cast<size_t>(state.range(0));
    vfs_ctx *m = vfs_mount(f.dir.path.c_str(), nullptr);
    for (auto _ : state) {
        vfs_handle *h = vfs_open(m, "big", OS_FILE_RDONLY);
        // A positional read takes its offset from the caller, so off is advanced by what each call
        // returned and ends as the byte count.
        int64_t off = 0;
        ssize_t n;
        while ((n = vfs_pread(h, f.block.data(), chunk, off)) > 0) off += n;
        vfs_close(h);
        benchmark::DoNotOptimize(off);
    }
    vfs_umount(m);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_total));
}
BENCHMARK(BM_Vfs_PreadCached)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

static void BM_Vfs_StreamOnVolume(benchmark::State &state)
{
    vfs_files &f = files();
    // Receives the volume's name as text, which becomes the part of the URL before the colon: "0"
    // gives "0:/big".
    char index[4096];
    if (kxfile_vfs_mount(f.dir.path.c_str(), index) != 0) abort();
    std::string url = std::string(index) + ":/big";
    for (auto _ : state) {
        kxfile *fp = kxfile_open(url.c_str(), "rb");
        size_t total = 0, n;
        while ((n = kxfile_read(f.block.data(), 1, k_block, fp)) > 0) total += n;
        kxfile_close(fp);
        benchmark::DoNotOptimize(total);
    }
    kxfile_vfs_umount_all();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_total));
}
BENCHMARK(BM_Vfs_StreamOnVolume)->Unit(benchmark::kMillisecond);

static void BM_Posix_Pwrite2M(benchmark::State &state)
{
    vfs_files &f = files();
    std::string out = f.dir.path + "/out_posix";
    for (auto _ : state) {
        // O_TRUNC makes each iteration write a file that starts out empty, not overwrite the
        // blocks of the last one.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t off = 0; off < k_total; off += k_block) pwrite(fd, f.block.data(), k_block, static_cast<off_t>(off));
        close(fd);
    }
    unlink(out.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_total));
}
BENCHMARK(BM_Posix_Pwrite2M)->Unit(benchmark::kMillisecond);

// Positional writes of state.range(0) bytes through the write-behind cache
// (2 MiB writes pass it).
static void BM_Vfs_PwriteBehind(benchmark::State &state)
{
    vfs_files &f = files();
    size_t chunk = static_cast<size_t>(state.range(0));
    vfs_ctx *m = vfs_mount(f.dir.path.c_str(), nullptr);
    for (auto _ : state) {
        vfs_handle *h = vfs_open(m, "out_vfs", OS_FILE_WRONLY | OS_FILE_CREATE | OS_FILE_TRUNC);
        // The source offset wraps at k_block, so chunk has to divide 2 MiB or the last write of a
        // block would read past its end. With 4096 the highest offset is 2093056, and 2093056 +
        // 4096 is exactly k_block.
        for (size_t off = 0; off < k_total; off += chunk)
            vfs_pwrite(h, f.block.data() + off % k_block, chunk, static_cast<int64_t>(off));
        // Closing is inside the timed loop so that bytes still held back are paid for, and its
        // result is checked because a delayed write can fail as late as this.
        if (vfs_close(h) != 0) abort();
    }
    unlink((f.dir.path + "/out_vfs").c_str());
    vfs_umount(m);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * k_total));
}
BENCHMARK(BM_Vfs_PwriteBehind)->Arg(4096)->Arg(k_block)->Unit(benchmark::kMillisecond);

static void BM_Physfs_ReadZipDirect(benchmark::State &state)
{
    vfs_files &f = files();
    // PhysicsFS is not initialised here, so files() has to come first. The last argument appends
    // the archive to the end of the search path.
    if (!PHYSFS_mount(f.zip_direct.c_str(), "/direct", 1)) abort();
    // Outlives the loop because the rate below needs the unpacked size of one pass; it is reset in
    // each iteration so that passes do not add up.
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string &name : f.names) {
            PHYSFS_File *fp = PHYSFS_openRead(("/direct/" + name).c_str());
            PHYSFS_sint64 n;
            while ((n = PHYSFS_readBytes(fp, f.block.data(), 65536)) > 0) total += static_cast<size_t>(n);
            PHYSFS_close(fp);
        }
        benchmark::DoNotOptimize(total);
    }
    PHYSFS_unmount(f.zip_direct.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Physfs_ReadZipDirect)->Unit(benchmark::kMillisecond);

static void BM_Vfs_ReadZipPhysfs(benchmark::State &state)
{
    vfs_files &f = files();
    vfs_ctx *m = vfs_mount(f.zip.c_str(), nullptr);
    if (!m) abort();
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string &name : f.names) {
            // Opens by the bare name, as the archive is the root of this volume, where the direct
            // benchmark needs its "/direct/" prefix.
            vfs_handle *h = vfs_open(m, name.c_str(), OS_FILE_RDONLY);
            ssize_t n;
            while ((n = vfs_read(h, f.block.data(), 65536)) > 0) total += static_cast<size_t>(n);
            vfs_close(h);
        }
        benchmark::DoNotOptimize(total);
    }
    vfs_umount(m);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Vfs_ReadZipPhysfs)->Unit(benchmark::kMillisecond);
