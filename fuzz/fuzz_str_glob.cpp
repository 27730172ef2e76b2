// Glob matching: a control byte, then the pattern (or '|' list) and the
// text separated by a NUL byte.
#include <string>

#include "fuzz_input.h"
#include "libpal/string/str_glob.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int ctl = data[0];
    const auto f = fuzz_fields(data + 1, size - 1, 2);
    const char *pattern = f[0].c_str(), *text = f[1].c_str();
    pl_glob_match(pattern, text, ctl & 1, ctl & 2);
    pl_glob_match_list(text, pattern, ctl & 1, ctl & 2);
    return 0;
}
