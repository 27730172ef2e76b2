// The cost of a log call: filtered out by level, and written to a print hook.
#include <benchmark/benchmark.h>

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
