// Helpers of the Lua host suites: a fixture that starts the stream layer
// once and gives each test a directory, and chunks run in a fresh state
// opened by the host's opener.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "liblue/luabox.h"
#include "liblue/luabox_lib.h"
#include "support/temp_dir.h"

// Runs chunk with the global T set to dir: "" when it ran through, else the
// error message. The chunk's first result, when it is a string, is put in
// *result.
inline std::string run_lua(const std::string &chunk, const std::string &dir = "", std::string *result = nullptr)
{
    lua_State *L = luabox_newstate();
    if (!L) return "no state";
    luabox_openlibs(L);
    lua_pushstring(L, dir.c_str());
    lua_setglobal(L, "T");
    std::string err;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        err = msg ? msg : "(no message)";
    } else if (result && lua_type(L, -1) == LUA_TSTRING) {
        size_t len;
        const char *s = lua_tolstring(L, -1, &len);
        result->assign(s, len);
    }
    lua_close(L);
    return err;
}

class LueTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(os_vfd_init(), 0);
        ASSERT_EQ(kxfile_init(), 0);
    }
    std::string path(const std::string &name) const { return dir_.file(name); }
    // Runs chunk with T = the test's directory; the test fails with the
    // chunk's error.
    void expect_runs(const std::string &chunk, const char *what = "")
    {
        EXPECT_EQ(run_lua(chunk, dir_.path()), "") << what << "\n" << chunk;
    }
    TempDir dir_;
};
