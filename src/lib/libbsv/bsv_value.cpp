/*
 * Turns a layout text into a table of fields, reads records through that table, and packs the log
 * records that fit such layouts. Opening a type runs the layout parser twice, once to count and
 * once to fill, then maps names to indices. Numbers sit at offsets fixed by the layout; strings
 * are found by walking from the first one, NUL by NUL, since each start depends on the lengths
 * before it. The walk writes into the table, so even a read changes the object. Fields that lie
 * outside the record turn into 0 or an empty text, not an error.
 */
#include "libbsv/bsv_value.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/pl_check.h"
#include "libpal/env/tid_name.h"
#include "libpal/memory/mem_str.h"
#include "libpal/memory/memory.h"
#include "libpal/string/str_safe.h"

const char BSV_LAYOUT_LOG[] = "sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|tid_name|file|line|func|msg-str";
const char BSV_LAYOUT_KLOG[] =
    "sec-u64,usec-u32,pid-u32,tid-u32,cpu_num-u16,irql-u8,level-u8,tag|tid_name|file|line|func|msg-str";
const char BSV_LAYOUT_SENDER[] =
    "sid-u64,bid-u64,stime-u64,ver_id-u32,app_id-u16,os_id-u8,arch_id-u8,type_id-u16,hostname|data-str";

