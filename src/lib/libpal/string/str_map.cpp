/*
 * Keeps key/value pairs in an array of pointers to separately allocated rows and finds them by
 * key, one after another or by binary search. The key and value flags fix the byte layout of a
 * row, and the small helpers at the top are what the other functions use to read it, so those
 * flags must not change while rows exist. Lookups go through str_map_find, whose row number
 * str_map_set, str_map_get and str_map_del then use. Slots from count up to capacity are kept
 * null, which growing, deleting and freeing all rely on.
 */
#include "libpal/string/str_map.h"

#include <cstring>

#include "libpal/basic/cmp.h"
#include "libpal/basic/sort.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"

namespace {

constexpr size_t k_first_capacity = 16;
constexpr size_t k_fast_growth_below = 64001;

bool keys_copied(const str_map *m) { return (m->flags & STR_MAP_KIND_MASK) == STR_MAP_KEY_COPY; }
bool vals_copied(const str_map *m) { return (m->flags & STR_MAP_VAL_COPY) != 0; }
bool vals_owned(const str_map *m) { return !vals_copied(m) && (m->flags & STR_MAP_VAL_OWN) != 0; }

// Pointers inside rows are read and written byte-wise: behind a copied key
// they are not aligned.
void *load_ptr(const char *at)
{
    void *p;
    memcpy(&p, at, sizeof p);
    return p;
}

void store_ptr(char *at, const void *p) { memcpy(at, &p, sizeof p); }

const char *row_key(const str_map *m, const char *row)
{
    return keys_copied(m) ? row : (const char *)load_ptr(row);
}

// Where the value part of a row begins.
char *row_val_at(const str_map *m, char *row)
{
    // The value follows the key with no padding: after the copied key "ab" it starts at offset 3,
    // after a key pointer at sizeof(void *).
    return keys_copied(m) ? row + strlen(row) + 1 : row + sizeof(void *);
}

char *row_val(const str_map *m, char *row)
{
    char *at = row_val_at(m, row);
    return vals_copied(m) ? at : (char *)load_ptr(at);
}

// Key comparators of the searches: (key, address of a row pointer).
int cmp_key_text_row(const void *key, const void *elem)
{
    // The element is the address of a slot in rows, so one dereference gives the row, which begins
    // with the key text itself.
    return strcmp((const char *)key, *(const char *const *)elem);
}

int cmp_key_ptr_row(const void *key, const void *elem)
{
    // Here the row begins with a pointer to the key, so a second load is needed before comparing.
    return strcmp((const char *)key, (const char *)load_ptr(*(const char *const *)elem));
}

// Makes room for more rows. From 16 the capacity goes 64, 256, 1024, 4096, 16384, 65536 and from
// there doubles. On failure rows and capacity are as before, so the map stays usable.
int grow(str_map *m)
{
    if (!m->rows) {
        void **rows = (void **)os_calloc(k_first_capacity, sizeof(void *));
        if (!rows)
            return -1;
        m->rows = rows;
        m->capacity = k_first_capacity;
        return 0;
    }
    size_t cap = m->capacity < k_fast_growth_below ? m->capacity * 4 : m->capacity * 2;
    // The second test keeps the byte count passed to os_realloc from wrapping round.
    if (cap < m->capacity || cap > SIZE_MAX / sizeof(void *))
        return -1;
    void **rows = (void **)os_realloc(m->rows, cap * sizeof(void *));
    if (!rows)
        return -1;
    // os_realloc leaves the added part undefined; str_map_row_free accepts any slot below capacity
    // and needs null in the unused ones.
    memset(rows + m->capacity, 0, (cap - m->capacity) * sizeof(void *));
    m->rows = rows;
    m->capacity = cap;
    return 0;
}

}  // namespace

int str_map_init(str_map *m, uint32_t flags)
{
    if ((flags & STR_MAP_KIND_MASK) == 0)
        flags |= STR_MAP_KEY_PTR;
    m->flags = flags;
    m->count = 0;
    m->rows = nullptr;
    // The capacity is read as input here, so a record not made by str_map_new must have it set, to
    // 0 or to the wanted number of slots. Any earlier rows pointer is overwritten without being
    // freed.
    if (m->capacity) {
        m->rows = (void **)os_calloc(m->capacity, sizeof(void *));
        if (!m->rows) {
            m->capacity = 0;
            return -1;
        }
    }
    return 0;
}

str_map *str_map_new(uint32_t flags)
{
    str_map *m = (str_map *)os_zalloc(sizeof(str_map));
    if (m && str_map_init(m, flags) != 0) {
        os_free(m);
        return nullptr;
    }
    return m;
}

// On a map with STR_MAP_SORTED the appended row may break the order that binary search needs, so
// str_map_sort has to run before the next lookup. Adding a key twice gives two rows.
int str_map_add(str_map *m, const char *key, const void *val)
{
    PL_CHECK("pal", key != nullptr, "key!=NULL", -1);
    PL_CHECK("pal", val != nullptr || !vals_copied(m), "val!=NULL", -1);
    size_t key_part = keys_copied(m) ? strlen(key) + 1 : sizeof(void *);
    size_t val_part = vals_copied(m) ? strlen((const char *)val) + 1 : sizeof(void *);
    // Growing comes before the row is allocated, so a failure here leaves no row to release.
    if (m->count >= m->capacity && grow(m) != 0)
        return -1;
    // With both parts copied, "ab" and "xyz" take 3 + 4 = 7 bytes, both terminators included.
    char *p = (char *)os_malloc(key_part + val_part);
    PL_CHECK("pal", p, "p", -1);
    if (keys_copied(m))
        memcpy(p, key, key_part);
    else
        store_ptr(p, key);
    if (vals_copied(m))
        memcpy(p + key_part, val, val_part);
    else
        store_ptr(p + key_part, val);
    m->rows[m->count++] = p;
    return 0;
}

