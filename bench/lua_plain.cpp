// The baseline of the Lua benchmarks: a plain host over the same static Lua
// library with its standard libraries. Usage: lua_plain CHUNK
#include <lua.hpp>

#include <cstdio>

int main(int argc, char **argv)
{
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    int rc = 0;
    if (argc > 1 && luaL_dostring(L, argv[1]) != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        rc = 1;
    }
    lua_close(L);
    return rc;
}