namespace {

constexpr int k_host_big = std::endian::native == std::endian::big;
constexpr size_t k_token_size = 256;
constexpr int k_max_strings = 256;  // string fields read; later ones read as ""

struct type_row {
    const char *name;
    uint32_t type;
    int size;
};
constexpr type_row k_types[] = {
    {"u8", VT_U8, 1}, {"u16", VT_U16, 2}, {"u32", VT_U32, 4}, {"u64", VT_U64, 8}, {"str", VT_STR, -1},
};

struct record_type {
    int id;
    const char *layout;
    int big_endian;
};
// The log and sender types come in pairs that share a layout and differ in byte order alone; the
// kernel log has just the little-endian form.
constexpr record_type k_record_types[] = {
    {BSV_TYPE_LOG_LE, BSV_LAYOUT_LOG, 0},     {BSV_TYPE_LOG, BSV_LAYOUT_LOG, 1},
    {BSV_TYPE_KLOG, BSV_LAYOUT_KLOG, 0},      {BSV_TYPE_SENDER_LE, BSV_LAYOUT_SENDER, 0},
    {BSV_TYPE_SENDER, BSV_LAYOUT_SENDER, 1},
};

const record_type *find_type(int id)
{
    for (const record_type &t : k_record_types)
        if (t.id == id)
            return &t;
    LOG2(LOG2_ERR, "bsv", "type=%d error: not found\n", id);
    return nullptr;
}

const type_row *find_type_name(const char *name)
{
    for (const type_row &t : k_types)
        if (strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// Names are cut to 31 characters and a NUL, and the name map is built from the cut form, so a
// longer name cannot be looked up in full. The caller makes sure that idx lies inside ctx->val.
void set_field(bsv_value *ctx, int idx, const char *name, size_t name_len, uint32_t type, int size, int offset)
{
    bsv_field *f = &ctx->val[idx];
    size_t n = name_len < sizeof f->name - 1 ? name_len : sizeof f->name - 1;
    memcpy(f->name, name, n);
    f->name[n] = '\0';
    f->type = type;
    f->size = size;
    f->offset = offset;
}

uint64_t read_number(const bsv_value *ctx, const uint8_t *rec, size_t len, const bsv_field *f);
void store_number(value2 *out, uint32_t type, uint64_t n);

// The offsets of the string fields of rec from the first one up to idx,
// located afresh, into at (at[0] for the first string); -1 for one that lies
// beyond the record or has no NUL inside it. The entries keep them too.
void walk_strings(bsv_value *ctx, const uint8_t *rec, size_t len, int idx, int *at)
{
    size_t off = (size_t)ctx->val[ctx->str_idx].offset;
    ctx->cursor = rec;
    bool lost = false;
    for (int i = ctx->str_idx; i <= idx; i++) {
        // In a log record the first string starts at 21; if it is "net", its NUL is at 24 and the
        // next string starts at 25. Once one string has no NUL, no later start can be known, so
        // lost makes the rest -1.
        const void *nul = !lost && off < len ? memchr(rec + off, 0, len - off) : nullptr;
        int here = nul ? (int)off : -1;
        at[i - ctx->str_idx] = here;
        // The first string's offset is the layout's; the others' this record's.
        if (i > ctx->str_idx)
            ctx->val[i].offset = here;
        if (!nul)
            lost = true;
        else
            off = (size_t)(static_cast<const uint8_t *>(nul) - rec) + 1;
    }
}

// Walks from the first string again on each call, so reading many strings one by one repeats the
// work that read_fields does once. idx must be a string field, which the callers check.
int locate_string(bsv_value *ctx, const uint8_t *rec, size_t len, int idx)
{
    int at[k_max_strings];
    if (idx - ctx->str_idx >= (int)(sizeof at / sizeof at[0]))
        return -1;
    walk_strings(ctx, rec, len, idx, at);
    return at[idx - ctx->str_idx];
}

int read_fields(bsv_value *ctx, const void *rec, size_t len, value2 *out, int count)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    PL_CHECK("bsv", count <= ctx->count_idx, "idx<ctx->count_idx", -1);
    const auto *bytes = static_cast<const uint8_t *>(rec);
    int at[k_max_strings];
    // The walk is needed only when count reaches a string. In the log layout the first string is
    // field 5: a count of 5 skips the walk, a count of 11 fills at[0] to at[5].
    bool strings = ctx->str_idx >= 0 && ctx->str_idx < count && count - ctx->str_idx <= k_max_strings;
    if (strings)
        walk_strings(ctx, bytes, len, count - 1, at);
    for (int i = 0; i < count; i++) {
        const bsv_field *f = &ctx->val[i];
        if (f->type != VT_STR) {
            store_number(&out[i], f->type, read_number(ctx, bytes, len, f));
            continue;
        }
        int off = strings && i >= ctx->str_idx ? at[i - ctx->str_idx] : -1;
        out[i] = value2{};
        out[i].type = VT_STR;
        out[i].v.str = off < 0 ? "" : reinterpret_cast<const char *>(bytes + off);
    }
    return 0;
}

uint64_t read_number(const bsv_value *ctx, const uint8_t *rec, size_t len, const bsv_field *f)
{
    // A number counts only when all its bytes are there: the pid at offset 12 needs 16 bytes, so a
    // record of 15 gives 0. Callers cannot tell this from a stored 0.
    if (f->offset < 0 || (size_t)f->offset + (size_t)f->size > len)
        return 0;
    switch (f->type) {
    case VT_U8:
        return rec[f->offset];
    case VT_U16:
        return bsv_get_u16(rec, (size_t)f->offset, ctx->swap);
    case VT_U32:
        return bsv_get_u32(rec, (size_t)f->offset, ctx->swap);
    default:
        return bsv_get_u64(rec, (size_t)f->offset, ctx->swap);
    }
}

// Sets just the member that matches the field's width, so readers have to use the member that
// out->type names.
void store_number(value2 *out, uint32_t type, uint64_t n)
{
    *out = value2{};
    out->type = type;
    switch (type) {
    case VT_U8:
        out->v.u8 = (uint8_t)n;
        break;
    case VT_U16:
        out->v.u16 = (uint16_t)n;
        break;
    case VT_U32:
        out->v.u32 = (uint32_t)n;
        break;
    default:
        out->v.u64 = n;
        break;
    }
}

// The number of a numeric field, after the soft checks of the typed getters.
uint64_t get_number(bsv_value *ctx, const void *rec, size_t len, int idx)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    PL_CHECK("bsv", idx >= 0 && idx < ctx->count_idx, "idx < ctx->count_idx", 0);
    PL_CHECK("bsv", ctx->val[idx].type != VT_STR, "ctx->val[idx].type!=VALUE_TYPE_STRING", 0);
    return read_number(ctx, static_cast<const uint8_t *>(rec), len, &ctx->val[idx]);
}

// The text list in pack_log closes with a nullptr, so a missing text goes in as an empty one to
// keep its place among the six.
const char *text_or_empty(const char *s) { return s ? s : ""; }

}  // namespace

