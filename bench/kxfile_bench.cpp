// Streams against the C library's stdio: a 200 MB file written and read in
// whole blocks, read by lines (getline) and byte by byte (getc), and a
// thousand small files opened, read and closed. The files live in a fresh
// directory under /tmp, removed at exit; streams carry the 2 MiB buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_dir.h"
#include "libpal/env/malloc.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

namespace {

// A multiple of k_block: 209,715,200 bytes are 3200 blocks of 65536, so the loops that count up by
// k_block write exactly this size.
constexpr size_t k_total = 200u << 20;
constexpr size_t k_block = 65536;
constexpr int k_small = 1000;

struct bench_files {
    bench_dir dir{"kxfile_bench"};
    std::string big, out;
    // The one instance is a static object, so these 64 KiB are not on the stack. The block fills
    // the big file here and is the source for both write benchmarks.
    char block[k_block];

    bench_files()
    {
        // Set while the fixture is built, before a benchmark opens its first kxfile.
        kxfile_set_rw_bsize(2u << 20);
        big = dir.path + "/big";
        out = dir.path + "/out";
        // Lines are 60 letters and a newline. As 65536 = 1074 * 61 + 22, a block ends with 22
        // letters that join the next block's first line into one of 82 letters. The file's last
        // line has 22 letters and no newline.
        for (size_t i = 0; i < k_block; i++) block[i] = i % 61 == 60 ? '\n' : char('a' + i % 26);
        FILE *fp = fopen(big.c_str(), "wb");
        for (size_t n = 0; n < k_total; n += k_block) fwrite(block, 1, k_block, fp);
        fclose(fp);
        // The files hold 13 to 15 bytes, from "small file 0" to "small file 999" with the newline.
        for (int i = 0; i < k_small; i++) {
            fp = fopen(small(i).c_str(), "wb");
            fprintf(fp, "small file %d\n", i);
            fclose(fp);
        }
    }
    // Called inside the timed loops of both small-file benchmarks, so building the path adds the
    // same cost to either side.
    std::string small(int i) const { return dir.path + "/s" + std::to_string(i); }
};

bench_files &files()
{
    // Made on the first call, ahead of the caller's timed loop, and shared by the benchmarks after
    // it.
    static bench_files f;
    return f;
}

}  // namespace

static void BM_Stdio_WriteBlocks(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        FILE *fp = fopen(b.out.c_str(), "wb");
        for (size_t n = 0; n < k_total; n += k_block) fwrite(b.block, 1, k_block, fp);
        // Closing is timed too, as it writes out what is still buffered. Nothing forces the data
        // to disk, so this measures the path into the page cache.
        fclose(fp);
    }
}
BENCHMARK(BM_Stdio_WriteBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Kxfile_WriteBlocks(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        kxfile *f = kxfile_open(b.out.c_str(), "wb");
        for (size_t n = 0; n < k_total; n += k_block) kxfile_write(b.block, 1, k_block, f);
        kxfile_close(f);
    }
}
BENCHMARK(BM_Kxfile_WriteBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Stdio_ReadBlocks(benchmark::State &state)
{
    // Static to keep 64 KiB off the stack. With an element size of 1 the read returns a byte
    // count, and 0 ends the loop.
    static char rb[k_block];
    bench_files &b = files();
    for (auto _ : state) {
        FILE *fp = fopen(b.big.c_str(), "rb");
        size_t total = 0;
        while (size_t n = fread(rb, 1, k_block, fp)) total += n;
        benchmark::DoNotOptimize(total);
        fclose(fp);
    }
}
BENCHMARK(BM_Stdio_ReadBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Kxfile_ReadBlocks(benchmark::State &state)
{
    static char rb[k_block];
    bench_files &b = files();
    for (auto _ : state) {
        kxfile *f = kxfile_open(b.big.c_str(), "rb");
        size_t total = 0;
        while (size_t n = kxfile_read(rb, 1, k_block, f)) total += n;
        benchmark::DoNotOptimize(total);
        kxfile_close(f);
    }
}
BENCHMARK(BM_Kxfile_ReadBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Stdio_Getline(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        FILE *fp = fopen(b.big.c_str(), "rb");
        char *line = nullptr;
        // A null line with cap 0 makes getline allocate; the buffer is then reused for the whole
        // file. total adds up the line lengths with their newlines.
        size_t cap = 0, total = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, fp)) >= 0) total += size_t(n);
        benchmark::DoNotOptimize(total);
        free(line);
        fclose(fp);
    }
}
BENCHMARK(BM_Stdio_Getline)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Kxfile_Getline(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        kxfile *f = kxfile_open(b.big.c_str(), "rb");
        char *line = nullptr;
        size_t cap = 0, total = 0;
        // Must be signed, or the -1 at the end of the file would pass the >= 0 test and the loop
        // would not stop.
        ssize_t n;
        while ((n = kxfile_getline(&line, &cap, f)) >= 0) total += size_t(n);
        benchmark::DoNotOptimize(total);
        // The line buffer of kxfile_getline is released with os_free, that of the C library's
        // getline with free.
        os_free(line);
        kxfile_close(f);
    }
}
BENCHMARK(BM_Kxfile_Getline)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Stdio_Getc(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        FILE *fp = fopen(b.big.c_str(), "rb");
        size_t total = 0;
        // An int, not a char, so that the byte 0xFF stays distinct from EOF.
        int c;
        while ((c = getc(fp)) != EOF) total += size_t(c);
        benchmark::DoNotOptimize(total);
        fclose(fp);
    }
}
BENCHMARK(BM_Stdio_Getc)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Kxfile_Getc(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        kxfile *f = kxfile_open(b.big.c_str(), "rb");
        size_t total = 0;
        // kxfile_getc marks the end with -1, so c has to be wider than a char here as well.
        int c;
        while ((c = kxfile_getc(f)) != -1) total += size_t(c);
        benchmark::DoNotOptimize(total);
        kxfile_close(f);
    }
}
BENCHMARK(BM_Kxfile_Getc)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_Stdio_SmallFiles(benchmark::State &state)
{
    bench_files &b = files();
    // Larger than the longest small file, so a single read takes the whole content.
    char buf[256];
    for (auto _ : state) {
        for (int i = 0; i < k_small; i++) {
            FILE *fp = fopen(b.small(i).c_str(), "rb");
            benchmark::DoNotOptimize(fread(buf, 1, sizeof buf, fp));
            fclose(fp);
        }
    }
}
// No fixed iteration count here: the library repeats the pass over the thousand files until the
// timing is steady enough.
BENCHMARK(BM_Stdio_SmallFiles)->Unit(benchmark::kMillisecond);

static void BM_Kxfile_SmallFiles(benchmark::State &state)
{
    bench_files &b = files();
    char buf[256];
    for (auto _ : state) {
        for (int i = 0; i < k_small; i++) {
            kxfile *f = kxfile_open(b.small(i).c_str(), "rb");
            benchmark::DoNotOptimize(kxfile_read(buf, 1, sizeof buf, f));
            kxfile_close(f);
        }
    }
}
BENCHMARK(BM_Kxfile_SmallFiles)->Unit(benchmark::kMillisecond);
