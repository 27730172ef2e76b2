// Closing a state's event loop: refused with libuv's busy error while a
// handle is active, done once it is not, nothing to do afterwards; the
// state then closes cleanly.
#include <gtest/gtest.h>
#include <uv.h>

#include "lib/liblue2/lue2_test_util.h"
#include "liblue2/luv/luv_loop.h"

extern "C" int luaopen_luv(lua_State *L);

namespace {

int close_loop(lua_State *L)
{
    lua_pushinteger(L, luv_state_loop_close(L));
    return 1;
}

int open_closer(lua_State *L)
{
    lua_pushcfunction(L, close_loop);
    return 1;
}

TEST(LuvLoop, ClosesOnlyAnIdleLoop)
{
    EXPECT_EQ(run_plain("local t = luv.new_timer() t:start(10000, 0, function() end)\n"
                        "assert(close_loop() == " + std::to_string(UV_EBUSY) + ")\n"
                        "t:stop() t:close() luv.run('nowait')\n"
                        "assert(close_loop() == 0) assert(close_loop() == 0)",
                        {{"luv", luaopen_luv}, {"close_loop", open_closer}}),
              "");
    // A state that never opened luv has no loop to close.
    EXPECT_EQ(run_plain("assert(close_loop() == 0)", {{"close_loop", open_closer}}), "");
}

}  // namespace
