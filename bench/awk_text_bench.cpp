// awk_text over a 1 MB text in process: the cost the applet adds on top is
// its process start and its file and standard-output streams.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "applets/editors/awk.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"

namespace {

// AWK_BENCH_TEXT names the text (bench/applets.sh makes one), else lines of
// seven fields are made up.
std::string bench_text()
{
    if (const char *path = getenv("AWK_BENCH_TEXT")) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string text;
    char line[80];
    for (int i = 0; text.size() < (1u << 20); i++) {
        snprintf(line, sizeof line, "w%d w%d %d 12.5 x1z w9 w10\n", i % 5000, i % 77, i);
        text += line;
    }
    return text;
}

void AwkText(benchmark::State &state)
{
    os_vfd_init();
    kxfile_init();
    const std::string text = bench_text();
    for (auto _ : state) {
        char *out = awk_text(text.c_str(), "{print $2, $1}", nullptr);
        benchmark::DoNotOptimize(out);
        os_free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(AwkText)->Unit(benchmark::kMillisecond);

}  // namespace
