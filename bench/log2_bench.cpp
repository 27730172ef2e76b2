// The cost of a log call: filtered out by level, written to a print hook,
// and written to a log file (the file grows to 1 GiB, so no shrink runs).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include "liblog/log_conf.h"

static void BM_LogFilteredByLevel(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LOG2(LOG2_VERB, "bench", "value=%d", 42));
}
BENCHMARK(BM_LogFilteredByLevel);

static void BM_LogToPrintHook(benchmark::State &state)
{
    log2_print_fn quiet = [](int, const char *, const char *, int) {};
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
    log2_set_print_hooks(nullptr, quiet, quiet);
    for (auto _ : state)
        LOG2(LOG2_INFO, "bench", "value=%d name=%s", 42, "x");
    log2_set_print_hooks(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_LogToPrintHook);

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
