// The buffer module ("Lua buffer" 0.2): mutable byte blocks for scripts.
// A block is a full userdata of n > 0 bytes without a metatable, owned by
// the state like any value; positions are 1-based and, as in the string
// library, a negative one counts from the end. Blocks made by size start
// as zeros.
//
// buffer.lighten hands a block out as a light userdata (a bare address) for
// C modules that take raw memory. The state records each address it handed
// out, weakly, beside its block: where a function takes a light reference
// it acts only on a recorded address, and only within that block, so a
// script can neither read nor write memory that is not one of its blocks.
// No locks: a state is used on one thread.
#pragma once

#include <lua.hpp>

// The module table: new, len, lighten, tostring, byte, byteset, memset,
// memcpy, sub, _NAME and _VERSION.
extern "C" int luaopen_buffer(lua_State *L);
