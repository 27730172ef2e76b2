/*
 * Compares a search key with one array element and picks the comparator by value-type code. The
 * two arguments differ in form: the key is the value itself held in the pointer word, or the text,
 * while the element is given by its address. For numbers, key_at cuts the key to the element's
 * type, at loads the element and sign3 turns the pair into a sign. The arguments therefore cannot
 * be swapped as they could in a sort comparator.
 */
#include "libpal/basic/cmp2.h"

#include <cstdint>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"

namespace {

template <class T>
int sign3(T a, T b)
{
    // Two comparisons instead of a - b, which would overflow for INT32_MIN against 1 and wrap for
    // unsigned types.
    return (a > b) - (a < b);
}

template <class T>
T at(const void *p)
{
    // Copying the bytes avoids any demand on the alignment or declared type of the element.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The key value carried in the pointer argument, cut to T.
template <class T>
int key_at(const void *key, const void *elem)
{
    return sign3(static_cast<T>(reinterpret_cast<uintptr_t>(key)), at<T>(elem));
}

struct find_row {
    int32_t val_type;
    pl_cmp_proc find;
};

constexpr find_row k_find_rows[] = {
    {29, cmp2_pstr},    {17, cmp2_pchar},   {23, cmp2_pint},   {15, cmp2_puint64},
    {25, cmp2_pptr},    {7, cmp2_puint16},  {11, cmp2_puint32},
};

}  // namespace

int cmp2_pstr(const void *key, const void *elem)
{
    return strcmp(static_cast<const char *>(key), at<const char *>(elem));
}

int cmp2_pchar(const void *key, const void *elem) { return key_at<int8_t>(key, elem); }
int cmp2_pint(const void *key, const void *elem) { return key_at<int32_t>(key, elem); }

int cmp2_puint64(const void *key, const void *elem)
{
    uint64_t a = reinterpret_cast<uintptr_t>(key), b = at<uint64_t>(elem);
    LOG2(LOG2_DBG, "pal", "a=%llu b=%llu", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return sign3(a, b);
}

int cmp2_pptr(const void *key, const void *elem) { return key_at<uintptr_t>(key, elem); }
int cmp2_puint16(const void *key, const void *elem) { return key_at<uint16_t>(key, elem); }
int cmp2_puint32(const void *key, const void *elem) { return key_at<uint32_t>(key, elem); }

int cmp2_pint64(const void *key, const void *elem)
{
    return sign3(static_cast<int64_t>(reinterpret_cast<intptr_t>(key)), at<int64_t>(elem));
}

int cmp2_prec_str(const void *key, const void *elem)
{
    // Two loads are needed: the element holds a record's address, and that record begins with the
    // text pointer.
    return strcmp(static_cast<const char *>(key), *at<const char *const *>(elem));
}

pl_cmp_proc cmp2_val_get_find_proc(int val_type)
{
    for (const find_row &r : k_find_rows)
        if (r.val_type == val_type)
            return r.find;
    LOG2(LOG2_ERR, "pal", "val_type=%d not support\n", val_type);
    pl_dump_stack();
    return nullptr;
}
