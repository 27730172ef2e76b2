// grep's patterns and options over any text: a control byte picks the
// options, then come the patterns (as -e values, as a -f file, or both) and
// the input. Besides never crashing or leaking, the count of -c must equal
// the lines printed by the same search without it. Patterns with many
// repetition operators are left out: the C library's compiler copies the
// expression for each of them, so memory grows as 2^n ("a++++...").
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "applets/findutils/findutils.h"
#include "fuzz_applet.h"

namespace {

std::string g_input, g_patterns;

int grep(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return run_applet(grep_main, "grep", int(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    fuzz_stdout_to_null();
    std::string dir = fuzz_temp_dir("fuzz_grep_");
    g_input = dir + "/input";
    g_patterns = dir + "/patterns";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint16_t pick = uint16_t(data[0] | data[1] << 8);
    const auto f = fuzz_fields(data + 2, size - 2, 3);
    for (const std::string &pattern : {f[0], f[1]}) {
        size_t repeats = 0;
        for (char c : pattern)
            repeats += c == '+' || c == '*' || c == '?' || c == '{';
        if (repeats > 8)
            return 0;
    }
    fuzz_write_file(g_input, f[2]);
    // -s first: a first -h asks the runner for the usage.
    std::vector<std::string> words = {"grep", "-s"};
    const char letters[] = "vFiwxEHhns";
    for (int i = 0; i < 10; i++)
        if (pick & (1u << i))
            words.push_back(std::string("-") + letters[i]);
    if (pick & 0x400) {
        words.push_back("-m");
        words.push_back(std::to_string(pick >> 12));
    }
    bool from_file = pick & 0x800;
    if (from_file) {
        fuzz_write_file(g_patterns, f[1]);
        words.push_back("-f");
        words.push_back(g_patterns);
    }
    if (!from_file || !f[0].empty()) {
        words.push_back("-e");
        words.push_back(f[0]);
    }
    words.push_back(g_input);

    std::string lines = fuzz_capture_stdout([&] { grep(words); });
    std::vector<std::string> counting = words;
    counting.insert(counting.begin() + 1, "-c");
    std::string count = fuzz_capture_stdout([&] { grep(counting); });
    size_t printed = 0;
    for (char c : lines)
        printed += c == '\n';
    bool named = (pick & 0x40) && !(pick & 0x80);  // -H, and no -h after it
    if (!count.empty() && count != (named ? g_input + ":" : "") + std::to_string(printed) + "\n")
        abort();
    return 0;
}
