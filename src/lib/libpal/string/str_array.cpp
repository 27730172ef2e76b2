/*
 * Keeps a growable array of C strings that ends in a null slot, and adds sorting, splitting and
 * byte searches beside it. The kind bits in the flags decide whether an array owns copies of its
 * strings or only borrows the pointers, and also which comparison sorting and removing duplicates
 * use. Adding, truncating and growing together keep the slots past count null, so items can be
 * walked to the first null. The searches keep no state and return a pointer into the caller's
 * data, or null.
 */
#include "libpal/string/str_array.h"

#include <cstring>

#include "libpal/basic/cmp.h"
#include "libpal/basic/sort.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_hex.h"

namespace {

constexpr uint32_t k_first_capacity = 16;
constexpr uint32_t k_quadruple_below = 64001;

uint32_t kind_of(const str_array *arr) { return arr->flags & STR_ARRAY_KIND_MASK; }

pl_cmp_proc kind_cmp(const str_array *arr) { return cmp_array_get_proc(kind_of(arr), nullptr, 0); }

// Grows a full array; the slots past count, the terminating one included,
// are none. 0 or -1.
int grow(str_array *arr)
{
    uint32_t cap = arr->capacity;
    // An empty array starts at 16, then 16 grows to 64, 256 and so on; from 64001 up the capacity
    // only doubles. The sum is done in 64 bits so that the check below sees an overflow.
    uint64_t want = cap == 0 ? k_first_capacity : cap < k_quadruple_below ? (uint64_t)cap * 4 : (uint64_t)cap * 2;
    if (want >= UINT32_MAX)
        return -1;
    auto *items = (char **)os_realloc(arr->items, (size_t)(want + 1) * sizeof(char *));
    if (!items)
        return -1;
    // Slot cap was the old terminator and is null already, so clearing starts after it and covers
    // want - cap slots, the new terminator included.
    memset(items + cap + 1, 0, (size_t)(want - cap) * sizeof(char *));
    arr->items = items;
    arr->capacity = (uint32_t)want;
    return 0;
}

}  // namespace

str_array *str_array_new(uint32_t capacity, uint32_t flags)
{
    // capacity + 1 slots are allocated, the extra one for the terminator, so a capacity of 0 is
    // valid and the first add grows it.
    if (capacity == UINT32_MAX)
        return nullptr;
    auto *arr = (str_array *)os_zalloc(sizeof(str_array));
    if (!arr)
        return nullptr;
    arr->items = (char **)os_calloc((size_t)capacity + 1, sizeof(char *));
    if (!arr->items) {
        os_free(arr);
        return nullptr;
    }
    if ((flags & STR_ARRAY_KIND_MASK) == 0)
        flags |= STR_ARRAY_PTR;
    arr->capacity = capacity;
    arr->flags = flags;
    return arr;
}

int str_array_add(str_array *arr, const char *text)
{
    PL_CHECK("pal", arr != nullptr, "arr!=NULL", -1);
    PL_CHECK("pal", text != nullptr, "text!=NULL", -1);
    if (arr->count >= arr->capacity && grow(arr) != 0)
        return -1;
    char *item = (char *)text;
    // Other kinds store the caller's pointer, so that text must outlive its use in the array.
    if (kind_of(arr) == STR_ARRAY_OWN) {
        item = os_strdup(text);
        if (!item)
            return -1;
    }
    arr->items[arr->count++] = item;
    return 0;
}

void str_array_truncate(str_array *arr, uint32_t start)
{
    if (!arr || start >= arr->count)
        return;
    for (uint32_t i = start; i < arr->count; i++) {
        if (kind_of(arr) == STR_ARRAY_OWN)
            os_free(arr->items[i]);
        // Freed slots must become null again: the terminator and the clearing in grow depend on
        // it. The capacity stays as it was.
        arr->items[i] = nullptr;
    }
    arr->count = start;
}

void str_array_free(str_array *arr)
{
    if (!arr)
        return;
    str_array_truncate(arr, 0);
    os_free(arr->items);
    os_free(arr);
}

void str_array_sort(str_array *arr)
{
    if (!arr || arr->count < 2)
        return;
    // A kind without a comparison leaves the array unsorted.
    if (pl_cmp_proc cmp = kind_cmp(arr))
        pl_sort(arr->items, arr->count, sizeof(char *), cmp);
}

int str_array_unique(str_array *arr)
{
    if (!arr || arr->count < 2)
        return 0;
    // The slots past the returned count are truncated, and freed in an owning array, so pl_unique
    // must leave the dropped pointers there and not second copies of kept ones.
    if (pl_cmp_proc cmp = kind_cmp(arr))
        str_array_truncate(arr, (uint32_t)pl_unique(arr->items, arr->count, sizeof(char *), cmp));
    return 0;
}

