/*
 * Walks blocks of NUL-ended texts, stepping over each part's length plus one until an empty part
 * is met. str_zz_dup runs str_split_zz without a parts array just to measure the block, then
 * copies that many bytes.
 */
#include "libpal/string/str_zz.h"

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

constexpr size_t k_default_limit = 65536;

}  // namespace

int str_split_zz(const char *zz, const char **parts, int max, size_t *size)
{
    PL_ASSERT("pal", zz != nullptr, "str!=NULL");
    const char *p = zz;
    int count = 0;
    while (*p) {
        if (count >= max) {
            LOG2(LOG2_ERR, "pal", "[%s] error: more '0' sep, max_sep=%d\n", zz, max);
            pl_dump_stack();
            return -1;
        }
        if (parts)
            parts[count] = p;
        count++;
        p += strlen(p) + 1;
    }
    // For the parts "a" and "bc", p stops at offset 5 (2 + 3) and the size is 6; an empty block
    // has size 1.
    if (size)
        *size = (size_t)(p - zz) + 1;
    return count;
}

int str_zz_end(const char *zz, size_t limit)
{
    if (!zz)
        return -1;
    if (limit == 0)
        limit = k_default_limit;
    for (size_t i = 0; i + 1 < limit; i++)
        if (zz[i] == 0 && zz[i + 1] == 0)
            return (int)i;
    return -1;
}

char *str_zz_dup(const char *zz, int max)
{
    size_t size = 0;
    if (!zz || str_split_zz(zz, nullptr, max, &size) < 0)
        return nullptr;
    return (char *)os_memdup(zz, size);
}
