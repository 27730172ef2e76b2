// The sed engine in process: sed_text over a 1 MB text against the sed
// applet over the same text in a file (its output thrown away), for three
// scripts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "applets/editors/sed.h"
#include "applets/libap/applet_run.h"
#include "bench_text.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

namespace {

// Runs each of three sed scripts through the in-process call and through the applet, over one text
// held both in memory and in a temporary file. The benchmark argument is an index into this table,
// so the DenseRange bounds at both registrations must follow its length. The fixture is built on
// first use, ahead of the timed loops, and removes its file at program exit.
const char *const k_scripts[] = {"s/foo/bar/g", "y/abc/xyz/", "$="};

struct sed_text_fixture {
    std::string text, path;

    sed_text_fixture()
    {
        bench_streams_discarding_stdout();
        text = bench_words_text(1u << 20);
        char tmpl[] = "/tmp/sed_bench_XXXXXX";
        int fd = mkstemp(tmpl);
        // A short write counts as failure too, since the applet would then read less text than
        // sed_text.
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
            abort();
        close(fd);
        // mkstemp has replaced the X characters in tmpl by now, so this is the real file name.
        path = tmpl;
    }
    ~sed_text_fixture() { unlink(path.c_str()); }
};

sed_text_fixture &fixture()
{
    static sed_text_fixture f;
    return f;
}

}  // namespace

static void BM_Sed_Text(benchmark::State &state)
{
    const sed_text_fixture &f = fixture();
    const char *script = k_scripts[state.range(0)];
    for (auto _ : state) {
        // A zeroed request for each round keeps results of one call out of the next.
        sed_api req{};
        char *out = sed_text(f.text.c_str(), script, &req);
        benchmark::DoNotOptimize(out);
        os_free(out);
    }
    state.SetLabel(script);
    state.SetBytesProcessed(state.iterations() * int64_t(f.text.size()));
}
// Both ends are included: 0, 1 and 2.
BENCHMARK(BM_Sed_Text)->DenseRange(0, 2);

static void BM_Sed_Applet(benchmark::State &state)
{
    const sed_text_fixture &f = fixture();
    const char *script = k_scripts[state.range(0)];
    for (auto _ : state) {
        char *argv[] = {const_cast<char *>("sed"), const_cast<char *>(script), const_cast<char *>(f.path.c_str()),
                        nullptr};
        benchmark::DoNotOptimize(run_applet(sed_main, "sed", 3, argv));
    }
    state.SetLabel(script);
    state.SetBytesProcessed(state.iterations() * int64_t(f.text.size()));
}
BENCHMARK(BM_Sed_Applet)->DenseRange(0, 2);
