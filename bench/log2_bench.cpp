// The cost of a log call: filtered out by level, and written to a print hook.
#include <benchmark/benchmark.h>

#include "liblog/log2.h"

static void BM_LogFilteredByLevel(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LOG2(LOG2_VERB, "bench", "value=%d", 42));
}
BENCHMARK(BM_LogFilteredByLevel);

static void BM_LogToPrintHook(benchmark::State &state)
{
    log2_ctx *c = log2_get_ctx(nullptr);
    c->console_on = 0;
    c->print_hi = c->print_lo = [](int, const char *, const char *, int) {};
    for (auto _ : state)
        LOG2(LOG2_INFO, "bench", "value=%d name=%s", 42, "x");
    c->print_hi = c->print_lo = nullptr;
}
BENCHMARK(BM_LogToPrintHook);
