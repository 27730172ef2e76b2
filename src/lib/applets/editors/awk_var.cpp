// Values of the awk interpreter: hashes of named items, texts and numbers
// with their conversions, comparison, and the special variables.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "applets/editors/awk_state.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"

namespace {

// The sizes are primes, each about four times the one before, so reducing a hash modulo the size
// depends on more than its low bits.
constexpr uint32_t k_hash_sizes[] = {61, 251, 1021, 4093, 16381, 65521};
// Average chain length that triggers growth: a table of 61 buckets grows to 251 when the 489th
// item goes in, since 8 * 61 is 488.
constexpr uint32_t k_hash_load = 8;

awk_item **new_buckets(awk_state *st, uint32_t n)
{
    return static_cast<awk_item **>(awk_zalloc(st, n * sizeof(awk_item *)));
}

// Relinks the existing items instead of copying them, so pointers to their values handed out
// earlier stay valid. At the largest size it returns without a change and the chains simply get
// longer.
void hash_grow(awk_state *st, awk_hash *h)
{
    uint32_t next = 0;
    for (uint32_t size : k_hash_sizes)
        if (size > h->size) {
            next = size;
            break;
        }
    if (next == 0)
        return;
    awk_item **nb = new_buckets(st, next);
    for (uint32_t i = 0; i < h->size; i++) {
        awk_item *it = h->bucket[i];
        while (it) {
            awk_item *after = it->next;
            // The full hash kept in the item spares rehashing the name; only the remainder changes
            // with the table size.
            awk_item **slot = &nb[it->hval % next];
            it->next = *slot;
            *slot = it;
            it = after;
        }
    }
    awk_free(st, h->bucket);
    h->bucket = nb;
    h->size = next;
}

void item_free(awk_state *st, awk_item *it)
{
    awk_release_var(st, &it->v);
    awk_free(st, it);
}

// Copies s (which may lie in v's own buffer) into v's buffer.
void store_text(awk_state *st, awk_var *v, const char *s, size_t n)
{
    // Strictly greater, because the closing NUL needs a byte too. The text may overlap the buffer,
    // hence memmove.
    if (v->cap > n) {
        memmove(v->str, s, n);
    } else {
        // Short texts get 16 bytes, longer ones an eighth extra so that repeated appends do not
        // reallocate each time: 20 characters give 21 + 2 = 23.
        size_t cap = n + 1 < 16 ? 16 : n + 1 + (n >> 3);
        if (cap > UINT32_MAX)
            syntax_error(st, "out of memory");
        char *buf = static_cast<char *>(awk_alloc(st, cap));
        // The copy comes before the old buffer is freed, since s may point into it. A zero cap
        // means that v does not own its text, so nothing is freed then.
        memcpy(buf, s, n);
        if (v->cap)
            awk_free(st, v->str);
        v->str = buf;
        v->cap = uint32_t(cap);
    }
    v->str[n] = '\0';
}

// Equal to its conversion to a 64-bit integer (2^63 has none).
bool is_integral(double d) { return d >= -0x1p63 && d < 0x1p63 && d == double((long long)d); }

// Flags, width and precision of one conversion: the only forms handed to
// the C formatter.
bool conv_is_plain(const char *from, const char *to)
{
    const char *p = from;
    while (p < to && strchr("-+ #0", *p))
        p++;
    int digits = 0;
    // Reads up to five digits so that a fifth can be noticed: 9999 passes, 10000 is refused.
    while (p < to && *p >= '0' && *p <= '9' && digits < 5)
        p++, digits++;
    if (digits > 4)
        return false;
    if (p < to && *p == '.') {
        p++;
        digits = 0;
        while (p < to && *p >= '0' && *p <= '9' && digits < 5)
            p++, digits++;
        if (digits > 4)
            return false;
    }
    // Anything left over makes the form unacceptable, so a "*" or a length modifier such as the
    // "l" of "%ld" is refused; either would make the formatter expect a different argument.
    return p == to;
}

}  // namespace

// Returns the whole 32-bit hash, wrapping on overflow; callers reduce it themselves. "ab" gives 97
// * 63 + 98 = 6209, which is bucket 48 of 61. The signed char cast gives bytes above 127 the same
// hash whether plain char is signed or not.
uint32_t awk_hash_slot(const char *name)
{
    uint32_t h = 0;
    while (*name)
        h = h * 63 + uint32_t(int32_t(static_cast<signed char>(*name++)));
    return h;
}

