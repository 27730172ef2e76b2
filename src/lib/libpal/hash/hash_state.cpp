/*
 * Turns an array of digest fields into comma-separated hex text and back.
 */
#include "libpal/hash/hash_state.h"

#include <cstring>

#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_vector.h"

int hash_state_save(const uint32_t *fields, size_t n, char *out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    for (size_t i = 0; i < n; i++) {
        if (strcat_printf(out, size, "%x,", fields[i]) < 0) {
            out[0] = '\0';
            return -1;
        }
    }
    // Each field was written with a comma after it, and the last comma is cut here: 1 and 0xab
    // give "1,ab".
    size_t len = strlen(out);
    if (len)
        out[len - 1] = '\0';
    return 0;
}

int hash_state_load(const char *text, uint32_t *fields, size_t n, size_t words)
{
    if (!text)
        return -1;
    str_vector vec;
    str_vector_init(&vec, 0);
    int rc = -1;
    // The count is compared before the first write, so a mismatch leaves fields as they were.
    if (str_vector_split(text, ",", &vec) == 0 && vec.count == n) {
        for (size_t i = 0; i < n; i++)
            fields[i] = i < words ? str_ato32x(vec.items[i]) : str_ato8x(vec.items[i]);
        rc = 0;
    }
    str_vector_exit(&vec);
    return rc;
}
