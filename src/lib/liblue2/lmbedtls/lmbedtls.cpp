/*
 * Builds the Lua tables for Base64 and message digests on Mbed TLS and joins them with the ssl
 * table into one module. Script functions check their arguments first and raise argument errors; a
 * library code they did not expect goes to lmbedtls_unexpected, which does not return. Working
 * data sits in Lua buffers or stack arrays, so an error that jumps out leaves nothing to free.
 */
#include "liblue2/lmbedtls/lmbedtls.h"

#include <mbedtls/base64.h>
#include <mbedtls/error.h>
#include <mbedtls/md.h>

#include <cstring>

#include "libpal/string/str_hex.h"

const char *lmbedtls_strerror(int code, char buf[256])
{
    mbedtls_strerror(code, buf, 256);
    return buf;
}

// luaL_error formats the message into a Lua string before it jumps, so text may live on this stack
// frame. It is declared to return int, hence the unreachable mark after it.
void lmbedtls_unexpected(lua_State *L, int code, const char *file, int line)
{
    // The location from the source tree down, not the build machine's path.
    const char *rel = strstr(file, "src/lib/");
    char text[256];
    luaL_error(L, "unexpected error %d (%s) at %s:%d", code, lmbedtls_strerror(code, text), rel ? rel : file, line);
    __builtin_unreachable();
}

// The result points into the Lua string, so it holds only while that string stays on the stack.
// For "hello" with start 3, left is 5 - 2 = 3 and the part is "llo"; start 6 is accepted and gives
// an empty part.
const char *lmbedtls_check_range(lua_State *L, int arg, size_t *len)
{
    size_t size;
    const char *s = luaL_checklstring(L, arg, &size);
    lua_Integer start = luaL_optinteger(L, arg + 1, 1);
    // This check must come before the subtraction below, which would wrap for a start past size +
    // 1.
    luaL_argcheck(L, start >= 1 && (lua_Unsigned)start <= size + 1, arg + 1, "value out of range");
    size_t left = size - (size_t)(start - 1);
    lua_Integer count = luaL_optinteger(L, arg + 2, (lua_Integer)left);
    luaL_argcheck(L, count >= 0 && (lua_Unsigned)count <= left, arg + 2, "value out of range");
    *len = (size_t)count;
    return s + (start - 1);
}

