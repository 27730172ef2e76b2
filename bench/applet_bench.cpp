// The applet library against the C library: lines of a 100 MB text read
// with read_line_grow and read_line against getline, a 100 MB file copied
// with fd_copy_to_end against copy_file_range and sendfile, and the terminal
// width of a 10 MB UTF-8 text against mbstowcs + wcswidth. The files live
// in a fresh directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "applets/libap/libap.h"
#include "bench_dir.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

namespace {

// This is a floor for the file's size: the text is written in whole blocks of 1 MiB plus at most
// 100 bytes, so 100 blocks pass it by a few kilobytes at most.
constexpr size_t k_text_size = 100u << 20;
constexpr size_t k_utf8_size = 10u << 20;

struct bench_files {
    bench_dir dir{"applet_bench"};
    std::string text, out;
    std::string utf8;

    bench_files()
    {
        // The fixture sets up the descriptors and the 2 MiB stream buffer before a benchmark can
        // open a stream, because each benchmark calls files() first.
        os_vfd_init();
        kxfile_set_rw_bsize(2u << 20);
        text = dir.path + "/text";
        out = dir.path + "/out";
        // Lines of 20 to 100 characters.
        std::string block;
        for (unsigned i = 0; block.size() < (1u << 20); i++) {
            block.append(20 + (i * 37) % 81, char('a' + i % 26));
            block += '\n';
        }
        FILE *fp = fopen(text.c_str(), "wb");
        for (size_t n = 0; n < k_text_size; n += block.size())
            fwrite(block.data(), 1, block.size(), fp);
        fclose(fp);
        // Latin, accented, CJK and combining characters, no controls.
        const char *pieces[] = {"plain words ", "caf\xc3\xa9 ", "\xe4\xb8\xad\xe6\x96\x87 ", "e\xcc\x81 ",
                                "\xf0\x9f\x98\x80 "};
        // Whole pieces are appended, so the text cannot end inside a multibyte character, which
        // would make mbstowcs fail. The five pieces take 12, 6, 7, 4 and 5 bytes, 34 a round, and
        // the text passes 10 MiB by less than one piece.
        for (size_t i = 0; utf8.size() < k_utf8_size; i++)
            utf8 += pieces[i % 5];
    }
};

bench_files &files()
{
    // Built on the first call, which the benchmarks make ahead of their timed loop, so writing the
    // texts is not measured. The destructor of dir removes the files at exit.
    static bench_files f;
    return f;
}

// Expects the lines of all iterations together, since kIsRate divides the counter by the time
// measured over the whole run.
void count_lines(benchmark::State &state, size_t lines)
{
    state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}

}  // namespace

static void BM_Lines_Getline(benchmark::State &state)
{
    bench_files &b = files();
    size_t lines = 0;
    for (auto _ : state) {
        FILE *fp = fopen(b.text.c_str(), "rb");
        char *line = nullptr;
        size_t cap = 0;
        // getline allocates on the first call because line is null and cap is 0, then reuses and
        // grows that buffer. It returns -1 at the end of the file, and one free after the loop is
        // enough.
        while (getline(&line, &cap, fp) >= 0)
            lines++;
        free(line);
        fclose(fp);
    }
    count_lines(state, lines);
}
// The fixed count gives five passes over the 100 MB instead of letting the library pick a number.
BENCHMARK(BM_Lines_Getline)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Lines_ReadLineGrow(benchmark::State &state)
{
    bench_files &b = files();
    size_t lines = 0;
    for (auto _ : state) {
        kxfile *f = stream_open_read(b.text.c_str());
        char *line = nullptr;
        size_t cap = 0;
        // The same protocol as getline, with one buffer carried across the lines, but the buffer
        // goes back through ap_free.
        while (read_line_grow(&line, &cap, f) >= 0)
            lines++;
        ap_free(line);
        kxfile_close(f);
    }
    count_lines(state, lines);
}
BENCHMARK(BM_Lines_ReadLineGrow)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Lines_ReadLine(benchmark::State &state)
{
    bench_files &b = files();
    size_t lines = 0;
    for (auto _ : state) {
        kxfile *f = stream_open_read(b.text.c_str());
        // Here the caller owns a buffer for each line and must free it before asking for the next,
        // so allocation is part of the cost measured. A null pointer ends the loop.
        while (char *line = read_line(f)) {
            ap_free(line);
            lines++;
        }
        kxfile_close(f);
    }
    count_lines(state, lines);
}
BENCHMARK(BM_Lines_ReadLine)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Copy_CopyFileRange(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        int in = open(b.text.c_str(), O_RDONLY), out = open(b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Null offsets make both descriptors use and advance their own positions, so a short copy
        // is continued by the next call. The 1 GiB request exceeds the file; 0 at its end, or -1
        // on an error, stops the loop.
        while (copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) {
        }
        close(in);
        close(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_text_size));
}
BENCHMARK(BM_Copy_CopyFileRange)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Copy_Sendfile(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        int in = open(b.text.c_str(), O_RDONLY), out = open(b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // sendfile takes the output descriptor first, the reverse of copy_file_range. The null
        // offset again advances the position of the input.
        while (sendfile(out, in, nullptr, 1 << 30) > 0) {
        }
        close(in);
        close(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_text_size));
}
BENCHMARK(BM_Copy_Sendfile)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Copy_FdCopyToEnd(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state) {
        int in = os_vfd_open(b.text.c_str(), OS_O_RDONLY, 0);
        int out = os_vfd_open(b.out.c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, 0644);
        // No loop is needed around this call, unlike the two system calls above. Opening,
        // truncating and closing are timed in all three copies.
        benchmark::DoNotOptimize(fd_copy_to_end(in, out));
        os_vfd_close(in);
        os_vfd_close(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_text_size));
}
BENCHMARK(BM_Copy_FdCopyToEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Width_MbstowcsWcswidth(benchmark::State &state)
{
    bench_files &b = files();
    // A program starts in the "C" locale, where mbstowcs would not decode UTF-8. After
    // SkipWithError the timed loop runs no iteration.
    if (!setlocale(LC_CTYPE, "C.UTF-8"))
        state.SkipWithError("no C.UTF-8 locale");
    // A UTF-8 character takes at least one byte, so one wide character per byte plus the
    // terminator is enough. Allocating here keeps it out of the timing.
    std::vector<wchar_t> wide(b.utf8.size() + 1);
    for (auto _ : state) {
        size_t n = mbstowcs(wide.data(), b.utf8.c_str(), wide.size());
        benchmark::DoNotOptimize(wcswidth(wide.data(), n));
    }
    // The locale is process-wide, so it is put back for the benchmarks that run later.
    setlocale(LC_CTYPE, "C");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.utf8.size()));
}
BENCHMARK(BM_Width_MbstowcsWcswidth)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_Width_TextPadWidth(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state)
        benchmark::DoNotOptimize(text_pad_width(INT32_MAX, b.utf8.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.utf8.size()));
}
BENCHMARK(BM_Width_TextPadWidth)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_Width_TextDisplayWidth(benchmark::State &state)
{
    bench_files &b = files();
    for (auto _ : state)
        benchmark::DoNotOptimize(text_display_width(b.utf8.c_str()));
    // Called once after the loop, so its cost is not in the measured time.
    libap_pool_free();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.utf8.size()));
}
BENCHMARK(BM_Width_TextDisplayWidth)->Unit(benchmark::kMillisecond)->Iterations(10);
