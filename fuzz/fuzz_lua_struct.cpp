// Formats and data from outside through the struct module: the input up to
// its first NUL byte is the format, the rest the data. A plain state asks
// for the format's size, unpacks the data, packs what came out again and
// unpacks that (formats with 'c0' excepted: the count they consume is not
// returned); the sizes and positions must agree wherever the format has a
// fixed size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblue2/struct/lstruct.h"

namespace {

lua_State *g_L = nullptr;

constexpr char k_chunk[] = R"~(
local fmt, data = ...
local ok, size = pcall(struct.size, fmt)
local res = table.pack(pcall(struct.unpack, fmt, data))
if not res[1] then return end
local nxt = res[res.n]
if ok and nxt - 1 ~= size then error("size " .. size .. " but unpack ended at " .. nxt, 0) end
if fmt:find("c0+%f[^%d]") then return end  -- its count is not among the values
local again = table.pack(pcall(struct.pack, fmt, table.unpack(res, 2, res.n - 1)))
if not again[1] then
  -- only values the format cannot take back: a string with a zero for 's'
  if not tostring(again[2]):find("zeros", 1, true) then error("repack: " .. tostring(again[2]), 0) end
  return
end
local back = table.pack(pcall(struct.unpack, fmt, again[2]))
if not back[1] then error("unpack of the repacked data: " .. tostring(back[2]), 0) end
if ok and #again[2] ~= size then error("repacked " .. #again[2] .. " bytes, size " .. size, 0) end
)~";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_L = luaL_newstate();
    if (!g_L) abort();
    luaL_openlibs(g_L);
    luaL_requiref(g_L, "struct", luaopen_struct, 1);
    lua_pop(g_L, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *p = reinterpret_cast<const char *>(data);
    const void *nul = memchr(p, 0, size);
    size_t flen = nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : size;
    if (luaL_loadbuffer(g_L, k_chunk, sizeof k_chunk - 1, "=fuzz") != LUA_OK) abort();
    lua_pushlstring(g_L, p, flen);
    lua_pushlstring(g_L, p + flen + (nul ? 1 : 0), size - flen - (nul ? 1 : 0));
    if (lua_pcall(g_L, 2, 0, 0) != LUA_OK) {
        const char *msg = lua_tostring(g_L, -1);
        fprintf(stderr, "struct disagrees with itself: %s\n", msg ? msg : "?");
        abort();
    }
    lua_settop(g_L, 0);
    lua_gc(g_L, LUA_GCSTEP, 0);
    return 0;
}
