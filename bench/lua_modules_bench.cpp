// The program's Lua modules against what a script or the C side would use
// instead, each pair over the same data in one process:
//   str.sed / str.awk over a 1 MB text against the sed and awk applets on
//   the same text in a file (output thrown away);
//   buffer.byte and buffer.memset against string.byte and string.rep;
//   lfs.dir over 10,000 files against the lines of io.popen("ls -f");
//   str.cipher_encode of 10 MB against encipher_alloc.
// The ratios are the first of each pair over the second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "applets/editors/awk.h"
#include "applets/editors/sed.h"
#include "applets/libap/applet_run.h"
#include "bench_dir.h"
#include "bench_text.h"
#include "libcrypt/cipher.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "liblue/luabox.h"
#include "liblue/luabox_lib.h"

namespace {

// Times Lua chunks and their rivals over one set of inputs that is built once and kept for the
// whole run. The first call to fixture() fills the struct: a text in memory and in a file, a
// directory of many files, a data block, and one Lua state holding them as the globals TEXT, MANY
// and DATA. Script cases go through run_chunk, applet cases through run_applet_over_text, and the
// C cipher case loops by itself. All script cases share that Lua state, so a global set by one
// chunk would be seen by the next, and the chunks here keep to locals.
struct module_data {
    bench_dir dir{"lua_modules_bench"};
    std::string text, text_path;
    std::string data;  // 10 MB for the ciphers
    lua_State *L;

