// The URL binding: Lua-cURLv3's Lua API over libcurl, preloaded as "lcurl"
// and "lcurl.safe". Easy objects (setopt by option name, by constant or by
// table for every option libcurl lists, perform, getinfo, the write,
// header, read, progress, seek, debug, match and chunk callbacks, escape,
// unescape, pause, reset, close), multi and share objects, HTTP forms and
// MIME posts, error objects (category, number, name, message) and
// libcurl's constants without their CURL prefixes.
//
// Failures of libcurl are error objects: "lcurl" raises them, "lcurl.safe"
// returns nil and the error object; objects keep the mode of the module
// that made them. A Lua error in a callback never crosses libcurl's frames:
// the transfer is stopped there and the error is raised again once libcurl
// has returned.
//
// libcurl is loaded and its global state set up (unless LCURL_NO_INIT is
// set) by the first call that reaches it, not by opening the module, and
// released by lcurl_exit. Objects belong to the state that made them; the
// state a callback runs on is the one of the call into libcurl now running
// on this thread.
#pragma once

#include <lua.hpp>

int luaopen_lcurl(lua_State *L);
int luaopen_lcurl_safe(lua_State *L);

// Releases libcurl's global state; the next module open sets it up again.
void lcurl_exit(void);
