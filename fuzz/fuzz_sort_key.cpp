// sort's key specifications and comparisons: -k texts from the first field
// (one per line), option letters from the second, lines from the third.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "applets/textutils/textutils.h"
#include "fuzz_applet.h"

namespace {

std::string g_data_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
    g_data_path = "/tmp/fuzz_sort_key." + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 3);
    FILE *out = fopen(g_data_path.c_str(), "wb");
    if (!out)
        abort();
    fwrite(f[2].data(), 1, f[2].size(), out);
    fclose(out);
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
    words.push_back(g_data_path);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    run_applet(sort_main, "sort", int(words.size()), argv.data());
    kxfile_flush(kx_stdout);
    return 0;
}
