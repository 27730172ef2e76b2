#include "liblue2/buffer/lbuffer.h"

#include <climits>
#include <cstring>

namespace {

// Registry key of the light references: address -> block, weak values.
constexpr char k_light_refs[] = "buffer.light_refs";

struct block_ref {
    unsigned char *p;  // none: no block
    size_t len;
};

bool is_block(lua_State *L, int idx)
{
    if (lua_type(L, idx) != LUA_TUSERDATA) return false;
    if (!lua_getmetatable(L, idx)) return true;
    lua_pop(L, 1);
    return false;
}

block_ref check_block(lua_State *L, int idx)
{
    if (!is_block(L, idx)) luaL_typeerror(L, idx, "buffer");
    return {static_cast<unsigned char *>(lua_touserdata(L, idx)), lua_rawlen(L, idx)};
}

void push_light_refs(lua_State *L)
{
    if (lua_getfield(L, LUA_REGISTRYINDEX, k_light_refs) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, k_light_refs);
}

// The block a light reference at idx was made from; none when the address
// was never handed out or its block is gone.
block_ref light_block(lua_State *L, int idx)
{
    push_light_refs(L);
    lua_pushvalue(L, idx);
    block_ref r{};
    if (lua_rawget(L, -2) == LUA_TUSERDATA) r = {static_cast<unsigned char *>(lua_touserdata(L, -1)), lua_rawlen(L, -1)};
    lua_pop(L, 2);
    return r;
}

// A block, or the block of a recorded light reference (none for another).
block_ref block_or_light(lua_State *L, int idx)
{
    return lua_islightuserdata(L, idx) ? light_block(L, idx) : check_block(L, idx);
}

// The bytes of the string, number or block at idx; none for another value.
const unsigned char *bytes_of(lua_State *L, int idx, size_t *len)
{
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER)
        return reinterpret_cast<const unsigned char *>(lua_tolstring(L, idx, len));
    if (!is_block(L, idx)) return nullptr;
    *len = lua_rawlen(L, idx);
    return static_cast<const unsigned char *>(lua_touserdata(L, idx));
}

// A position against length len: negative ones count from the end, one
// before the start gives 0.
size_t pos_rel(lua_Integer pos, size_t len)
{
    if (pos >= 0) return size_t(pos);
    size_t back = size_t(0) - size_t(pos);
    return back > len ? 0 : len - back + 1;
}

// Argument idx as a start position (default 1, at least 1).
size_t start_pos(lua_State *L, int idx, size_t len)
{
    size_t i = pos_rel(luaL_optinteger(L, idx, 1), len);
    return i < 1 ? 1 : i;
}

// Argument idx as an end position (default def), at most len.
size_t end_pos(lua_State *L, int idx, lua_Integer def, size_t len)
{
    size_t j = pos_rel(luaL_optinteger(L, idx, def), len);
    return j > len ? len : j;
}

// A byte value at argument idx.
unsigned char check_byte(lua_State *L, int idx)
{
    lua_Integer v = luaL_checkinteger(L, idx);
    luaL_argcheck(L, v >= 0 && v <= 255, idx, "value out of range");
    return static_cast<unsigned char>(v);
}

int buffer_new(lua_State *L)
{
    if (lua_isinteger(L, 1)) {
        lua_Integer n = lua_tointeger(L, 1);
        if (n == 0) return 0;
        void *p = lua_newuserdatauv(L, size_t(n), 0);  // a negative size is too big for Lua
        memset(p, 0, size_t(n));
        return 1;
    }
    size_t len = 0;
    const unsigned char *src = bytes_of(L, 1, &len);
    if (!src || len == 0) return 0;
    memcpy(lua_newuserdatauv(L, len, 0), src, len);
    return 1;
}

int buffer_len(lua_State *L)
{
    luaL_checkany(L, 1);
    lua_pushinteger(L, lua_Integer(lua_rawlen(L, 1)));
    return 1;
}

int buffer_lighten(lua_State *L)
{
    block_ref b = check_block(L, 1);
    push_light_refs(L);
    lua_pushlightuserdata(L, b.p);
    lua_pushvalue(L, 1);
    lua_rawset(L, -3);
    lua_pushlightuserdata(L, b.p);
    return 1;
}

int buffer_tostring(lua_State *L)
{
    if (!is_block(L, 1)) return 0;
    lua_pushlstring(L, static_cast<const char *>(lua_touserdata(L, 1)), lua_rawlen(L, 1));
    return 1;
}

// A light reference has no length of its own: nothing.
int buffer_byte(lua_State *L)
{
    if (lua_islightuserdata(L, 1)) return 0;
    block_ref b = check_block(L, 1);
    size_t i = start_pos(L, 2, b.len);
    size_t j = end_pos(L, 3, lua_Integer(i), b.len);
    if (i > j) return 0;
    size_t n = j - i + 1;
    if (n > LUA_MINSTACK && (n >= size_t(INT_MAX) || !lua_checkstack(L, int(n))))
        return luaL_error(L, "bytes interval too long");
    for (size_t k = 0; k < n; k++) lua_pushinteger(L, b.p[i - 1 + k]);
    return int(n);
}

// Values that would reach past the end are refused before any is stored.
int buffer_byteset(lua_State *L)
{
    block_ref b = check_block(L, 1);
    size_t pos = start_pos(L, 2, b.len);
    int top = lua_gettop(L);
    size_t n = top > 2 ? size_t(top - 2) : 0;
    if (n > 0 && (pos > b.len || n > b.len - pos + 1)) return luaL_argerror(L, 2, "position out of range");
    for (size_t k = 0; k < n; k++) b.p[pos - 1 + k] = check_byte(L, int(k) + 3);
    return 0;
}

int buffer_memset(lua_State *L)
{
    block_ref b = check_block(L, 1);
    memset(b.p, check_byte(L, 2), b.len);
    return 0;
}

// Source bytes i..j to the destination from pos, when all of them land in
// it; ranges may overlap within one block.
int buffer_memcpy(lua_State *L)
{
    block_ref dst = block_or_light(L, 1);
    size_t pos = pos_rel(luaL_checkinteger(L, 2), dst.len);
    size_t slen = 0;
    const unsigned char *src = bytes_of(L, 3, &slen);
    if (!src) {
        luaL_checkany(L, 3);
        return 0;
    }
    size_t i = start_pos(L, 4, slen);
    size_t j = end_pos(L, 5, lua_Integer(slen), slen);
    if (j > dst.len) j = dst.len;
    if (!dst.p || pos < 1 || pos > dst.len || i > j) return 0;
    size_t n = j - i + 1;
    if (n <= dst.len - pos + 1) memmove(dst.p + pos - 1, src + i - 1, n);
    return 0;
}

int buffer_sub(lua_State *L)
{
    block_ref b = block_or_light(L, 1);
    size_t i = start_pos(L, 2, b.len);
    size_t j = end_pos(L, 3, -1, b.len);
    if (!b.p || i > j)
        lua_pushliteral(L, "");
    else
        lua_pushlstring(L, reinterpret_cast<const char *>(b.p) + i - 1, j - i + 1);
    return 1;
}

constexpr luaL_Reg k_funcs[] = {
    {"new", buffer_new},         {"len", buffer_len},         {"lighten", buffer_lighten},
    {"tostring", buffer_tostring}, {"byte", buffer_byte},     {"byteset", buffer_byteset},
    {"memset", buffer_memset},   {"memcpy", buffer_memcpy},   {"sub", buffer_sub},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_buffer(lua_State *L)
{
    luaL_newlib(L, k_funcs);
    lua_pushliteral(L, "Lua buffer");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, "0.2");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
