// Metatables of the bindings' objects: one per name in the registry, its
// methods in itself and itself as __index.
#pragma once

#include <lua.hpp>

// Makes the metatable name with methods (once per state); the stack is
// left as it was.
inline void lue2_new_class(lua_State *L, const char *name, const luaL_Reg *methods)
{
    if (luaL_newmetatable(L, name)) {
        luaL_setfuncs(L, methods, 0);
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
    lua_pop(L, 1);
}
