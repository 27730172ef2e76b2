// find's command line over any words: leading options, paths kept to a
// small fixture of its own, and the expression with its operators, groups
// and tests. It prints names or ends the run; it never crashes or leaks.
// -delete is taken out of the words, so the fixture stays as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "applets/findutils/findutils.h"
#include "fuzz_applet.h"

namespace {

std::string g_fixture;

void make_fixture()
{
    g_fixture = fuzz_temp_dir("fuzz_find_");
    for (const char *d : {"/a", "/a/b", "/c"})
        mkdir((g_fixture + d).c_str(), 0755);
    for (const char *f : {"/x.c", "/a/y.txt", "/a/b/z", "/c/empty"})
        fuzz_write_file(g_fixture + f, f);
    symlink("../a", (g_fixture + "/c/link").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    make_fixture();
    fuzz_stdout_to_null();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Words separated by blanks; the first may be leading options.
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words = {"find"};
    std::vector<std::string> expr;
    size_t start = 0;
    for (size_t i = 0; i <= text.size() && expr.size() < 40; i++) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\0') {
            std::string w = text.substr(start, i - start);
            start = i + 1;
            if (w == "-delete")
                w = "-print";
            expr.push_back(w);
        }
    }
    if (!expr.empty() && expr[0].size() > 1 && expr[0][0] == '-' && expr[0].find_first_not_of("-HLP") == std::string::npos) {
        words.push_back(expr[0]);
        expr.erase(expr.begin());
    }
    words.push_back(g_fixture);
    words.push_back("-a");  // ends the paths: no word of the input becomes one
    words.insert(words.end(), expr.begin(), expr.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    run_applet(find_main, "find", int(argv.size() - 1), argv.data());
    return 0;
}
