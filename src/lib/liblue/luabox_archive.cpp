/*
 * Exposes the ZIP named by LUABOX_ARCHIVE_ZIP as a start address and a byte count.
 */
#include "liblue/luabox_archive.h"

// The ZIP the build packed, assembled in as it is.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl luabox_archive_begin\n"
    ".globl luabox_archive_end\n"
    ".hidden luabox_archive_begin\n"
    ".hidden luabox_archive_end\n"
    "luabox_archive_begin:\n"
    ".incbin \"" LUABOX_ARCHIVE_ZIP "\"\n"
    "luabox_archive_end:\n"
    ".popsection\n");

extern "C" const unsigned char luabox_archive_begin[];
extern "C" const unsigned char luabox_archive_end[];

const void *luabox_archive_data(void) { return luabox_archive_begin; }

// Alignment padding comes before the first label, so the difference is exactly the length of the
// ZIP.
size_t luabox_archive_size(void) { return size_t(luabox_archive_end - luabox_archive_begin); }
