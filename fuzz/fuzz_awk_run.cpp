// The awk interpreter: small programs (and a field separator) over a fixed
// input. Programs that could run without end or reach outside the process
// (loops, functions, commands, files, getline, ARGV) are skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applets/editors/awk.h"
#include "fuzz_applet.h"

namespace {

constexpr const char *k_input =
    "alpha 1 2.5 -3 0x1f\n"
    "beta,gamma;delta  10 9 1e3\n"
    "\n"
    "  lead and trail  \t\n"
    "x:y:z:::\n"
    "\xc3\xa9t\xc3\xa9 caf\xc3\xa9 nan inf 007\n"
    "last line without newline";

constexpr const char *k_refused[] = {"system", "getline", "close", "fflush", "|", ">", "while", "for",
                                     "do",     "func",    "ARGV",  "ARGC",   "ENVIRON"};

int discard(const char *, int, void *arg)
{
    ++*static_cast<size_t *>(arg);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 2);
    const std::string &fs = f[0], &program = f[1];
    if (fs.size() > 8 || program.size() > 1024)
        return 0;
    for (const char *word : k_refused)
        if (program.find(word) != std::string::npos)
            return 0;
    size_t pieces = 0;
    awk_api req{};
    req.program = program.c_str();
    req.field_sep = fs.empty() ? nullptr : fs.c_str();
    req.text = k_input;
    req.out_cb = discard;
    req.out_arg = &pieces;
    int rc = awk_api_run(&req);
    libap_pool_free();
    if (rc < -1 || rc > 255)
        abort();
    return 0;
}
