// The tokenising line reader over any text, delimiters and flags: tokens
// lie in the line buffer, the counts agree, nothing is read past the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_applet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint32_t flags = uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2];
    flags = (flags & 0x1FF0000) | (flags & 0xFF00);
    int most = 1 + (data[2] & 7);
    flags |= uint32_t(most);
    const auto f = fuzz_fields(data + 3, size - 3, 2);
    std::string delims = f[0].substr(0, 4);
    std::string text = f[1];
    fuzz_as_applet([&] {
        fuzz_tokline reader(text);
        tokline_parser *p = reader.p;
        char *tok[8];
        int n;
        while ((n = tokline_read(p, tok, flags, delims.c_str())) > 0) {
            if (n > most)
                abort();
            for (int i = 0; i < most; i++) {
                if ((i < n) != (tok[i] != nullptr))
                    abort();
                if (tok[i] && (tok[i] < p->line || tok[i] > p->line + p->line_size))
                    abort();
            }
        }
    });
    return 0;
}
