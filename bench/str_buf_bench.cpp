// Appending to the text builder against std::string: whole texts built from
// nothing, state.range(0) appends each, growth included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "libpal/string/str_buf.h"

namespace {

// Builds the same text with str_buf and with std::string, in pairs that append a fixed piece, a
// single character or a formatted field. Each iteration starts from an empty builder and ends by
// releasing it, so allocation, growth and freeing are all in the time. The benchmark argument is
// the number of appends per iteration, and the two helpers turn it into item and byte rates after
// the loop.
constexpr char k_piece[] = "key=value; more";  // 15 bytes

void set_items(benchmark::State &state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void set_bytes(benchmark::State &state, size_t per_append)
{
    set_items(state);
    // With 4096 appends of 15 bytes, one iteration counts as 61440 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0) * (int64_t)per_append);
}

}  // namespace

static void BM_StrBuf_Add(benchmark::State &state)
{
    for (auto _ : state) {
        str_buf *sb = str_buf_new();
        for (int64_t i = 0; i < state.range(0); i++)
            str_buf_add(sb, k_piece, sizeof k_piece - 1);
        benchmark::DoNotOptimize(sb->data);
        str_buf_free(sb);
    }
    // sizeof counts the closing NUL of the array, so one is taken off here and in the appends.
    set_bytes(state, sizeof k_piece - 1);
}
BENCHMARK(BM_StrBuf_Add)->Arg(64)->Arg(4096);

static void BM_StrBuf_StdAppend(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < state.range(0); i++)
            s.append(k_piece, sizeof k_piece - 1);
        benchmark::DoNotOptimize(s.data());
    }
    set_bytes(state, sizeof k_piece - 1);
}
BENCHMARK(BM_StrBuf_StdAppend)->Arg(64)->Arg(4096);

static void BM_StrBuf_Addc(benchmark::State &state)
{
    for (auto _ : state) {
        str_buf *sb = str_buf_new();
        for (int64_t i = 0; i < state.range(0); i++)
            str_buf_addc(sb, 'a' + (int)(i & 15));
        benchmark::DoNotOptimize(sb->data);
        str_buf_free(sb);
    }
    set_bytes(state, 1);
}
BENCHMARK(BM_StrBuf_Addc)->Arg(1024)->Arg(65536);

static void BM_StrBuf_StdPushBack(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < state.range(0); i++)
            s.push_back((char)('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data());
    }
    set_bytes(state, 1);
}
BENCHMARK(BM_StrBuf_StdPushBack)->Arg(1024)->Arg(65536);

static void BM_StrBuf_Printf(benchmark::State &state)
{
    for (auto _ : state) {
        str_buf *sb = str_buf_new();
        for (int64_t i = 0; i < state.range(0); i++)
            str_buf_printf(sb, "%s=%d;", "count", (int)i);
        benchmark::DoNotOptimize(sb->data);
        str_buf_free(sb);
    }
    // Only items are reported because the field length varies: "count=7;" has 8 characters and
    // "count=4095;" has 11.
    set_items(state);
}
BENCHMARK(BM_StrBuf_Printf)->Arg(64)->Arg(4096);

static void BM_StrBuf_StdSnprintfAppend(benchmark::State &state)
{
    for (auto _ : state) {
        std::string s;
        char tmp[64];
        for (int64_t i = 0; i < state.range(0); i++) {
            // snprintf returns the full length even when it truncates. The longest field here has
            // 11 characters and fits in 64, so n is what tmp really holds.
            int n = snprintf(tmp, sizeof tmp, "%s=%d;", "count", (int)i);
            s.append(tmp, (size_t)n);
        }
        benchmark::DoNotOptimize(s.data());
    }
    set_items(state);
}
BENCHMARK(BM_StrBuf_StdSnprintfAppend)->Arg(64)->Arg(4096);
