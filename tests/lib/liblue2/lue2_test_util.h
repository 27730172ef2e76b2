// Helpers of the binding suites: chunks run in plain states (Lua's own
// libraries and the modules under test, nothing of the host), with string
// globals the test sets.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <initializer_list>
#include <map>
#include <string>

using LuaGlobals = std::map<std::string, std::string>;

// Runs chunk in a new state with the modules required (and set as globals)
// under their names: "" when it ran through, else the error message. A
// string first result lands in *result.
inline std::string run_plain(const std::string &chunk, std::initializer_list<luaL_Reg> modules,
                             const LuaGlobals &globals = {}, std::string *result = nullptr)
{
    lua_State *L = luaL_newstate();
    if (!L) return "no state";
    luaL_openlibs(L);
    for (const luaL_Reg &m : modules) {
        luaL_requiref(L, m.name, m.func, 1);
        lua_pop(L, 1);
    }
    for (const auto &[name, value] : globals) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name.c_str());
    }
    std::string err;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=chunk") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        const char *msg = luaL_tolstring(L, -1, nullptr);
        err = msg ? msg : "(no message)";
    } else if (result && lua_type(L, -1) == LUA_TSTRING) {
        size_t len;
        const char *s = lua_tolstring(L, -1, &len);
        result->assign(s, len);
    }
    lua_close(L);
    return err;
}