// The flag big must be exactly 0 or 1, since it is compared with k_host_big. The put helpers are
// told that the two orders match, the get helpers that they differ: on a little-endian host, big 1
// passes false to a put and true to a get.
void bsv_put_u16(void *buf, size_t off, uint16_t v, int big) { mem_put_u16(big == k_host_big, off, buf, v); }
void bsv_put_u32(void *buf, size_t off, uint32_t v, int big) { mem_put_u32(big == k_host_big, off, buf, v); }
void bsv_put_u64(void *buf, size_t off, uint64_t v, int big) { mem_put_u64(big == k_host_big, off, buf, v); }
uint16_t bsv_get_u16(const void *buf, size_t off, int big) { return mem_get_u16(big != k_host_big, buf, off); }
uint32_t bsv_get_u32(const void *buf, size_t off, int big) { return mem_get_u32(big != k_host_big, buf, off); }
uint64_t bsv_get_u64(const void *buf, size_t off, int big) { return mem_get_u64(big != k_host_big, buf, off); }

// With a null ctx this only counts and checks. With a ctx, val must have room for that count and
// str_idx must be -1 on entry, because the first string is recorded only while it is negative.
int value_get_info(bsv_value *ctx, const char *layout)
{
    if (!layout)
        return -1;
    int count = 0;
    int offset = 0;
    for (const char *p = layout; *p;) {
        size_t n = strcspn(p, ",");
        char token[k_token_size];
        if (n >= sizeof token) {
            LOG2(LOG2_ERR, "bsv", "buf=[%.*s] info=[%s] error\n", (int)(sizeof token - 1), p, layout);
            return -1;
        }
        memcpy(token, p, n);
        token[n] = '\0';
        // Steps over the comma if there is one; after the last item p stands on the closing NUL.
        // Empty items, as in "a-u8,,b-u8", are skipped.
        p += n + (p[n] == ',');
        if (!n)
            continue;
        // The first dash splits name from type, so a name cannot contain one: "a-b-u8" would look
        // for a type "b-u8" and fail.
        char *dash = strchr(token, '-');
        if (!dash) {
            LOG2(LOG2_ERR, "bsv", "buf=[%s] info=[%s] error\n", token, layout);
            return -1;
        }
        *dash = '\0';
        const type_row *t = find_type_name(dash + 1);
        if (!t) {
            LOG2(LOG2_ERR, "bsv", "type=[%s] error\n", dash + 1);
            return -1;
        }
        // Offsets add up item by item: sec 0, usec 8, pid 12, tid 16, level 20, which puts the
        // first string at 21, the value of BSV_LOG_HEAD. Numbers have to come before strings in a
        // layout, because strings add nothing to offset and the walk takes everything from the
        // first string on as strings.
        if (t->type != VT_STR) {
            if (ctx)
                set_field(ctx, count, token, strlen(token), t->type, t->size, offset);
            count++;
            offset += t->size;
            continue;
        }
        for (const char *name = token;;) {
            size_t m = strcspn(name, "|");
            if (ctx) {
                if (ctx->str_idx < 0)
                    ctx->str_idx = count;
                // Only the first string's place follows from the layout; the others get -1 until a
                // record is walked.
                set_field(ctx, count, name, m, VT_STR, -1, count == ctx->str_idx ? offset : -1);
            }
            count++;
            if (!name[m])
                break;
            name += m + 1;
        }
    }
    return count;
}

bsv_value *bsv_value_init(const char *layout, int big_endian)
{
    LOG2(LOG2_VERB, "bsv", "==>\n");
    int count = value_get_info(nullptr, layout);
    if (count < 0) {
        LOG2(LOG2_DBG, "bsv", "value_get_info failed\n");
        return nullptr;
    }
    auto *ctx = static_cast<bsv_value *>(os_zalloc(sizeof(bsv_value)));
    if (!ctx)
        return nullptr;
    ctx->layout = layout;
    ctx->swap = big_endian ? 1 : 0;
    // The zeroed object would otherwise claim field 0 as its first string, and the filling pass
    // would not correct it.
    ctx->str_idx = -1;
    // An empty layout still asks for one entry, so that a null result means failure and not a
    // count of 0.
    ctx->val = static_cast<bsv_field *>(os_calloc(count ? (size_t)count : 1, sizeof(bsv_field)));
    ctx->names = str_map_new(STR_MAP_KEY_COPY);
    if (!ctx->val || !ctx->names) {
        bsv_value_exit(ctx);
        return nullptr;
    }
    ctx->count_idx = value_get_info(ctx, layout);
    for (int i = 0; i < ctx->count_idx; i++) {
        // The index is stored plus one so that field 0 does not become a null pointer;
        // bsv_value_get_by_name takes the one off again.
        if (str_map_set(ctx->names, ctx->val[i].name, reinterpret_cast<void *>((intptr_t)i + 1)) != 0) {
            bsv_value_exit(ctx);
            return nullptr;
        }
    }
    str_map_sort(ctx->names);
    return ctx;
}

