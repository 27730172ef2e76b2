/*
 * Returns a setting unchanged when it passes both limit tests, else the caller's replacement.
 */
#include "libpal/utils/var_chk.h"

#include "libpal/env/log2_entry.h"

int var_int_check(int value, const char *name, int min, int max, int fix)
{
    if (value < min) {
        if (name)
            LOG2(LOG2_WARN, "pal", "[%s]=%d < min=%d fix=%d", name, value, min, fix);
        // fix is returned as given, without being tested against the limits.
        return fix;
    }
    if (max != 0 && value > max) {
        if (name)
            LOG2(LOG2_WARN, "pal", "[%s]=%d > max=%d fix=%d", name, value, max, fix);
        return fix;
    }
    return value;
}