namespace {

// Both directions in two calls: the size first, then into a buffer of it.
using base64_fn = int (*)(unsigned char *, size_t, size_t *, const unsigned char *, size_t);

int base64_run(lua_State *L, base64_fn fn)
{
    size_t len;
    const auto *src = (const unsigned char *)lmbedtls_check_range(L, 1, &len);
    size_t need = 0;
    // Without a buffer the library reports "too small" and stores the size it needs.
    int rc = fn(nullptr, 0, &need, src, len);
    luaL_argcheck(L, rc != MBEDTLS_ERR_BASE64_INVALID_CHARACTER, 1, "invalid value");
    // A zero size ends here whatever the code, so the second call has a real buffer to fill.
    if (rc == 0 || need == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (rc != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
        LMBEDTLS_UNEXPECTED(L, rc);
    luaL_Buffer b;
    auto *out = (unsigned char *)luaL_buffinitsize(L, &b, need);
    size_t got = 0;
    rc = fn(out, need, &got, src, len);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    // got can be less than need: when encoding, need also counts a terminating zero. Three input
    // bytes give need 5 and got 4.
    luaL_pushresultsize(&b, got);
    return 1;
}

int base64_encode(lua_State *L) { return base64_run(L, mbedtls_base64_encode); }
int base64_decode(lua_State *L) { return base64_run(L, mbedtls_base64_decode); }

constexpr luaL_Reg k_base64_funcs[] = {
    {"encode", base64_encode},
    {"decode", base64_decode},
    {nullptr, nullptr},
};

// The digests scripts may name. Mbed TLS knows more (MD2, MD4) that stay
// out.
constexpr const char *k_md_names[] = {"MD5", "RIPEMD160", "SHA1", "SHA", "SHA224", "SHA256", "SHA384", "SHA512"};

// Names match exactly, case included. A listed name that the linked library does not provide
// leaves info null and raises the same error as an unknown one.
const mbedtls_md_info_t *md_check_info(lua_State *L, int arg)
{
    const char *name = luaL_checkstring(L, arg);
    const mbedtls_md_info_t *info = nullptr;
    for (const char *known : k_md_names)
        if (strcmp(name, known) == 0)
            info = mbedtls_md_info_from_string(name);
    luaL_argcheck(L, info != nullptr, arg, "invalid value");
    return info;
}

int md_push(lua_State *L, const unsigned char *digest, size_t len, int raw)
{
    if (raw) {
        lua_pushlstring(L, (const char *)digest, len);
    } else {
        // Sized for the longest digest at two characters a byte plus the terminator; a 32-byte
        // SHA256 digest gives 64 characters.
        char hex[2 * MBEDTLS_MD_MAX_SIZE + 1];
        str_hex_encode(digest, (ssize_t)len, hex, sizeof hex);
        lua_pushlstring(L, hex, 2 * len);
    }
    return 1;
}

int md_hash(lua_State *L)
{
    const mbedtls_md_info_t *info = md_check_info(L, 1);
    size_t len;
    const char *data = luaL_checklstring(L, 2, &len);
    unsigned char digest[MBEDTLS_MD_MAX_SIZE];
    int rc = mbedtls_md(info, (const unsigned char *)data, len, digest);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    // An absent third argument counts as false, so hex is the default.
    return md_push(L, digest, mbedtls_md_get_size(info), lua_toboolean(L, 3));
}

int md_hmac(lua_State *L)
{
    const mbedtls_md_info_t *info = md_check_info(L, 1);
    size_t key_len, len;
    const char *key = luaL_checklstring(L, 2, &key_len);
    const char *data = luaL_checklstring(L, 3, &len);
    unsigned char digest[MBEDTLS_MD_MAX_SIZE];
    int rc = mbedtls_md_hmac(info, (const unsigned char *)key, key_len, (const unsigned char *)data, len, digest);
    if (rc != 0)
        LMBEDTLS_UNEXPECTED(L, rc);
    // The raw flag is argument 4 here because the key takes the second place.
    return md_push(L, digest, mbedtls_md_get_size(info), lua_toboolean(L, 4));
}

constexpr luaL_Reg k_md_funcs[] = {
    {"hash", md_hash},
    {"hmac", md_hmac},
    {nullptr, nullptr},
};

// Each name needs a dot: luaopen_mbedtls uses the text after it as the field name.
constexpr luaL_Reg k_submodules[] = {
    {"mbedtls.base64", luaopen_mbedtls_base64},
    {"mbedtls.md", luaopen_mbedtls_md},
    {"mbedtls.ssl", luaopen_mbedtls_ssl},
};

}  // namespace

int luaopen_mbedtls_base64(lua_State *L)
{
    luaL_newlib(L, k_base64_funcs);
    return 1;
}

int luaopen_mbedtls_md(lua_State *L)
{
    luaL_newlib(L, k_md_funcs);
    return 1;
}

int luaopen_mbedtls(lua_State *L)
{
    luaL_checkversion(L);
    lua_newtable(L);
    for (const luaL_Reg &sub : k_submodules) {
        // The 0 keeps the submodule out of the globals. The call leaves the module on the stack,
        // and lua_setfield pops it into the table below.
        luaL_requiref(L, sub.name, sub.func, 0);
        lua_setfield(L, -2, strchr(sub.name, '.') + 1);
    }
    lua_pushliteral(L, "mbedtls");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, "0.2.2");
    lua_setfield(L, -2, "_VERSION");
    return 1;
}
