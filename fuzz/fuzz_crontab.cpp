// crond's crontab reader over any text: every job line has flags of 0 or 1
// only, a command, and nothing is read or written past the arrays. The first
// byte picks the user (root reads more lines).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "applets/miscutils/crond.h"
#include "fuzz_applet.h"

namespace {

void check_flags(const uint8_t *flags, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (flags[i] > 1)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_applet_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *user = data[0] & 1 ? "root" : "fz";
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzz_as_applet([&] {
        fuzz_tokline reader(text);
        cron_file *file = cron_read_tab(user, reader.p);
        for (const cron_line *l = file->lines; l; l = l->next) {
            if (!l->command || l->pid != 0)
                abort();
            check_flags(l->min, sizeof l->min);
            check_flags(l->hour, sizeof l->hour);
            check_flags(l->mday, sizeof l->mday);
            check_flags(l->mon, sizeof l->mon);
            check_flags(l->dow, sizeof l->dow);
        }
        cron_free_file(file);
    });
    return 0;
}