awk_hash *awk_hash_new(awk_state *st)
{
    auto *h = static_cast<awk_hash *>(awk_zalloc(st, sizeof(awk_hash)));
    h->size = k_hash_sizes[0];
    h->bucket = new_buckets(st, h->size);
    return h;
}

awk_var *awk_hash_lookup(awk_hash *h, const char *name)
{
    uint32_t hv = awk_hash_slot(name);
    // Comparing the stored hash first avoids most string comparisons within a chain.
    for (awk_item *it = h->bucket[hv % h->size]; it; it = it->next)
        if (it->hval == hv && strcmp(it->name, name) == 0)
            return &it->v;
    return nullptr;
}

awk_var *awk_hash_find_add(awk_state *st, awk_hash *h, const char *name)
{
    uint32_t hv = awk_hash_slot(name);
    awk_item **slot = &h->bucket[hv % h->size];
    for (awk_item *it = *slot; it; it = it->next)
        if (it->hval == hv && strcmp(it->name, name) == 0)
            return &it->v;
    size_t len = strlen(name);
    // The name is stored directly behind the item in the same allocation, so freeing the item
    // frees it too.
    auto *it = static_cast<awk_item *>(awk_alloc(st, sizeof(awk_item) + len + 1));
    it->hval = hv;
    it->v = {};
    memcpy(it->name, name, len + 1);
    it->next = *slot;
    *slot = it;
    if (++h->count > k_hash_load * h->size)
        hash_grow(st, h);
    // Still valid after a growth, which moves links and not items.
    return &it->v;
}

// Unlinks the item but leaves its memory in the graveyard, so a pointer to its value stays usable
// until awk_graveyard_drain. A name that is not present changes nothing.
void awk_hash_delete(awk_state *st, awk_hash *h, const char *name)
{
    uint32_t hv = awk_hash_slot(name);
    for (awk_item **at = &h->bucket[hv % h->size]; *at; at = &(*at)->next) {
        awk_item *it = *at;
        if (it->hval == hv && strcmp(it->name, name) == 0) {
            *at = it->next;
            h->count--;
            // The item's next link is reused for the graveyard, so it must already be out of its
            // chain here.
            it->next = st->graveyard;
            st->graveyard = it;
            return;
        }
    }
}

// With now set the items are freed at once, and no pointer to their values may be used afterwards;
// otherwise they wait in the graveyard. The bucket array keeps its grown size.
void awk_hash_empty(awk_state *st, awk_hash *h, bool now)
{
    for (uint32_t i = 0; i < h->size; i++) {
        awk_item *it = h->bucket[i];
        h->bucket[i] = nullptr;
        while (it) {
            awk_item *after = it->next;
            if (now) {
                item_free(st, it);
            } else {
                it->next = st->graveyard;
                st->graveyard = it;
            }
            it = after;
        }
    }
    h->count = 0;
}

void awk_graveyard_drain(awk_state *st)
{
    while (awk_item *it = st->graveyard) {
        st->graveyard = it->next;
        item_free(st, it);
    }
}

void awk_release_var(awk_state *st, awk_var *v)
{
    if (v->cap)
        awk_free(st, v->str);
    v->str = nullptr;
    v->cap = 0;
}

int32_t awk_to_i32(double d)
{
    if (std::isnan(d))
        return 0;
    // Values beyond the range are pinned to its ends, because the plain cast would be undefined
    // for them. Within it the cast drops the fraction: -2.9 becomes -2.
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

int64_t awk_to_i64(double d)
{
    if (std::isnan(d))
        return 0;
    // As a double this constant rounds up to 2^63, so the test catches exactly the values that do
    // not fit.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(d);
}

// Whole numbers ignore fmt and print as integers; others go through fmt once it is checked. buf
// must be at least as large as the state's num_buf, whose size is used as the limit.
const char *fmt_num(awk_state *st, const char *fmt, double d, char *buf)
{
    if (is_integral(d)) {
        snprintf(buf, sizeof st->num_buf, "%lld", (long long)d);
        return buf;
    }
    // Exactly one conversion, at the end, besides "%%" pairs.
    const char *conv = nullptr;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (conv)
            syntax_error(st, "Invalid format specifier");
        conv = p;
    }
    size_t len = strlen(fmt);
    char last = len ? fmt[len - 1] : '\0';
    // The conversion must close the format, so its last character is the conversion letter:
    // "%%%.2f" passes, "%.2f%%" does not.
    if (!conv || !conv_is_plain(conv + 1, fmt + len - 1))
        syntax_error(st, "Invalid format specifier");
    // The argument type has to match the letter, so integer conversions get the truncated, pinned
    // value: 3.7 under "%d" prints 3.
    if (strchr("diouxX", last))
        str_sprintf_s(buf, sizeof st->num_buf, fmt, awk_to_i32(d));
    else if (strchr("eEfFgGaA", last))
        str_sprintf_s(buf, sizeof st->num_buf, fmt, d);
    else
        syntax_error(st, "Invalid format specifier");
    return buf;
}

