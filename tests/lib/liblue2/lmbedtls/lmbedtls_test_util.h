// Plain Lua states for the mbedtls module's suites: Lua's own libraries,
// the module as the global mbedtls and LuaSocket's core as the global
// socket, with chunks run in them; and the suites' test certificates.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "liblue2/lmbedtls/lmbedtls.h"
#include "support/openssl_peer.h"
#include "support/temp_dir.h"

extern "C" int luaopen_socket_core(lua_State *L);

class LuaState {
public:
    LuaState()
    {
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        luaL_requiref(L_, "mbedtls", luaopen_mbedtls, 1);
        luaL_requiref(L_, "socket.core", luaopen_socket_core, 0);
        lua_setglobal(L_, "socket");
        lua_pop(L_, 1);
    }
    ~LuaState() { lua_close(L_); }
    LuaState(const LuaState &) = delete;
    LuaState &operator=(const LuaState &) = delete;

    lua_State *get() const { return L_; }

    // Runs chunk: "" when it ran through, else its error message. The
    // first result, when there is one, goes to *result as text
    // (tostring).
    std::string run(const std::string &chunk, std::string *result = nullptr)
    {
        int top = lua_gettop(L_);
        std::string err;
        if (luaL_loadbuffer(L_, chunk.data(), chunk.size(), "=test") != LUA_OK ||
            lua_pcall(L_, 0, 1, 0) != LUA_OK) {
            const char *msg = lua_tostring(L_, -1);
            err = msg ? msg : "(error object is not a string)";
        } else if (result) {
            size_t len;
            const char *s = luaL_tolstring(L_, -1, &len);
            result->assign(s, len);
        }
        lua_settop(L_, top);
        return err;
    }
    // Runs chunk; the test fails with its error. Its first result as text.
    std::string eval(const std::string &chunk)
    {
        std::string result;
        std::string err = run(chunk, &result);
        EXPECT_EQ(err, "") << chunk;
        return result;
    }

private:
    lua_State *L_;
};

// The suite's certificates, made once per test program.
inline const TestPki &test_pki()
{
    static TempDir dir;
    static TestPki pki;
    static std::string err = [] {
        std::string e;
        make_test_pki(dir.path(), &pki, &e);
        return e;
    }();
    EXPECT_EQ(err, "");
    return pki;
}

// Puts the certificate paths of the PKI into the globals CA, CERT, KEY and
// OTHER_CA.
inline void set_pki_globals(LuaState &lua, const TestPki &pki)
{
    const std::pair<const char *, const std::string *> globals[] = {
        {"CA", &pki.ca}, {"CERT", &pki.server_cert}, {"KEY", &pki.server_key}, {"OTHER_CA", &pki.other_ca}};
    for (const auto &[name, value] : globals) {
        lua_pushstring(lua.get(), value->c_str());
        lua_setglobal(lua.get(), name);
    }
}
