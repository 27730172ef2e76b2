// mbedtls.md through a Lua state against Mbed TLS called from C on the
// same 100 MB: the module's cost over the library's. bench/mbedtls_speed.sh
// puts the digests beside openssl dgst and TLS over loopback beside openssl
// s_client and s_server.
#include <benchmark/benchmark.h>
#include <mbedtls/md.h>

#include <string>

#include "liblue2/lmbedtls/lmbedtls.h"

namespace {

constexpr size_t k_size = 100u << 20;

// One buffer, built on first use, feeds both the C calls and the Lua global DATA, so both sides
// hash the same bytes.
const std::string &data()
{
    static const std::string d(k_size, 'x');
    return d;
}

lua_State *state()
{
    static lua_State *L = [] {
        lua_State *s = luaL_newstate();
        luaL_openlibs(s);
        // The last argument also stores the module as the global mbedtls, which the chunks use.
        // The call leaves the module on the stack, hence the pop.
        luaL_requiref(s, "mbedtls", luaopen_mbedtls, 1);
        lua_pop(s, 1);
        // Lua copies the 100 MB into a string of its own once, at set-up. The chunks then pass
        // DATA by reference, so no copy is timed.
        lua_pushlstring(s, data().data(), data().size());
        lua_setglobal(s, "DATA");
        return s;
    }();
    return L;
}

// Compiles the chunk once, outside the timing, and keeps the function on the stack for the loop.
void run_chunk(benchmark::State &st, const char *chunk)
{
    lua_State *L = state();
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        st.SkipWithError(lua_tostring(L, -1));
        return;
    }
    for (auto _ : st) {
        // lua_pcall pops the function it runs, so a copy is pushed and the compiled chunk stays on
        // top for the next iteration.
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            st.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    // Drops the chunk and an error message, if there is one, because the next benchmark uses the
    // same state.
    lua_settop(L, 0);
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)k_size);
}

void BM_Md_Sha256Module(benchmark::State &st) { run_chunk(st, "mbedtls.md.hash('SHA256', DATA)"); }
void BM_Md_HmacSha256Module(benchmark::State &st) { run_chunk(st, "mbedtls.md.hmac('SHA256', 'key', DATA)"); }

void BM_Md_Sha256C(benchmark::State &st)
{
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    // A SHA-256 digest is 32 bytes, and so is its HMAC.
    unsigned char out[32];
    for (auto _ : st) {
        mbedtls_md(info, (const unsigned char *)data().data(), k_size, out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)k_size);
}

void BM_Md_HmacSha256C(benchmark::State &st)
{
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    unsigned char out[32];
    for (auto _ : st) {
        // The same three-byte key as in the module's chunk; the length leaves out the NUL.
        mbedtls_md_hmac(info, (const unsigned char *)"key", 3, (const unsigned char *)data().data(), k_size, out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)k_size);
}

BENCHMARK(BM_Md_Sha256Module)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md_Sha256C)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md_HmacSha256Module)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md_HmacSha256C)->Unit(benchmark::kMillisecond);

}  // namespace