str_array *str_array_split(const char *text, const char *seps)
{
    PL_CHECK("pal", text != nullptr && seps != nullptr, "text!=NULL && seps!=NULL", nullptr);
    char *copy = os_strdup(text);
    str_array *arr = copy ? str_array_new(0, STR_ARRAY_OWN) : nullptr;
    if (!arr) {
        os_free(copy);
        return nullptr;
    }
    char *rest = copy;
    // strsep writes terminators into the copy and keeps empty pieces: "a,,b" split at "," gives
    // "a", "" and "b", and an empty text gives one empty piece. The array owns its strings, so the
    // copy can be freed afterwards.
    while (char *piece = strsep(&rest, seps)) {
        if (str_array_add(arr, piece) != 0) {
            str_array_free(arr);
            arr = nullptr;
            break;
        }
    }
    os_free(copy);
    return arr;
}

int str_is_class(const char *text, int flags)
{
    PL_CHECK("pal", text != nullptr, "text!=NULL", 0);
    // A character passes when it is in at least one of the requested classes: "1f" passes as hex
    // digits but not as digits alone. Only ASCII counts, and an empty text gives 1.
    for (const char *p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool digit = c >= '0' && c <= '9';
        bool xdigit = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!((flags & STR_CLASS_ALPHA && alpha) || (flags & STR_CLASS_DIGIT && digit) ||
              (flags & STR_CLASS_XDIGIT && xdigit)))
            return 0;
    }
    return 1;
}

void str_sort_chars(char *bytes, size_t n) { pl_sort(bytes, n, 1, cmp_pchar); }

void str_sort_strs(char **strs, size_t n) { pl_sort(strs, n, sizeof(char *), cmp_pstr); }

void str_sort_recs(void **recs, size_t n) { pl_sort(recs, n, sizeof(void *), cmp_prec_str); }

void str_sort_ptrs(void **ptrs, size_t n) { pl_sort(ptrs, n, sizeof(void *), cmp_pptr); }

// Compares a window, then moves it by the byte just after it. With "abc" in "abdabc" the first
// window fails, the next byte is 'a', and the shift of 3 lands on the match.
void *mem_search(const void *data, size_t len, const void *pat, size_t pat_len)
{
    if (pat_len == 0 || len < pat_len || !data || !pat)
        return nullptr;
    const auto *d = (const uint8_t *)data;
    const auto *p = (const uint8_t *)pat;
    size_t shift[256];
    // A byte that is not in the pattern moves the window right past itself.
    for (size_t &s : shift)
        s = pat_len + 1;
    // Going left to right, the last occurrence of a repeated byte wins; its smaller shift is the
    // one that cannot jump over a match.
    for (size_t n = 0; n < pat_len; n++)
        shift[p[n]] = pat_len - n;
    size_t pos = 0;
    while (pos + pat_len <= len) {
        if (memcmp(d + pos, p, pat_len) == 0)
            return (void *)(d + pos);
        // At the last window there is no following byte to read.
        if (pos + pat_len >= len)
            break;
        pos += shift[d[pos + pat_len]];
    }
    return nullptr;
}

void *mem_search_str(const void *data, size_t len, const char *text)
{
    return text ? mem_search(data, len, text, strlen(text)) : nullptr;
}

void *mem_search_mask(const void *data, size_t len, const void *pat, size_t pat_len, const char *mask)
{
    if (pat_len == 0 || len < pat_len || !data || !pat)
        return nullptr;
    // The mask needs one character for each pattern byte; a shorter one would be read past its
    // end.
    if (mask && strnlen(mask, pat_len) < pat_len)
        return nullptr;
    const auto *d = (const uint8_t *)data;
    const auto *p = (const uint8_t *)pat;
    for (size_t pos = 0; pos + pat_len <= len; pos++) {
        size_t i = 0;
        // '?' in the mask accepts any byte at that place; any other mask character asks for an
        // exact match.
        while (i < pat_len && ((mask && mask[i] == '?') || d[pos + i] == p[i]))
            i++;
        if (i == pat_len)
            return (void *)(d + pos);
    }
    return nullptr;
}

void *mem_search_exact(const void *data, size_t len, const void *pat, size_t pat_len)
{
    return mem_search_mask(data, len, pat, pat_len, nullptr);
}

void *mem_search_hex(const void *data, size_t len, const char *hex)
{
    if (!hex)
        return nullptr;
    void *found = nullptr;
    // Plain hex takes the faster shifting search; wildcards need the mask, which that search does
    // not know.
    if (!strchr(hex, '?')) {
        size_t n = 0;
        void *bytes = str_hex_decode_alloc(hex, &n);
        if (bytes)
            found = mem_search(data, len, bytes, n);
        os_free(bytes);
        return found;
    }
    uint8_t *bytes = nullptr;
    char *mask = nullptr;
    size_t n = 0;
    // bytes and mask are freed below whether or not the parse succeeded, which is why both start
    // as null.
    if (str_hex_pattern_parse_alloc(hex, &bytes, &n, &mask) > 0)
        found = mem_search_mask(data, len, bytes, n, mask);
    os_free(bytes);
    os_free(mask);
    return found;
}