    module_data()
    {
        bench_streams_discarding_stdout();
        text = bench_words_text(1u << 20);
        text_path = dir.path + "/text";
        FILE *fp = fopen(text_path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        // seq names the files f00001 to f10000 and xargs passes them to touch in batches that fit
        // a command line. The && chain and the exit status of xargs make a failed mkdir, cd or
        // touch end the program here, before a wrong file count can be measured.
        if (system(("mkdir " + dir.path + "/many && cd " + dir.path + "/many && seq -f f%05g 10000 | xargs touch").c_str()) != 0)
            abort();
        data.assign(10u << 20, 'd');
        L = luabox_newstate();
        luabox_openlibs(L);
        // Lua makes its own copy of the bytes, taken with an explicit length, so the script cases
        // and the C side read equal but separate data.
        lua_pushlstring(L, text.data(), text.size());
        lua_setglobal(L, "TEXT");
        lua_pushstring(L, (dir.path + "/many").c_str());
        lua_setglobal(L, "MANY");
        lua_pushlstring(L, data.data(), data.size());
        lua_setglobal(L, "DATA");
    }
    ~module_data()
    {
        lua_close(L);
    }
};

module_data &fixture()
{
    // Built on the first call, which run_chunk and run_applet_over_text make ahead of their loops,
    // so the setup stays out of the timings.
    static module_data f;
    return f;
}

// Runs a chunk compiled once, per iteration.
void run_chunk(benchmark::State &state, const char *chunk)
{
    lua_State *L = fixture().L;
    if (luaL_loadstring(L, chunk) != LUA_OK) abort();
    // luaL_ref pops the compiled function and keeps it in the registry, which protects it from
    // collection and leaves the stack as it was. Compilation is therefore not timed.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        // lua_pcall consumes the function it calls, so a fresh reference is pushed for each
        // iteration.
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            // The message belongs to the Lua stack and must be read before the pop. A failed
            // assert in a chunk also ends up here and marks the benchmark as failed.
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void run_applet_over_text(benchmark::State &state, int (*main_fn)(int, char **), const char *name, const char *prog)
{
    const module_data &f = fixture();
    for (auto _ : state) {
        // The array is rebuilt each round, so changes an applet makes to its pointers do not carry
        // over. The count of 3 passed below leaves out the closing null.
        char *argv[] = {const_cast<char *>(name), const_cast<char *>(prog), const_cast<char *>(f.text_path.c_str()),
                        nullptr};
        benchmark::DoNotOptimize(run_applet(main_fn, name, 3, argv));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.text.size()));
}

}  // namespace

static void BM_LuaMod_StrSed(benchmark::State &state)
{
    run_chunk(state, "str.sed(TEXT, 's/foo/bar/g')");
    state.SetBytesProcessed(state.iterations() * int64_t(fixture().text.size()));
}
BENCHMARK(BM_LuaMod_StrSed)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_SedApplet(benchmark::State &state) { run_applet_over_text(state, sed_main, "sed", "s/foo/bar/g"); }
BENCHMARK(BM_LuaMod_SedApplet)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_StrAwk(benchmark::State &state)
{
    run_chunk(state, "str.awk(TEXT, '{ print $2, $1 }')");
    state.SetBytesProcessed(state.iterations() * int64_t(fixture().text.size()));
}
BENCHMARK(BM_LuaMod_StrAwk)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_AwkApplet(benchmark::State &state)
{
    run_applet_over_text(state, awk_main, "awk", "{ print $2, $1 }");
}
BENCHMARK(BM_LuaMod_AwkApplet)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_BufferByte(benchmark::State &state)
{
    // Copying the function into a local spares a global and a field lookup per byte; the
    // string.byte case does the same, which keeps the loops comparable. Creating the buffer is
    // part of the timed chunk.
    run_chunk(state, "local b, s, byte = buffer.new(TEXT), 0, buffer.byte for i = 1, #TEXT do s = s + byte(b, i) end");
}
BENCHMARK(BM_LuaMod_BufferByte)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_StringByte(benchmark::State &state)
{
    run_chunk(state, "local t, s, byte = TEXT, 0, string.byte for i = 1, #t do s = s + byte(t, i) end");
}
BENCHMARK(BM_LuaMod_StringByte)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_BufferFill(benchmark::State &state)
{
    // Each iteration fills 16 times 1048576 bytes, 16 MiB in all, into one buffer. The string.rep
    // case produces the same amount but makes a new string every time.
    run_chunk(state, "local b = buffer.new(1048576) for i = 1, 16 do buffer.memset(b, i) end");
}
BENCHMARK(BM_LuaMod_BufferFill)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_StringRep(benchmark::State &state)
{
    run_chunk(state, "for i = 1, 16 do local s = string.rep(string.char(i), 1048576) end");
}
BENCHMARK(BM_LuaMod_StringRep)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_LfsDir(benchmark::State &state)
{
    // 10002 is the 10000 files plus the entries "." and "..", which the iterator also returns.
    run_chunk(state, "local n = 0 for name in lfs.dir(MANY) do n = n + 1 end assert(n == 10002)");
}
BENCHMARK(BM_LuaMod_LfsDir)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_LsPipe(benchmark::State &state)
{
    // ls -f turns off sorting and includes "." and "..", hence the same 10002. Starting the
    // process and closing the pipe are inside the timed chunk.
    run_chunk(state, "local n, f = 0, io.popen('ls -f ' .. MANY) for name in f:lines() do n = n + 1 end f:close()"
                     " assert(n == 10002)");
}
BENCHMARK(BM_LuaMod_LsPipe)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_StrCipherEncode(benchmark::State &state)
{
    run_chunk(state, "str.cipher_encode('aes_256_ecb', '000102030405060708090a0b0c0d0e0f', DATA)");
    state.SetBytesProcessed(state.iterations() * int64_t(fixture().data.size()));
}
BENCHMARK(BM_LuaMod_StrCipherEncode)->Unit(benchmark::kMillisecond);

static void BM_LuaMod_CipherEncodeC(benchmark::State &state)
{
    const std::string &data = fixture().data;
    // The initializer sets the first 16 bytes to 0 through 15, and the language fills the other 16
    // with zero.
    uint8_t key[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (auto _ : state) {
        // The context is made, keyed and freed in every round, because the script call it is
        // compared with also takes the cipher name and key each time.
        cipher_ctx *ctx = cipher_init_by_name("aes_256_ecb");
        cipher_set_key(ctx, key);
        uint32_t len = 0;
        void *out = encipher_alloc(ctx, data.data(), data.size(), &len);
        benchmark::DoNotOptimize(out);
        os_free(out);
        cipher_free(ctx);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_LuaMod_CipherEncodeC)->Unit(benchmark::kMillisecond);
