#include "libpal/hash/guid.h"

#include <cstring>
#include <sys/random.h>

#include "libpal/env/pl_check.h"
#include "libpal/hash/rand.h"
#include "libpal/string/str_safe.h"

void guid_get_buf(void *buf, size_t len)
{
    PL_ASSERT("pal", len == PL_GUID_SIZE, "len==16");
    // From the kernel, so that GUIDs made in one second differ and cannot be
    // guessed; the C library's generator only when the kernel has none to give.
    if (getrandom(buf, len, 0) == (ssize_t)len)
        return;
    auto *p = (uint8_t *)buf;
    for (int i = 0; i < 4; i++) {
        uint32_t w = rand_u32();
        memcpy(p + 4 * i, &w, 4);
    }
}

char *guid_fmt_str(const uint8_t guid[16], char *out, size_t size)
{
    PL_ASSERT("pal", size >= PL_GUID_MAX_STR, "len>=PL_GUID_MAX_STR");
    uint32_t head;
    uint16_t parts[6];
    memcpy(&head, guid, 4);
    memcpy(parts, guid + 4, sizeof parts);
    str_sprintf_s(out, size, "{%08X-%04X-%04X-%04X-%04X%04X%04X}", head, parts[0], parts[1], parts[2], parts[3],
                  parts[4], parts[5]);
    return out;
}

char *guid_new_str(char *out, size_t size)
{
    uint8_t guid[PL_GUID_SIZE];
    guid_get_buf(guid, sizeof guid);
    return guid_fmt_str(guid, out, size);
}
