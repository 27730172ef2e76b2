// The Lua host's io library and module search against Lua's own, in one
// process over the same static Lua library: a host state (luabox_openlibs,
// files on the virtual streams) and a plain one (luaL_openlibs, the C
// library's streams) run the same chunk. Reading a 100 MB text file line by
// line and whole, a million io.write calls into a file, and require of a
// 16 KiB module from a ZIP mounted as a volume against the same module from
// a directory. The files live in a fresh directory under /tmp, removed at
// exit. Ratios: bench/lua_startup.sh prints them with the start-up times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libvfs/libvfs.h"
#include "libvfs/vfs_phy.h"
#include "liblue/luabox.h"
#include "liblue/luabox_lib.h"

namespace {

constexpr size_t k_text_size = 100u << 20;

struct lua_files {
    bench_dir dir{"lua_bench"};
    std::string text, out, mod_dir, volume;
    std::vector<char> zip;
    char zip_url[4096] = {};

    lua_files()
    {
        os_vfd_init();
        kxfile_init();
        kxfile_set_rw_bsize(2u << 20);
        kxfile_vfs_set_drv(vfs_kxfile_drv());
        libvfs_init();
        text = dir.path + "/text";
        out = dir.path + "/out";
        mod_dir = dir.path + "/mods";
        // lines of 20 to 99 bytes
        FILE *fp = fopen(text.c_str(), "wb");
        std::string line;
        for (size_t n = 0, i = 0; n < k_text_size; n += line.size(), i++) {
            line = std::string(20 + i * 7 % 80, char('a' + i % 26)) + "\n";
            fwrite(line.data(), 1, line.size(), fp);
        }
        fclose(fp);
        std::string mod = "local M = {}\n";
        for (int i = 0; i < 400; i++)
            mod += "function M.f" + std::to_string(i) + "(a, b) return a * " + std::to_string(i) + " + b end\n";
        mod += "return M\n";
        if (system(("mkdir -p " + mod_dir).c_str()) != 0) abort();
        fp = fopen((mod_dir + "/benchmod.lua").c_str(), "wb");
        fwrite(mod.data(), 1, mod.size(), fp);
        fclose(fp);
        std::string zip_path = dir.path + "/mods.zip";
        std::string py = "import zipfile\nz = zipfile.ZipFile('" + zip_path + "', 'w', zipfile.ZIP_DEFLATED)\n"
                         "z.write('" + mod_dir + "/benchmod.lua', 'benchmod.lua')\nz.close()\n";
        FILE *p = popen("python3 -", "w");
        if (!p) abort();
        fputs(py.c_str(), p);
        if (pclose(p) != 0) abort();
        fp = fopen(zip_path.c_str(), "rb");
        zip.resize(1 << 20);
        zip.resize(fread(zip.data(), 1, zip.size(), fp));
        fclose(fp);
        char vol[4096];
        luabox_mount_zip_vfs(zip.data(), zip.size(), vol);
        volume = vol;
    }
    ~lua_files()
    {
        libvfs_uninit();
    }
};

lua_files &files()
{
    static lua_files f;
    return f;
}

lua_State *host_state()
{
    lua_State *L = luabox_newstate();
    luabox_openlibs(L);
    return L;
}

lua_State *plain_state()
{
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

void set_global(lua_State *L, const char *name, const std::string &value)
{
    lua_pushstring(L, value.c_str());
    lua_setglobal(L, name);
}

// Runs chunk once per iteration in the state; bytes per iteration as given.
void run_chunk(benchmark::State &state, lua_State *L, const char *chunk, int64_t bytes)
{
    lua_files &f = files();
    set_global(L, "TEXT", f.text);
    set_global(L, "OUT", f.out);
    set_global(L, "VOLUME", f.volume);
    set_global(L, "MODS", f.mod_dir);
    for (auto _ : state) {
        if (luaL_dostring(L, chunk) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    if (bytes) state.SetBytesProcessed(state.iterations() * bytes);
    lua_close(L);
}

constexpr char k_lines[] = "local n = 0 for l in io.lines(TEXT) do n = n + 1 end";
constexpr char k_all[] = "local f = io.open(TEXT, 'rb') local s = f:read('a') f:close() assert(#s > 0)";
constexpr char k_writes[] = "io.output(OUT) for i = 1, 1000000 do io.write('0123456789abcdef\\n') end io.close()"
                            " io.output(io.stdout)";
constexpr char k_require[] = "for i = 1, 100 do package.loaded.benchmod = nil require('benchmod') end";

void BM_Lua_ReadLines_Host(benchmark::State &s) { run_chunk(s, host_state(), k_lines, k_text_size); }
void BM_Lua_ReadLines_Plain(benchmark::State &s) { run_chunk(s, plain_state(), k_lines, k_text_size); }
void BM_Lua_ReadAll_Host(benchmark::State &s) { run_chunk(s, host_state(), k_all, k_text_size); }
void BM_Lua_ReadAll_Plain(benchmark::State &s) { run_chunk(s, plain_state(), k_all, k_text_size); }
void BM_Lua_Writes_Host(benchmark::State &s) { run_chunk(s, host_state(), k_writes, 17000000); }
void BM_Lua_Writes_Plain(benchmark::State &s) { run_chunk(s, plain_state(), k_writes, 17000000); }

void require_from(benchmark::State &s, lua_State *L, const char *path)
{
    std::string chunk = std::string("package.path = ") + path + " " + k_require;
    run_chunk(s, L, chunk.c_str(), 0);
}

// The module from the volume, alone and as the first entry after the
// twenty program-path entries of a real LUA_PATH; from the directory in a
// host and in a plain state.
void BM_Lua_Require_Archive(benchmark::State &s) { require_from(s, host_state(), "VOLUME .. ':/?.lua'"); }
void BM_Lua_Require_ArchiveFullPath(benchmark::State &s)
{
    char path[4096] = "";
    char exe[4096];
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) exe[0] = '\0';
    add_env(path, exe);
    std::string p = "'" + std::string(path) + "' .. VOLUME .. ':/?.lua'";
    require_from(s, host_state(), p.c_str());
}
void BM_Lua_Require_Dir(benchmark::State &s) { require_from(s, host_state(), "MODS .. '/?.lua'"); }
void BM_Lua_Require_DirPlain(benchmark::State &s) { require_from(s, plain_state(), "MODS .. '/?.lua'"); }

}  // namespace

BENCHMARK(BM_Lua_ReadLines_Host)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_ReadLines_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_ReadAll_Host)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_ReadAll_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Writes_Host)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Writes_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Require_Archive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Require_ArchiveFullPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Require_Dir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Require_DirPlain)->Unit(benchmark::kMillisecond);
