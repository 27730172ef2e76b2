// The cost of a log call: filtered out by level, written to a print hook
// (a short message and a line of a few hundred bytes), and written to a log
// file (the file grows to 1 GiB, so no shrink runs).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "liblog/log_conf.h"

static void BM_LogFilteredByLevel(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LOG2(LOG2_VERB, "bench", "value=%d", 42));
}
BENCHMARK(BM_LogFilteredByLevel);

// Through the print hooks only, with the console off.
template <class Body>
static void to_print_hook(benchmark::State &state, Body body)
{
    log2_print_fn quiet = [](int, const char *, const char *, int) {};
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
    log2_set_print_hooks(nullptr, quiet, quiet);
    for (auto _ : state)
        body();
    log2_set_print_hooks(nullptr, nullptr, nullptr);
}

static void BM_LogToPrintHook(benchmark::State &state)
{
    to_print_hook(state, [] { LOG2(LOG2_INFO, "bench", "value=%d name=%s", 42, "x"); });
}
BENCHMARK(BM_LogToPrintHook);

static void BM_LogLongLineToPrintHook(benchmark::State &state)
{
    static const std::string path(120, 'p'), detail(150, 'd');
    to_print_hook(state, [] {
        LOG2(LOG2_INFO, "bench", "open [%s] mode=%o size=%lld: %s (%d of %u)\n", path.c_str(), 0644, 123456789ll,
             detail.c_str(), 7, 9u);
    });
}
BENCHMARK(BM_LogLongLineToPrintHook);

static void BM_LogToFile(benchmark::State &state)
{
    char path[] = "/tmp/kx_log_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        abort();
    close(fd);
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
    log2_ioctl_int(nullptr, LOG2_IOC_FILE_MAX_SIZE, 1 << 30);
    log2_set_file(nullptr, path);
    for (auto _ : state)
        LOG2(LOG2_INFO, "bench", "value=%d name=%s", 42, "x");
    log2_ioctl_int(nullptr, LOG2_IOC_FILE_ON, 0);
    unlink(path);
}
BENCHMARK(BM_LogToFile);
