// Ini files of N keys (sections of 1000 keys, a comment before each
// section): loading the text, and looking every key up once. Both should
// grow linearly with N.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "libconf/ini/ini.h"

namespace {

// The key numbers run on across sections and do not restart: key2500 stands in [sec2], and 10000
// keys make the sections sec0 to sec9.
std::string ini_text(int keys)
{
    std::string text;
    for (int i = 0; i < keys; i++) {
        if (i % 1000 == 0)
            text += "; part " + std::to_string(i / 1000) + "\n[sec" + std::to_string(i / 1000) + "]\n";
        text += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    }
    return text;
}

}  // namespace

static void BM_IniLoad(benchmark::State &state)
{
    const int keys = int(state.range(0));
    const std::string text = ini_text(keys);
    for (auto _ : state) {
        dictionary *d = ini_load_str(text.c_str());
        benchmark::DoNotOptimize(d);
        ini_free(d);
    }
    // Hands N to Complexity(), which fits the times of the four sizes to a growth curve.
    state.SetComplexityN(keys);
}
BENCHMARK(BM_IniLoad)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_IniLookupEveryKey(benchmark::State &state)
{
    const int keys = int(state.range(0));
    dictionary *d = ini_load_str(ini_text(keys).c_str());
    std::string names;
    // The lookup names, section and key joined by a tab, are packed into one string with a NUL
    // after each, as in "sec2", tab, "key2500". Building them here leaves string formatting out of
    // the timed loop.
    for (int i = 0; i < keys; i++)
        names += "sec" + std::to_string(i / 1000) + '\t' + "key" + std::to_string(i) + '\0';
    for (auto _ : state) {
        // strlen(k) + 1 steps over a name and its NUL, so the walk ends exactly at names.size().
        for (const char *k = names.data(); k < names.data() + names.size(); k += strlen(k) + 1)
            benchmark::DoNotOptimize(ini_get_str(d, k, nullptr));
    }
    ini_free(d);
    state.SetComplexityN(keys);
}
BENCHMARK(BM_IniLookupEveryKey)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity();
