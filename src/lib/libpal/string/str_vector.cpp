/*
 * Keeps a growable array of text pointers and fills it by pushing single texts or by cutting a
 * longer text into fields. Fields go through str_vector_push_back like any other text, so the
 * ownership, empty and unique flags apply to them too; str_vector_term then closes the array
 * without changing count. str_vector_split_max and str_split_esape cut inside the vector's own
 * buffer, which therefore has to outlive entries that are not owned. Sort before str_vector_unique
 * if equal texts may lie apart, since it compares neighbours only.
 */
#include "libpal/string/str_vector.h"

#include <cstring>
#include <strings.h>

#include "libpal/basic/cmp.h"
#include "libpal/basic/sort.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"

namespace {

// STR_VECTOR_OWN counts as a comparison choice as well, so an owning vector does not receive the
// STR_VECTOR_CMP_PTR default in str_vector_init.
constexpr uint32_t k_cmp_bits = STR_VECTOR_OWN | STR_VECTOR_CMP_STR | STR_VECTOR_CMP_PTR | STR_VECTOR_CMP_PSTR;
constexpr uint32_t k_first_capacity = 16;

bool owns(const str_vector *vec) { return (vec->flags & STR_VECTOR_OWN) != 0; }

// Doubles the capacity (16 at first); the vector is unchanged on failure.
int grow(str_vector *vec)
{
    // Past half of UINT32_MAX the doubling would wrap to a small number, so growth is refused
    // before the multiplication.
    if (vec->capacity > UINT32_MAX / 2)
        return -1;
    uint32_t cap = vec->capacity ? vec->capacity * 2 : k_first_capacity;
    // The result goes to a local first; storing it straight into vec->items would lose the only
    // pointer to the old array on failure.
    void *items = os_realloc(vec->items, cap * sizeof(char *));
    if (!items)
        return -1;
    vec->items = (char **)items;
    vec->capacity = cap;
    return 0;
}

// The loop runs up to the current count, so callers lower count only afterwards. Slots become null
// even when the texts belong to the caller.
void free_entries(str_vector *vec, uint32_t from)
{
    for (uint32_t i = from; i < vec->count; i++) {
        if (owns(vec))
            os_free(vec->items[i]);
        vec->items[i] = nullptr;
    }
}

void free_buf(str_vector *vec)
{
    os_free(vec->buf);
    vec->buf = nullptr;
    vec->buf_size = 0;
}

// The vector's buffer becomes a fresh copy of text (made before the old one
// goes, so text may lie inside it).
int dup_into_buf(str_vector *vec, const char *text)
{
    char *copy = os_strdup(text);
    if (!copy)
        return -1;
    free_buf(vec);
    vec->buf = copy;
    // This is the room that str_vector_split_max compares with the next text, NUL included, before
    // it reuses the buffer.
    vec->buf_size = strlen(copy) + 1;
    return 0;
}

// Scans in index order and skips null slots, because both comparison functions need two real
// texts. A null vec or text gives -1, the same as no match.
int find_by(const str_vector *vec, const char *text, int (*equal)(const char *, const char *))
{
    if (!vec || !text)
        return -1;
    for (uint32_t i = 0; i < vec->count; i++)
        if (vec->items[i] && equal(vec->items[i], text) == 0)
            return (int)i;
    return -1;
}

}  // namespace

void str_vector_init(str_vector *vec, uint32_t flags)
{
    memset(vec, 0, sizeof *vec);
    if (!(flags & k_cmp_bits))
        flags |= STR_VECTOR_CMP_PTR;
    vec->flags = flags;
}

str_vector *str_vector_new(uint32_t flags)
{
    str_vector *vec = (str_vector *)os_zalloc(sizeof(str_vector));
    if (!vec)
        return nullptr;
    str_vector_init(vec, flags);
    // Set after str_vector_init, which zeroes the whole record and would wipe the mark.
    vec->alloc_mark = STR_VECTOR_ALLOCATED;
    return vec;
}

void str_vector_exit(str_vector *vec)
{
    if (!vec)
        return;
    free_entries(vec, 0);
    os_free(vec->items);
    vec->items = nullptr;
    vec->count = 0;
    vec->capacity = 0;
    free_buf(vec);
}