// AV_CACHED means that the other form is valid too: the text of a number, or the number of a text.
// The result points into v and lasts until v changes.
const char *awk_get_str(awk_state *st, awk_var *v)
{
    if (!(v->flags & AV_NUM) || (v->flags & AV_CACHED))
        return v->str ? v->str : "";
    // CONVFMT may hold a number itself; converting it with its own value would recurse without
    // end, so it gets a fixed format.
    const char *fmt = v == st->special_vars[SV_CONVFMT] ? "%.6g" : awk_get_str(st, st->special_vars[SV_CONVFMT]);
    const char *text = fmt_num(st, fmt, v->num, st->num_buf);
    store_text(st, v, text, strlen(text));
    // Only whole numbers keep the text: the others depend on CONVFMT.
    if (is_integral(v->num))
        v->flags |= AV_CACHED;
    return v->str;
}

double awk_get_num(awk_state *st, awk_var *v)
{
    (void)st;
    if (v->flags & (AV_NUM | AV_CACHED))
        return v->num;
    const char *s = v->str;
    double d = 0;
    if (!s || !*s) {
        v->flags &= ~AV_USER;
    } else {
        char *end;
        d = strtod_l(s, &end, str_c_locale());
        // Input text stays a number candidate only if all of it is numeric, apart from trailing
        // blanks: "12 " keeps AV_USER, "12x" loses it though its value is still 12.
        if (v->flags & AV_USER) {
            bool whole = end != s;
            for (; whole && *end; end++)
                if (*end != ' ' && *end != '\t')
                    whole = false;
            if (!whole)
                v->flags &= ~AV_USER;
        }
    }
    v->num = d;
    v->flags |= AV_CACHED;
    return d;
}

void awk_set_strn(awk_state *st, awk_var *v, const char *s, size_t n)
{
    // Borrowed text belongs to someone else: it is forgotten, not freed or written over.
    if (v->flags & AV_BORROWED) {
        v->str = nullptr;
        v->cap = 0;
    }
    store_text(st, v, s, n);
    v->flags = (v->flags & AV_KEEP) | AV_DIRTY;
}

void awk_set_str(awk_state *st, awk_var *v, const char *s) { awk_set_strn(st, v, s, strlen(s)); }

void awk_set_input_str(awk_state *st, awk_var *v, const char *s, size_t n)
{
    awk_set_strn(st, v, s, n);
    // Set last, because awk_set_strn rewrites the flags.
    v->flags |= AV_USER;
}

void awk_set_num(awk_state *st, awk_var *v, double d)
{
    (void)st;
    if (v->flags & AV_BORROWED) {
        v->str = nullptr;
        v->cap = 0;
    }
    // Without AV_CACHED the old text no longer counts, but an owned buffer stays for the next
    // conversion to reuse.
    v->flags = (v->flags & AV_KEEP) | AV_NUM | AV_DIRTY;
    v->num = d;
}

void awk_copy_var(awk_state *st, awk_var *dst, awk_var *src)
{
    if (dst == src)
        return;
    // The target keeps its own kind and its dirty mark; an unassigned source
    // leaves it unassigned.
    uint32_t keep = dst->flags & AV_KEEP;
    uint32_t value = src->flags & (AV_NUM | AV_USER | AV_CACHED | AV_DIRTY);
    // A number without cached text is copied as a number alone; in the other cases both forms are
    // copied, so that the flags taken over below hold for the target.
    if ((src->flags & AV_NUM) && !(src->flags & AV_CACHED)) {
        awk_set_num(st, dst, src->num);
    } else {
        const char *s = src->str ? src->str : "";
        awk_set_strn(st, dst, s, strlen(s));
        dst->num = src->num;
    }
    dst->flags = keep | value;
}

