// How a command line is cut and split: pieces at ';' outside quotes, words
// with the shell's quoting rules, the first word and its replacement.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_vector.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz_fields(data, size, 2);
    const char *line = f[0].c_str();

    str_vector pieces;
    str_vector_init(&pieces, 0);
    str_split_esape(line, ";", "\"'", &pieces);
    str_vector_exit(&pieces);

    // Counting first, then splitting into exactly what the count asked for.
    int slots = 0;
    size_t bytes = 0;
    str_cmdline_parse(line, nullptr, nullptr, &slots, &bytes);
    if (slots < 1)
        abort();
    std::vector<char *> argv((size_t)slots);
    std::vector<char> area(bytes);
    int slots2 = 0;
    size_t bytes2 = 0;
    str_cmdline_parse(line, argv.data(), area.data(), &slots2, &bytes2);
    if (slots2 != slots || bytes2 != bytes || argv[(size_t)slots - 1] != nullptr)
        abort();
    for (int i = 0; i + 1 < slots; i++)
        if (argv[(size_t)i] < area.data() || argv[(size_t)i] >= area.data() + area.size())
            abort();

    char word[32], out[64];
    str_get_first_word(line, word, sizeof word);
    str_replace_first_word(line, f[1].c_str(), out, sizeof out);
    if (!memchr(out, 0, sizeof out))
        abort();
    return 0;
}
