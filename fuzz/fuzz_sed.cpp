// sed scripts: compiled, and, when they cannot loop or touch files, run over
// a fixed text. Script errors must come back in the request, never crash.
#include <cstdlib>
#include <cstring>
#include <string>

#include "applets/editors/sed.h"
#include "applets/libap/applet_msg.h"
#include "fuzz_input.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

namespace {

constexpr char k_input[] =
    "alpha beta\n"
    "gamma  delta\tepsilon\n"
    "\n"
    "aaa bbb aaa\n"
    "x/y/z\n"
    "last line without newline";

// Runs stay short: no labels or D to loop on, no files read, a short script,
// at most one s (each can multiply the pattern space by its replacement's
// length) and at most two of the bytes that can double the hold or pattern
// space or carry it into the next cycle (G, H, g, x, & and backslashes). Long pattern
// spaces are slow only here: the sanitizer measures the whole text at every
// regexec. No groups in replacements either: the C library's group tracking
// loops for good on some expressions, such as (a?|b)?+.
bool safe_to_run(const std::string &script)
{
    size_t substs = 0, growers = 0;
    for (size_t i = 0; i < script.size(); i++) {
        char c = script[i];
        substs += c == 's';
        growers += c == 'G' || c == 'H' || c == 'g' || c == 'x' || c == '&' || c == '\\';
        if (c == '\\' && i + 1 < script.size() && script[i + 1] >= '0' && script[i + 1] <= '9')
            return false;
    }
    return script.size() <= 64 && substs <= 1 && growers <= 2 && script.find_first_of(":Dr") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    if (os_vfd_init() != 0 || kxfile_init() != 0)
        abort();
    applet_logmode = 0;  // messages go to the log only
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string script(reinterpret_cast<const char *>(data), size);
    for (char &c : script)
        if (c == '\0')
            c = '\n';
    if (script.find('w') != std::string::npos)
        return 0;  // w opens its file while the script is compiled

    sed_api req{};
    req.script = script.c_str();
    sed_state *st = sed_api_open(&req);
    if (!st && req.errp.code != -1)
        abort();  // every failure to compile says why
    sed_api_close(st);
    if (!st || !safe_to_run(script))
        return 0;

    sed_api run{};
    char *out = sed_text(k_input, script.c_str(), &run);
    if (!out)
        abort();
    if (run.errp.code != 0 && run.errp.code != -1)
        abort();
    os_free(out);
    return 0;
}
