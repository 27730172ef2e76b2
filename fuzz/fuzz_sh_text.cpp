// Shell texts from outside: the lines of a sourced file, the command text a
// system-shell pipeline becomes, and NAME=VALUE assignments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "libsh/envv.h"
#include "libsh/libsh_env.h"
#include "libsh/libsh_system.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

namespace {

void read_lines(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!f)
        return;
    char line[LIBSH_LINE_SIZE];
    bool too_long;
    int n;
    size_t seen = 0;
    while ((n = libsh_source_read_line(f, line, &too_long)) >= 0) {
        // The count must match strlen, so a NUL byte from the input left inside a line aborts
        // here, as does a newline that was not stripped.
        if ((size_t)n != strlen(line) || n > LIBSH_LINE_SIZE - 1 || memchr(line, '\n', (size_t)n))
            abort();
        if (++seen > size)  // every line uses up at least one byte
            abort();
    }
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    read_lines(data, size);

    const auto f = fuzz_fields(data, size, 2);
    char small[64], cmd[LIBSH_LINE_SIZE];
    // One text is tried with a 64-byte limit and with the full line size. The pointer comparison
    // picks cap because sizeof buf would give only a pointer's size.
    for (char *buf : {small, cmd}) {
        size_t cap = buf == small ? sizeof small : sizeof cmd;
        int rc = libsh_system2_cmd(f[0].c_str(), buf, cap);
        // A failed call must still leave a terminated, empty text.
        if (!memchr(buf, 0, cap) || (rc < 0 && buf[0]))
            abort();
    }

    if (envv_parse_assign(f[1].c_str()) == 0) {
        // The name ends at the first '=', so A=b=c must read back as b=c under A.
        const char *eq = strchr(f[1].c_str(), '=');
        std::string name(f[1].c_str(), eq);
        const char *value = envv_get(name.c_str());
        if (!value || strcmp(value, eq + 1) != 0)
            abort();
    }
    // Variables set by this input must not carry over into the next call.
    free_envv();
    return 0;
}
