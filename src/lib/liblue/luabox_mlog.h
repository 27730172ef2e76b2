// The mlog and speed tables of every state. mlog writes into the program's
// log sink with the script's own level word, tag and source position (taken
// from a traceback text) and configures the log; speed gives scripts the
// platform's progress and speed meter behind a light userdata handle.
//
// A state records the meters it opened: show and close take only recorded
// handles, close forgets its own, and the meters still open when the state
// closes are closed with it. No locks: a state is used on one thread.
#pragma once

#include <lua.hpp>

// Source position of a log line, taken from the fourth line of a traceback.
struct luabox_src_pos {
    char file[4096];
    int line;
    char func[4096];
};

// Fills pos from the traceback (len bytes), starting from the defaults
// (file "", line 0, function func).
void luabox_src_pos_parse(luabox_src_pos *pos, const char *traceback, size_t len, const char *func);

// The function lists, in table order; each ends with an all-none row.
extern const luaL_Reg luabox_mlog_funcs[];
extern const luaL_Reg luabox_speed_funcs[];
