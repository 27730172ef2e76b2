// The built-in script archive: a ZIP of the Lua scripts, packed at build
// time and held in the program's read-only data. The bytes live as long as
// the program; nothing is allocated or freed.
#pragma once

#include <cstddef>

const void *luabox_archive_data(void);
size_t luabox_archive_size(void);
