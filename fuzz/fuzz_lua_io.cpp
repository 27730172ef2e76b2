// File text from outside through the Lua host: the input's first byte picks
// a list of read formats, the rest is the file. A host state reads the file
// with those formats until they fail, iterates it with io.lines, reads it
// byte-exact whole, and loads it as a text chunk (byte-order mark, '#'
// line, precompiled-chunk test of the loader; binary chunks are refused by
// the mode, since Lua does not check them).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "liblue/luabox.h"
#include "liblue/luabox_lib.h"

namespace {

lua_State *g_L = nullptr;
std::string g_path;

// Formats by bit of the first byte: a text, or a count when text is none.
struct format {
    const char *text;
    int count;
};
constexpr format k_formats[] = {{"n", 0}, {"l", 0}, {"L", 0}, {nullptr, 1}, {nullptr, 0}, {"a", 0}, {nullptr, 7}, {"n", 0}};

constexpr char k_chunk[] = R"~(
local path, fmt = ...
local f = assert(io.open(path, "rb"))
for _ = 1, 10000 do
  local a = f:read(table.unpack(fmt))
  if a == nil or a == "" then break end
end
f:close()
local n = 0
for l in io.lines(path, "L") do n = n + #l end
local whole = io.open(path):read("a")
assert(n == #whole, "lines and the whole file differ")
for a, b in io.lines(path, "n", 3) do end
loadfile(path, "t")
)~";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    os_vfd_init();
    kxfile_init();
    char tmpl[] = "/tmp/fuzz_lua_io_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    g_path = tmpl;
    atexit([] { unlink(g_path.c_str()); });
    g_L = luabox_newstate();
    luabox_openlibs(g_L);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    FILE *fp = fopen(g_path.c_str(), "wb");
    if (!fp) abort();
    fwrite(data + 1, 1, size - 1, fp);
    fclose(fp);
    lua_State *L = g_L;
    int top = lua_gettop(L);
    if (luaL_loadbuffer(L, k_chunk, sizeof k_chunk - 1, "=fuzz") != LUA_OK) abort();
    lua_pushstring(L, g_path.c_str());
    lua_newtable(L);
    for (int i = 0, n = 1; i < 8; i++) {
        if (!(data[0] & (1 << i))) continue;
        if (k_formats[i].text)
            lua_pushstring(L, k_formats[i].text);
        else
            lua_pushinteger(L, k_formats[i].count);
        lua_rawseti(L, -2, n++);
    }
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        if (msg && strstr(msg, "lines and the whole file differ")) abort();
    }
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
