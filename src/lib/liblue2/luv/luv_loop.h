// An addition to luv: closing the event loop of a state's luv context
// before the state goes, so that a caller can tell whether handles or
// requests are still active. The loop belongs to luv; no locks (a state is
// used on one thread).
#pragma once

#include <lua.hpp>

// Closes the loop of L's luv context and clears the context's loop: 0, or
// libuv's busy error (UV_EBUSY) while handles or requests are still active
// (the loop then stays). 0 when the context has no loop.
int luv_state_loop_close(lua_State *L);
