// tr's set texts: both fields expanded (escapes, ranges, classes, [=c=]);
// an expansion is a list of bytes no longer than the text allows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applets/textutils/textutils.h"
#include "fuzz_applet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 2);
    fuzz_as_applet([&] {
        for (const std::string &set : f) {
            size_t len = 0;
            unsigned char *bytes = tr_expand_set(set.c_str(), &len);
            // at most 256 bytes for each byte of the text
            if (len > 256 * (set.size() + 1) || (len && !bytes))
                abort();
        }
    });
    return 0;
}
