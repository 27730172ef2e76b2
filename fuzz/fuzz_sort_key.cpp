// sort's key specifications and comparisons: -k texts from the first field
// (one per line), option letters from the second, lines from the third.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "applets/textutils/textutils.h"
#include "fuzz_applet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    fuzz_stdout_to_null();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 3);
    std::string input = fuzz_data_file("sort_key", f[2]);
    std::vector<std::string> words = {"sort"};
    std::string letters;
    for (char c : f[1].substr(0, 8))
        if (std::string("nghMVusbrdfiz").find(c) != std::string::npos)
            letters += c;
    if (!letters.empty())
        words.push_back("-" + letters);
    if (f[1].size() > 8)
        words.push_back("-t" + f[1].substr(8, 1));
    size_t start = 0;
    for (size_t i = 0; i <= f[0].size() && words.size() < 16; i++) {
        if (i == f[0].size() || f[0][i] == '\n') {
            words.push_back("-k");
            words.push_back(f[0].substr(start, i - start));
            start = i + 1;
        }
    }
    words.push_back(input);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    fuzz_as_applet([&] {
        applet_logmode = 0;  // sort's own run keeps the messages quiet
        run_applet_nohelp(sort_main, "sort", int(words.size()), argv.data());
    });
    kxfile_flush(kx_stdout);
    return 0;
}