// When this fails the map has not taken val, so even with STR_MAP_VAL_OWN the caller still has to
// free it.
int str_map_set(str_map *m, const char *key, const void *val)
{
    int found = str_map_find(m, key);
    if (found < 0) {
        if (str_map_add(m, key, val) != 0)
            return -1;
        if (m->flags & STR_MAP_SORTED)
            str_map_sort(m);
        return 0;
    }
    char *row = (char *)m->rows[found];
    char *at = row_val_at(m, row);
    if (!vals_copied(m)) {
        void *old = load_ptr(at);
        // Storing the same pointer again must not free it, or the row would keep a dead value.
        if (vals_owned(m) && old != val)
            os_free(old);
        store_ptr(at, val);
        return 0;
    }
    PL_CHECK("pal", val != nullptr, "val!=NULL", -1);
    size_t old_len = strlen(at), new_len = strlen((const char *)val);
    if (new_len <= old_len) {
        // A value that is no longer than the old one is written in place; memmove allows val to
        // point into this very row, as a result of str_map_get does.
        memmove(at, val, new_len + 1);
        return 0;
    }
    size_t key_part = (size_t)(at - row);
    char *nval = (char *)os_malloc(key_part + new_len + 1);
    PL_CHECK("pal", nval, "nval", -1);
    memcpy(nval, row, key_part);
    memcpy(nval + key_part, val, new_len + 1);
    // The old row goes only after both copies, since val may point into it. Pointers to the old
    // value, and to a copied key, end here.
    os_free(row);
    m->rows[found] = nval;
    return 0;
}

int str_map_find(const str_map *m, const char *key)
{
    if (!m || !key || m->count == 0)
        return -1;
    pl_cmp_proc cmp = keys_copied(m) ? cmp_key_text_row : cmp_key_ptr_row;
    // Both searches use the same comparator, so the flag changes only the way of searching. With
    // duplicate keys the row found may differ between the two.
    ptrdiff_t at = (m->flags & STR_MAP_SORTED) ? pl_bsearch(key, m->rows, m->count, sizeof(void *), cmp)
                                                : pl_lfind(key, m->rows, m->count, sizeof(void *), cmp);
    return (int)at;
}

char *str_map_get(const str_map *m, const char *key)
{
    int row = str_map_find(m, key);
    return row < 0 ? nullptr : row_val(m, (char *)m->rows[row]);
}

const char *str_map_key(const str_map *m, size_t row)
{
    if (!m || row >= m->count)
        return nullptr;
    return row_key(m, (const char *)m->rows[row]);
}

char *str_map_val(const str_map *m, size_t row)
{
    if (!m || row >= m->count)
        return nullptr;
    return row_val(m, (char *)m->rows[row]);
}

int str_map_del(str_map *m, const char *key)
{
    int found = str_map_find(m, key);
    if (found < 0)
        return -1;
    size_t row = (size_t)found;
    str_map_row_free(m, row);
    // Closing the gap keeps a sorted map sorted. Deleting row 0 of 3 moves two pointers down and
    // leaves the last one twice, so slot 2 is then set to null.
    memmove(m->rows + row, m->rows + row + 1, (m->count - row - 1) * sizeof(void *));
    m->rows[--m->count] = nullptr;
    return 0;
}

int str_map_sort(str_map *m)
{
    m->flags |= STR_MAP_SORTED;
    // The comparator depends on how keys are held, and its order has to agree with the strcmp
    // order used by str_map_find.
    if (m->count > 1)
        pl_sort(m->rows, m->count, sizeof(void *), keys_copied(m) ? cmp_pstr : cmp_prec_str);
    return 0;
}

// The count is not changed, and lookups do not expect a null row below it, so a caller must close
// the gap or reset the count, as str_map_del and str_map_clear do.
void str_map_row_free(str_map *m, size_t row)
{
    if (!m || row >= m->capacity || !m->rows[row])
        return;
    char *p = (char *)m->rows[row];
    // The value pointer is stored inside the row, so it has to be read and freed before the row
    // is.
    if (vals_owned(m))
        os_free(load_ptr(row_val_at(m, p)));
    os_free(p);
    m->rows[row] = nullptr;
}

void str_map_clear(str_map *m)
{
    if (!m)
        return;
    for (size_t i = 0; i < m->count; i++)
        str_map_row_free(m, i);
    m->count = 0;
}

int str_map_exit(str_map *m)
{
    if (!m)
        return 0;
    // The flags survive and rows and capacity return to empty, so a later str_map_add starts again
    // with a fresh array.
    str_map_clear(m);
    os_free(m->rows);
    m->rows = nullptr;
    m->capacity = 0;
    return 0;
}

int str_map_free(str_map *m)
{
    if (!m)
        return 0;
    str_map_exit(m);
    os_free(m);
    return 0;
}
