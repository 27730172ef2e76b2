// The mbedtls Lua module over Mbed TLS: Base64 (mbedtls.base64), digests and
// HMACs (mbedtls.md), and TLS or DTLS connections over transports the
// script brings (mbedtls.ssl, lmbedtls_ssl.cpp).
//
// Every result is copied into a Lua value. Bad arguments raise Lua errors;
// an Mbed TLS failure that should not happen raises "unexpected error %d
// (%s) at FILE:LINE". Everything runs on the thread of its Lua state; the
// module keeps no process-wide state (the ssl submodule keeps its shared
// random generator and cookie key in the state's registry).
#pragma once

#include <lua.hpp>

#include <cstddef>

extern "C" {
// The module table with base64, md and ssl (also in package.loaded under
// "mbedtls.base64", "mbedtls.md" and "mbedtls.ssl"), _NAME and _VERSION.
int luaopen_mbedtls(lua_State *L);
int luaopen_mbedtls_base64(lua_State *L);
int luaopen_mbedtls_md(lua_State *L);
int luaopen_mbedtls_ssl(lua_State *L);
}

// The string at arg and the part chosen by the optional start (arg + 1,
// default 1) and length (arg + 2, default the rest): "value out of range"
// for a start outside 1 .. #s + 1 or a length outside 0 .. the bytes left.
const char *lmbedtls_check_range(lua_State *L, int arg, size_t *len);

// Raises "unexpected error CODE (TEXT) at FILE:LINE".
[[noreturn]] void lmbedtls_unexpected(lua_State *L, int code, const char *file, int line);
#define LMBEDTLS_UNEXPECTED(L, code) lmbedtls_unexpected((L), (code), __FILE__, __LINE__)

// The Mbed TLS text of code, in a 256-byte buffer.
const char *lmbedtls_strerror(int code, char buf[256]);
