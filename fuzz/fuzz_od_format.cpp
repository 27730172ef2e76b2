// The dump engine's format parser and display: format texts (one group per
// line of the first field) over the bytes of the second field. Parse errors
// end the run; what parses is shown over the data.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "applets/libap/applet_dump.h"
#include "fuzz_applet.h"

namespace {

// Widths of four digits and more only make the output long.
bool has_long_number(const std::string &s)
{
    int run = 0;
    for (char c : s) {
        run = isdigit((unsigned char)c) ? run + 1 : 0;
        if (run >= 4)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    fuzz_stdout_to_null();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 3);
    if (has_long_number(f[0]) || f[1].size() > 4096)
        return 0;
    std::string name = fuzz_data_file("od_format", f[1]);
    std::vector<std::string> formats;
    size_t start = 0;
    for (size_t i = 0; i <= f[0].size(); i++) {
        if (i == f[0].size() || f[0][i] == '\n') {
            formats.push_back(f[0].substr(start, i - start));
            start = i + 1;
        }
    }
    fuzz_as_applet([&] {
        dump_ctx *ctx = dump_new();
        ctx->dup_mode = f[2].empty() ? 2 : uint8_t(f[2][0] & 3);
        ctx->skip = f[2].size() > 1 ? (unsigned char)f[2][1] : 0;
        ctx->end_text = f[2].size() > 2 && (f[2][2] & 1) ? "\n" : nullptr;
        for (const std::string &fmt : formats)
            dump_add_format(ctx, fmt.c_str());
        char *names[] = {name.data(), nullptr};
        dump_run(ctx, names);
        kxfile_flush(kx_stdout);
    });
    return 0;
}
