// The str and buffer functions called with arguments the input picks: each
// call is a function byte, an argument count and per argument a kind byte
// (nil, small or extreme integers, floats, strings cut from the input,
// blocks made by earlier calls, their light references, foreign light and
// full userdata, tables, booleans) followed by its bytes. Calls run in
// protected mode in one state with a memory limit; Lua errors are the
// expected answer to bad arguments, anything ASan or UBSan sees is a find.
// sed and awk are left out: their scripts can write files (their own
// targets fuzz them).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "liblue/luabox.h"
#include "liblue/luabox_lib.h"

namespace {

struct target {
    const char *module;
    const char *name;
};

constexpr target k_targets[] = {
    {"str", "conf_dec"},       {"str", "remove_utf8bom"}, {"str", "csv2table"},   {"str", "md5"},
    {"str", "sm3"},            {"str", "cipher_encode"},  {"str", "cipher_decode"}, {"str", "base64_encode"},
    {"str", "base64_decode"},  {"str", "url_args_encode"}, {"str", "hex_encode"}, {"str", "hex_decode"},
    {"str", "bwith"},          {"str", "ewith"},          {"str", "find"},        {"str", "match"},
    {"str", "glob"},           {"str", "delchars"},       {"str", "trim"},        {"str", "sort"},
    {"buffer", "new"},         {"buffer", "len"},         {"buffer", "lighten"},  {"buffer", "tostring"},
    {"buffer", "byte"},        {"buffer", "byteset"},     {"buffer", "memset"},   {"buffer", "memcpy"},
    {"buffer", "sub"},
};
constexpr size_t k_ntargets = sizeof k_targets / sizeof k_targets[0];

constexpr const char *k_cipher_names[] = {"aes_256_ecb", "AES_128_ECB", "sm4", "rc4"};
constexpr lua_Integer k_extremes[] = {INT64_MIN, INT64_MAX, -1, 0, 1, INT32_MAX, int64_t(1) << 32, -(int64_t(1) << 40)};
constexpr int k_pool_max = 8;

lua_State *g_L;
luabox_mem g_mem{0, 256u << 20};
int g_foreign;  // an address no block has

struct reader {
    const uint8_t *p;
    const uint8_t *end;
    uint8_t byte() { return p < end ? *p++ : 0; }
    bool done() const { return p >= end; }
};

// Pushes argument kind k; pool is the table of blocks at index pool_idx.
void push_arg(lua_State *L, reader &in, int pool_idx)
{
    uint8_t kind = in.byte();
    switch (kind % 12) {
    case 0:
        lua_pushnil(L);
        break;
    case 1:
        lua_pushinteger(L, lua_Integer(in.byte()) - 40);
        break;
    case 2:
        lua_pushinteger(L, k_extremes[in.byte() % (sizeof k_extremes / sizeof k_extremes[0])]);
        break;
    case 3:
        lua_pushnumber(L, (lua_Number(in.byte()) - 128) / 7.0);
        break;
    case 4: {
        size_t n = in.byte();
        if (n > size_t(in.end - in.p)) n = size_t(in.end - in.p);
        lua_pushlstring(L, reinterpret_cast<const char *>(in.p), n);
        in.p += n;
        break;
    }
    case 5:
    case 6: {
        lua_rawgeti(L, pool_idx, in.byte() % k_pool_max + 1);
        if (kind % 12 == 6 && lua_type(L, -1) == LUA_TUSERDATA) {
            void *p = lua_touserdata(L, -1);
            lua_pop(L, 1);
            lua_pushlightuserdata(L, p);
        }
        break;
    }
    case 7:
        lua_pushlightuserdata(L, &g_foreign);
        break;
    case 8:
        lua_getglobal(L, "io");
        lua_getfield(L, -1, "stdout");
        lua_remove(L, -2);
        break;
    case 9:
        lua_createtable(L, 0, 0);
        break;
    case 10:
        lua_pushboolean(L, in.byte() & 1);
        break;
    default:
        lua_pushstring(L, k_cipher_names[in.byte() % 4]);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    os_vfd_init();
    kxfile_init();
    g_L = luabox_newstate2(&g_mem);
    if (!g_L) abort();
    luabox_openlibs(g_L);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lua_State *L = g_L;
    int top = lua_gettop(L);
    lua_createtable(L, k_pool_max, 0);
    int pool = lua_gettop(L);
    int pooled = 0;
    reader in{data, data + size};
    for (int calls = 0; !in.done() && calls < 64; calls++) {
        const target &t = k_targets[in.byte() % k_ntargets];
        int nargs = in.byte() % 7;
        lua_getglobal(L, t.module);
        lua_getfield(L, -1, t.name);
        lua_remove(L, -2);
        for (int i = 0; i < nargs; i++) push_arg(L, in, pool);
        int base = lua_gettop(L) - nargs - 1;
        if (lua_pcall(L, nargs, LUA_MULTRET, 0) == LUA_OK && lua_gettop(L) > base &&
            lua_type(L, base + 1) == LUA_TUSERDATA) {
            lua_pushvalue(L, base + 1);
            lua_rawseti(L, pool, pooled++ % k_pool_max + 1);
        }
        lua_settop(L, pool);
    }
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT);
    return 0;
}
