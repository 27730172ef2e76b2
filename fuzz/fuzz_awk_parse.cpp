// The awk front end over any program text: it parses or gives a message,
// and never runs it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applets/editors/awk.h"
#include "fuzz_applet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string program(reinterpret_cast<const char *>(data), size);
    awk_api req{};
    req.program = program.c_str();
    awk_state *st = awk_api_open(&req);
    // A failed open always says why, unless the applet library did (a bad
    // constant expression, memory).
    if (st)
        awk_api_close(st);
    libap_pool_free();  // messages of the applet library live there
    if (strlen(req.errp.text) >= sizeof req.errp.text)
        abort();
    return 0;
}