// Also ends the half-built objects of bsv_value_init, which is why names may be null here.
int bsv_value_exit(bsv_value *ctx)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    if (ctx->names)
        str_map_free(ctx->names);
    os_free(ctx->val);
    os_free(ctx);
    return 0;
}

int bsv_value_get_count(const bsv_value *ctx)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    return ctx->count_idx;
}

const bsv_field *bsv_value_get_name(const bsv_value *ctx, int idx)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    PL_CHECK("bsv", idx >= 0 && idx < ctx->count_idx, "idx<ctx->count_idx", nullptr);
    return &ctx->val[idx];
}

int bsv_value_get(value2 *out, bsv_value *ctx, const void *rec, size_t len, int idx)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    *out = value2{};
    // out is cleared before this check, so a bad index leaves an empty value behind and not the
    // previous one.
    PL_CHECK("bsv", idx >= 0 && idx < ctx->count_idx, "idx<ctx->count_idx", -1);
    const bsv_field *f = &ctx->val[idx];
    const auto *bytes = static_cast<const uint8_t *>(rec);
    if (f->type == VT_STR) {
        int off = locate_string(ctx, bytes, len, idx);
        out->type = VT_STR;
        out->v.str = off < 0 ? "" : reinterpret_cast<const char *>(bytes + off);
        return 0;
    }
    store_number(out, f->type, read_number(ctx, bytes, len, f));
    return 0;
}

// The typed getters do not compare widths; the cast drops the upper bits, so a u32 field holding
// 300 reads as 44 here. A bad index or a string field gives 0.
uint8_t bsv_value_get_u8(bsv_value *ctx, const void *rec, size_t len, int idx)
{
    return (uint8_t)get_number(ctx, rec, len, idx);
}

uint16_t bsv_value_get_u16(bsv_value *ctx, const void *rec, size_t len, int idx)
{
    return (uint16_t)get_number(ctx, rec, len, idx);
}

uint32_t bsv_value_get_u32(bsv_value *ctx, const void *rec, size_t len, int idx)
{
    return (uint32_t)get_number(ctx, rec, len, idx);
}

uint64_t bsv_value_get_u64(bsv_value *ctx, const void *rec, size_t len, int idx)
{
    return get_number(ctx, rec, len, idx);
}

// Null means a bad index or a numeric field, while an empty text may also stand for a string that
// was not found. The pointer leads into rec and is good only as long as rec is.
const char *bsv_value_get_str(bsv_value *ctx, const void *rec, size_t len, int idx)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    PL_CHECK("bsv", idx >= 0 && idx < ctx->count_idx, "idx < ctx->count_idx", nullptr);
    PL_CHECK("bsv", ctx->val[idx].type == VT_STR, "ctx->val[idx].type==VALUE_TYPE_STRING", nullptr);
    const auto *bytes = static_cast<const uint8_t *>(rec);
    int off = locate_string(ctx, bytes, len, idx);
    return off < 0 ? "" : reinterpret_cast<const char *>(bytes + off);
}

int bsv_value_get_by_name(bsv_value *ctx, const void *rec, size_t len, const char *name, value2 *out)
{
    PL_ASSERT("bsv", ctx != nullptr, "ctx!=NULL");
    // An unknown or null name returns before out is touched, unlike a bad index in bsv_value_get.
    int row = name ? str_map_find(ctx->names, name) : -1;
    if (row < 0)
        return -1;
    int idx = (int)reinterpret_cast<intptr_t>(str_map_val(ctx->names, (size_t)row)) - 1;
    return bsv_value_get(out, ctx, rec, len, idx);
}

// The caller owns the result and ends it with bsv_value_exit. The layouts are static texts, so
// they outlive the object.
bsv_value *bsv_type_open_value(int type)
{
    const record_type *t = find_type(type);
    return t ? bsv_value_init(t->layout, t->big_endian) : nullptr;
}

