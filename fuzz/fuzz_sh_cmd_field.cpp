// The -e string's fields: the loop's cursor walk must give every field the
// index reader gives, in order, and stop where it stops. The input is a
// control byte (the buffer size) and the command string.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "libsh/libsh_loop.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int buf_size = 1 + data[0] % 16;
    const std::string cmds = fuzz_fields(data + 1, size - 1, 1)[0];
    const char *cursor = cmds.c_str();
    for (int index = 0;; index++) {
        char want[17], got[17];
        int rw = libsh_get_cmd_field(cmds.c_str(), index, want, buf_size);
        int rg = libsh_next_cmd_field(&cursor, got, buf_size);
        if (rw != rg || (rw >= 0 && strcmp(want, got) != 0))
            abort();
        if (rw < 0)
            return 0;
    }
}
