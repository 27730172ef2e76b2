// The applets' option parser over any option string, constraint section,
// long options and words: it returns a mask or ends the run, and the words
// it keeps are the words it was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_applet.h"

namespace {

constexpr size_t k_slots = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 4);
    // Small enough that the receiving pointers below always suffice.
    std::string optstr = f[0].substr(0, 40) + '\0' + f[1].substr(0, 40);
    // Long options: names cut at ',', the argument kind and value taken
    // from the name's first bytes.
    std::string longs;
    size_t start = 0;
    for (int i = 0; i < 8 && start <= f[2].size(); i++) {
        size_t end = std::min(f[2].find(',', start), f[2].size());
        std::string name = f[2].substr(start, end - start);
        start = end + 1;
        if (name.empty())
            break;
        longs += name + '\0' + char(name[0] % 3) + char(name.size() > 1 ? name[1] : name[0]);
    }
    longs += '\0';
    std::vector<std::string> words = {"fz"};
    size_t w = 0;
    for (size_t i = 0; i <= f[3].size() && words.size() < 32; i++) {
        if (i == f[3].size() || f[3][i] == ' ') {
            words.push_back(f[3].substr(w, i - w));
            w = i + 1;
        }
    }
    std::vector<char *> argv;
    for (std::string &s : words)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    uint64_t storage[k_slots] = {};
    void *p[k_slots];
    for (size_t i = 0; i < k_slots; i++)
        p[i] = &storage[i];
    fuzz_as_applet([&] {
        applet_getopt_long(argv.data(), optstr.c_str(), longs.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                           p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20],
                           p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28], p[29], p[30], p[31], p[32], p[33],
                           p[34], p[35], p[36], p[37], p[38], p[39], p[40], p[41], p[42], p[43], p[44], p[45], p[46],
                           p[47], p[48], p[49], p[50], p[51], p[52], p[53], p[54], p[55], p[56], p[57], p[58], p[59],
                           p[60], p[61], p[62], p[63]);
        std::vector<std::string> before(words.begin() + 1, words.end()), after;
        for (size_t i = 1; argv[i]; i++)
            after.emplace_back(argv[i]);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        if (before != after)
            abort();
    });
    return 0;
}