// An unknown type gives 0 as well, the same as a little-endian one; the logged error is the only
// difference.
int bsv_type_get_os_endian(int type)
{
    const record_type *t = find_type(type);
    return t ? t->big_endian : 0;
}

// 0 matches no row of k_record_types; bsv_net_pack_sender takes it as the log channel's type.
int bsv_type_default(int *type)
{
    if (type)
        *type = 0;
    return 0;
}

namespace {

// The fixed fields of a log record and its texts from head on.
int pack_log(uint8_t *rec, int big, int head, int level, const char *tag, const char *file, int line,
             const char *func, const char *msg)
{
    os_time_us now{};
    os_time_get_us(&now);
    bsv_put_u64(rec, 0, (uint64_t)now.sec, big);
    bsv_put_u32(rec, 8, now.usec, big);
    bsv_put_u32(rec, 12, (uint32_t)os_getpid(), big);
    bsv_put_u32(rec, 16, os_thread_tid(), big);
    // The level is the last fixed byte in both layouts: offset 20 with a head of 21, offset 23
    // with a head of 24.
    rec[head - 1] = (uint8_t)level;
    // The layouts list the line among the strings, so it is stored as decimal text.
    char line_text[128];
    snprintf(line_text, sizeof line_text, "%d", line);
    char tname[256];
    os_thread_name_get(tname, sizeof tname);
    // The order of the texts has to match tag|tid_name|file|line|func|msg, as readers tell them
    // apart by position alone.
    int n = mem_cat_strs2(reinterpret_cast<char *>(rec) + head, BSV_LOG_TEXTS_MAX, text_or_empty(tag), tname,
                          text_or_empty(file), line_text, text_or_empty(func), text_or_empty(msg), nullptr);
    return n < 0 ? -1 : head + n;
}

}  // namespace

int bsv_log_pack(void *rec, int level, const char *tag, const char *file, int line, const char *func,
                 const char *msg)
{
    if (!rec)
        return -1;
    return pack_log(static_cast<uint8_t *>(rec), 1, BSV_LOG_HEAD, level, tag, file, line, func, msg);
}

int bsv_klog_pack(void *rec, int level, const char *tag, const char *file, int line, const char *func,
                  const char *msg)
{
    if (!rec)
        return -1;
    auto *bytes = static_cast<uint8_t *>(rec);
    // cpu_num at 20 and irql at 22 exist only in this layout, so they are written here, with fixed
    // values; pack_log fills the fields around them.
    bsv_put_u16(bytes, 20, 1, 0);
    bytes[22] = 2;
    return pack_log(bytes, 0, BSV_KLOG_HEAD, level, tag, file, line, func, msg);
}

int bsv_value_get_all(bsv_value *ctx, const void *rec, size_t len, value2 *out, int count)
{
    return read_fields(ctx, rec, len, out, count);
}

int bsv_log_unpack(const void *rec, size_t len, bsv_value *ctx, bsv_log_view *view)
{
    // Five numbers and six strings make 11. Fields are picked by position, so ctx must come from a
    // log type with the record's byte order. The view's texts point into rec and must not outlive
    // it.
    value2 v[11];
    if (read_fields(ctx, rec, len, v, 11) != 0)
        return -1;
    *view = bsv_log_view{v[0].v.u64, v[1].v.u32, v[2].v.u32, v[3].v.u32, v[4].v.u8, v[5].v.str,
                         v[6].v.str, v[7].v.str, v[8].v.str, v[9].v.str, v[10].v.str};
    return 0;
}

int bsv_klog_unpack(const void *rec, size_t len, bsv_value *ctx, bsv_klog_view *view)
{
    // Seven numbers and six strings make 13; cpu_num and irql push the level to index 6, so a ctx
    // for the plain log layout, with its 11 fields, is refused.
    value2 v[13];
    if (read_fields(ctx, rec, len, v, 13) != 0)
        return -1;
    *view = bsv_klog_view{v[0].v.u64, v[1].v.u32, v[2].v.u32, v[3].v.u32,  v[4].v.u16,  v[5].v.u8,   v[6].v.u8,
                          v[7].v.str, v[8].v.str, v[9].v.str, v[10].v.str, v[11].v.str, v[12].v.str};
    return 0;
}