void str_vector_free(str_vector *vec)
{
    if (!vec)
        return;
    str_vector_exit(vec);
    // str_vector_exit leaves alloc_mark alone, so it can still be read here. A record set up by
    // str_vector_init alone has no mark and only loses its contents.
    if (vec->alloc_mark & STR_VECTOR_ALLOCATED)
        os_free(vec);
}

void str_vector_clear(str_vector *vec)
{
    if (!vec)
        return;
    free_entries(vec, 0);
    vec->count = 0;
    free_buf(vec);
}

int str_vector_term(str_vector *vec)
{
    PL_CHECK("pal", vec != nullptr, "vec!=NULL", -1);
    // A full array (count 16, capacity 16) grows to 32 here, since items[count] would lie one past
    // its end.
    if (vec->count >= vec->capacity && grow(vec) < 0)
        return -1;
    vec->items[vec->count] = nullptr;
    return 0;
}

int str_vector_push_back(str_vector *vec, const char *text)
{
    PL_CHECK("pal", vec != nullptr, "vec!=NULL", -1);
    PL_CHECK("pal", text != nullptr, "str!=NULL", -1);
    if ((vec->flags & STR_VECTOR_NO_EMPTY) && !*text)
        return 0;
    if (vec->count >= vec->capacity && grow(vec) < 0)
        return -1;
    // The lookup follows STR_VECTOR_ICASE, so with both flags "Abc" is ignored once "abc" is held.
    // It scans the whole array, which makes each push slower as the vector fills.
    if ((vec->flags & STR_VECTOR_UNIQUE) && str_vector_find(vec, text) >= 0)
        return 0;
    char *entry = const_cast<char *>(text);
    if (owns(vec) && !(entry = os_strdup(text)))
        return -1;
    // count moves only after the copy has succeeded, so a failed push leaves the entries as they
    // were.
    vec->items[vec->count++] = entry;
    return 0;
}

int str_vector_find_case(const str_vector *vec, const char *text) { return find_by(vec, text, strcmp); }

int str_vector_ifind(const str_vector *vec, const char *text) { return find_by(vec, text, strcasecmp); }

int str_vector_find(const str_vector *vec, const char *text)
{
    if (vec && (vec->flags & STR_VECTOR_ICASE))
        return str_vector_ifind(vec, text);
    return str_vector_find_case(vec, text);
}

int str_vector_del(str_vector *vec, const char *text)
{
    int rc = -1;
    // The search starts again from the first entry after each removal, until nothing matches.
    for (int i; (i = str_vector_find(vec, text)) >= 0; rc = 0) {
        char *gone = vec->items[i];
        // Closes the gap and keeps the order: with count 4 and i 1, two pointers (4 - 1 - 1) move
        // down.
        memmove(vec->items + i, vec->items + i + 1, (vec->count - (uint32_t)i - 1) * sizeof(char *));
        vec->items[--vec->count] = nullptr;
        if (owns(vec))
            os_free(gone);
    }
    return rc;
}

int str_vector_sort(str_vector *vec)
{
    if (!vec || vec->count == 0)
        return 0;
    // Only the comparison bits reach the selection; STR_VECTOR_ICASE is masked off and has no
    // influence on the order.
    pl_cmp_proc cmp = cmp_array_get_proc(vec->flags & k_cmp_bits, nullptr, 0);
    if (!cmp)
        return -1;
    return pl_sort(vec->items, vec->count, sizeof(char *), cmp);
}

int str_vector_unique(str_vector *vec)
{
    if (!vec || vec->count == 0)
        return 0;
    pl_cmp_proc cmp = cmp_array_get_proc(vec->flags & k_cmp_bits, nullptr, 0);
    if (!cmp)
        return -1;
    uint32_t kept = (uint32_t)pl_unique(vec->items, vec->count, sizeof(char *), cmp);
    free_entries(vec, kept);
    vec->count = kept;
    return 0;
}

int str_vector_split_inplace(char *text, const char *seps, str_vector *vec)
{
    return str_vector_split_imp(text, seps, 0, vec);
}

