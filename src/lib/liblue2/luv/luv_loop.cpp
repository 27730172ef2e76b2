/*
 * Closes a state's event loop, keeping the pointer when libuv refuses.
 */
#include "liblue2/luv/luv_loop.h"

#include <luv/luv.h>

int luv_state_loop_close(lua_State *L)
{
    luv_ctx_t *ctx = luv_context(L);
    if (!ctx || !ctx->loop) return 0;
    int rc = uv_loop_close(ctx->loop);
    if (rc == 0) ctx->loop = nullptr;
    return rc;
}