void awk_clear_var(awk_state *st, awk_var *v)
{
    awk_release_var(st, v);
    v->flags = (v->flags & AV_KEEP) | AV_DIRTY;
    v->num = 0;
}

double awk_inc_var(awk_state *st, awk_var *v, double by)
{
    double d = awk_get_num(st, v) + by;
    awk_set_num(st, v, d);
    if (v->flags & AV_SPECIAL)
        awk_special_assign(st, v);
    return d;
}

bool awk_looks_numeric(awk_state *st, awk_var *v)
{
    if (v->flags & AV_NUM)
        return true;
    // A variable never assigned counts as a number, which makes it equal to 0.
    if (!(v->flags & AV_DIRTY))
        return true;
    if (!(v->flags & AV_USER))
        return false;
    // Called for its side effect: the conversion clears AV_USER when the text is not a number.
    awk_get_num(st, v);
    return v->flags & AV_USER;
}

// Input text "0" is false, while the same text assigned as a string is true because it is not
// empty.
bool awk_truth(awk_state *st, awk_var *v)
{
    if (awk_looks_numeric(st, v))
        return awk_get_num(st, v) != 0;
    return v->str && *v->str;
}

// Input "10" against 9 compares as numbers and is greater; a string "10" against 9 compares as
// text and is smaller. Only the sign of the result has a meaning.
int awk_compare(awk_state *st, awk_var *a, awk_var *b)
{
    if (awk_looks_numeric(st, a) && awk_looks_numeric(st, b)) {
        double x = awk_get_num(st, a), y = awk_get_num(st, b);
        if (x < y)
            return -1;
        return x == y ? 0 : 1;
    }
    const char *s = awk_get_str(st, a);
    const char *t = awk_get_str(st, b);
    return st->icase ? strcasecmp(s, t) : strcmp(s, t);
}

awk_hash *awk_to_array(awk_state *st, awk_var *v)
{
    // An array first used through a child is created at the end of the parent chain, so that both
    // refer to the same one.
    while ((v->flags & AV_CHILD) && v->x.parent)
        v = v->x.parent;
    if (!(v->flags & AV_ARRAY)) {
        awk_release_var(st, v);
        v->flags = (v->flags & (AV_SPECIAL | AV_CHILD)) | AV_ARRAY | AV_DIRTY;
        v->x.arr = awk_hash_new(st);
    }
    return v->x.arr;
}

void awk_special_assign(awk_state *st, awk_var *v)
{
    awk_var **sv = st->special_vars;
    if (v == sv[SV_F0]) {
        // A new record makes the old fields stale; clearing the flag leaves the splitting until
        // something needs them.
        st->record_split_flag = false;
        st->splitting = false;
        st->rebuild_pending = false;
    } else if (v == sv[SV_NF]) {
        double n = awk_get_num(st, v);
        if (n < 0)
            syntax_error(st, "NF set to negative value");
        // The fields must exist before their number changes, or a later split would undo the
        // assignment.
        if (!st->record_split_flag)
            awk_split_record(st);
        int64_t count = awk_to_i64(n);
        awk_set_nf(st, uint32_t(count > 16777216 ? 16777216 : count));
        st->rebuild_pending = true;
    } else if (v == sv[SV_FS]) {
        // The current record is split with the old separator first, since the new one applies from
        // the next record on.
        if (!st->record_split_flag)
            awk_split_record(st);
        awk_splitter(st, &st->fs_split, awk_get_str(st, v));
    } else if (v == sv[SV_RS]) {
        if (!st->record_split_flag)
            awk_split_record(st);
        awk_splitter(st, &st->rs_split, awk_get_str(st, v));
    } else if (v == sv[SV_IGNORECASE]) {
        // Splitting may depend on case, so the current record is finished under the old rule.
        if (!st->record_split_flag)
            awk_split_record(st);
        st->icase = awk_truth(st, v);
    } else if (v->x.field) {
        if (v->x.field > st->field_count)
            awk_set_nf(st, v->x.field);
        st->rebuild_pending = true;
    }
}