int str_vector_split_imp(char *text, const char *seps, int max, str_vector *vec)
{
    PL_CHECK("pal", vec != nullptr, "vec!=NULL", -1);
    PL_CHECK("pal", text != nullptr, "str!=NULL", -1);
    vec->count = 0;
    if (max == 1)
        return str_vector_push_back(vec, text) < 0 ? -1 : str_vector_term(vec);
    // With "a,b,c", "," and max 2, the first pass pushes "a"; fields is then 1, equal to max - 1,
    // so the rest "b,c" is pushed whole and the loop ends. With max 0 all three fields are pushed.
    char *rest = text;
    for (int fields = 1; rest; fields++) {
        char *field = rest;
        char *end = seps ? strpbrk(rest, seps) : nullptr;
        // rest becomes null only when no separator was found. For "a," it points at the closing
        // NUL instead, so one more pass pushes the final empty field.
        rest = end ? end + 1 : nullptr;
        if (end)
            *end = 0;
        if (str_vector_push_back(vec, field) < 0)
            return -1;
        if (max >= 2 && fields == max - 1) {
            if (rest && str_vector_push_back(vec, rest) < 0)
                return -1;
            break;
        }
    }
    return str_vector_term(vec);
}

int str_vector_split_max(const char *text, const char *seps, int max, str_vector *vec)
{
    PL_CHECK("pal", vec != nullptr, "vec!=NULL", -1);
    PL_CHECK("pal", text != nullptr, "str!=NULL", -1);
    size_t len = strlen(text);
    // memmove is needed because text may lie inside the buffer. When text is the buffer itself,
    // neither branch runs and it is cut where it stands.
    if (vec->buf && vec->buf_size >= len + 1 && text != vec->buf) {
        memmove(vec->buf, text, len + 1);
    } else if (text != vec->buf && dup_into_buf(vec, text) < 0) {
        return -1;
    }
    return str_vector_split_imp(vec->buf, seps, max, vec);
}

int str_vector_split(const char *text, const char *seps, str_vector *vec)
{
    return str_vector_split_max(text, seps, 0, vec);
}

int str_split_esape(const char *text, const char *seps, const char *quotes, str_vector *vec)
{
    PL_CHECK("pal", vec != nullptr, "vec!=NULL", -1);
    PL_CHECK("pal", text != nullptr, "str!=NULL", -1);
    if (dup_into_buf(vec, text) < 0)
        return -1;
    char *copy = vec->buf;
    int quote_count = quotes ? str_count_chars(copy, quotes) : 0;
    if (quote_count == 0)
        return str_vector_split_imp(copy, seps, 0, vec);
    // An odd count would leave the last quote open, so the text is refused before a separator is
    // overwritten or a field pushed.
    if (quote_count % 2) {
        LOG2(LOG2_ERR, "pal", "syntax error\n");
        return -1;
    }
    bool quoted = false;
    char *start = copy;
    // With seps ";" and quote "'", the text a;'b;c';d gives a, 'b;c' and d: the second ';' is met
    // while quoted is true and stays, and d is pushed after the loop because no separator follows
    // it.
    for (char *p = copy; *p; p++) {
        if (strchr(quotes, *p)) {
            quoted = !quoted;
        } else if (!quoted && seps && strchr(seps, *p)) {
            *p = 0;
            if (str_vector_push_back(vec, start) < 0)
                return -1;
            start = p + 1;
        }
    }
    if (*start && str_vector_push_back(vec, start) < 0)
        return -1;
    return str_vector_term(vec);
}

int str_vector_split_zz(const char *zz, size_t limit, str_vector *vec)
{
    PL_CHECK("pal", vec != nullptr, "vec!=NULL", -1);
    PL_CHECK("pal", zz != nullptr, "str!=NULL", -1);
    vec->count = 0;
    size_t stepped = 0;
    // The pointers pushed lead into zz itself, so unless the vector owns its texts zz has to
    // outlive the entries.
    for (const char *p = zz; *p && stepped < limit;) {
        if (str_vector_push_back(vec, p) < 0)
            return -1;
        size_t n = strlen(p) + 1;
        p += n;
        stepped += n;
    }
    return str_vector_term(vec);
}
