/*
 * Hands records pushed into a channel to the rings of its attached readers, and turns the log
 * channel's records back into text. A channel has to be registered before bsv_open can find it by
 * name; opening builds a ring and then claims a slot, and pushes reach the reader through that
 * slot. One mutex covers the channel table, the slots and the hand-over of a new filter, while
 * reads go straight to the reader's ring. The log functions are a layer on top: they register the
 * built-in channel on demand, fetch records in batches and unpack them one by one.
 */
#include "libbsv/bsv_channel.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "liblog/log_conf.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/mutex.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/os_localtime.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url_query.h"

namespace {

constexpr uint64_t k_ring_default = 1048576;
constexpr int k_log_readers = 8;
constexpr int k_log_max_rec = 1472;

mutex g_lock = PTHREAD_MUTEX_INITIALIZER;
bsv_channel *g_channels[BSV_CHANNEL_MAX];
std::atomic<bool> g_log_registered;
// Set while this thread pushes: a filter that logs its failure must not
// push the log's record into the registry it holds.
thread_local bool t_pushing;
// The slot array stays null until bsv_reg makes it; the 1 is the big_endian field.
bsv_channel g_log_channel{"log", BSV_LAYOUT_LOG, BSV_TYPE_LOG, 1, k_log_max_rec, k_log_readers, {0}, nullptr};

// The caller must hold g_lock. Names are not checked for duplicates at registration, so the first
// match in table order wins.
bsv_channel *find_channel(const char *name)
{
    for (bsv_channel *ch : g_channels)
        if (ch && strcmp(ch->name, name) == 0)
            return ch;
    return nullptr;
}

// Value and filter exist only after bsv_set_filter, hence the null checks. The reader must already
// be out of reach of pushes, or g_lock must be held.
void reader_free(bsv_reader *r)
{
    if (r->ring)
        rbuf_exit(r->ring);
    if (r->filter)
        qexpr_exit(r->filter);
    if (r->value)
        bsv_value_exit(r->value);
    os_free(r);
}

// Removes r from its channel's slots; true when it was attached.
bool detach(bsv_reader *r)
{
    // The caller must hold g_lock. A reader that never got a slot gives false and leaves
    // reader_count alone, so the count stays equal to the occupied slots.
    bsv_channel *ch = r->channel;
    if (!ch || !ch->readers)
        return false;
    for (int i = 0; i < ch->max_readers; i++) {
        if (ch->readers[i] == r) {
            ch->readers[i] = nullptr;
            ch->reader_count--;
            return true;
        }
    }
    return false;
}

void set_err(char *err, const char *text)
{
    if (err)
        str_safecopy2(err, BSV_ERR_SIZE, text);
}

}  // namespace

int bsv_reg(bsv_channel *ch)
{
    if (!ch || !ch->name)
        return -1;
    mutex_guard g(&g_lock);
    int free_slot = -1;
    // The scan goes on past the first free slot, so a channel registered further along is still
    // found and its slot array is not replaced.
    for (int i = 0; i < BSV_CHANNEL_MAX; i++) {
        if (g_channels[i] == ch)
            return 0;
        if (!g_channels[i] && free_slot < 0)
            free_slot = i;
    }
    if (free_slot < 0)
        return -1;
    // Made before the channel enters the table, so a failed allocation leaves the table unchanged.
    ch->readers = static_cast<bsv_reader **>(os_calloc((size_t)ch->max_readers, sizeof(bsv_reader *)));
    if (!ch->readers)
        return -1;
    ch->reader_count = 0;
    g_channels[free_slot] = ch;
    return 0;
}

int bsv_reg_log(void)
{
    LOG2(LOG2_VERB, "bsv", "==>\n");
    // Two threads may both get past this check. The later one finds the channel already in the
    // table, and bsv_reg returns 0 for it as well.
    if (g_log_registered.load())
        return 0;
    if (bsv_reg(&g_log_channel) != 0)
        return -1;
    g_log_registered = true;
    return 0;
}

int bsv_log_type_id(void)
{
    if (!g_log_registered.load())
        bsv_reg_log();
    return g_log_channel.type_id;
}

// Read without the mutex, so the answer is a snapshot that may be out of date by the time it is
// used.
int bsv_log_has_readers(void) { return g_log_registered.load() && g_log_channel.reader_count.load() > 0; }

bsv_reader *bsv_open(const char *spec, char *err)
{
    auto *r = static_cast<bsv_reader *>(os_zalloc(sizeof(bsv_reader)));
    if (!r) {
        set_err(err, "memory allocation failed");
        return nullptr;
    }
    char name[256];
    // n is the length of the name and also marks where the query begins: for
    // "log?bsv_rbuf_size=65536" it is 3, the name is "log" and spec + n points at the '?'.
    size_t n = spec ? strcspn(spec, "?") : 0;
    snprintf(name, sizeof name, "%.*s", (int)(n < sizeof name ? n : sizeof name - 1), spec ? spec : "");
    bsv_channel *ch;
    {
        mutex_guard g(&g_lock);
        ch = find_channel(name);
    }
    if (!ch) {
        set_err(err, "name does not exist");
        os_free(r);
        return nullptr;
    }
    uint64_t size = url_get_query_size(spec + n, "bsv_rbuf_size", k_ring_default);
    if (size == 0)
        size = k_ring_default;
    // rbuf_init gets a 32-bit size, so a larger request is refused here rather than cut down by
    // the cast. It is reported with the same text as a failed allocation.
    if (size > UINT32_MAX || !(r->ring = rbuf_init((uint32_t)size, (uint32_t)ch->max_rec))) {
        set_err(err, "memory allocation failed");
        os_free(r);
        return nullptr;
    }
    r->channel = ch;
    {
        // Slot and count change together under the lock, because bsv_channel_push uses the count
        // to know when it has seen every reader.
        mutex_guard g(&g_lock);
        for (int i = 0; ch->readers && i < ch->max_readers; i++) {
            if (!ch->readers[i]) {
                ch->readers[i] = r;
                ch->reader_count++;
                break;
            }
        }
    }
    // The reader was allocated zeroed, so a push that comes between taking the slot and this line
    // passes over it.
    r->enabled = 1;
    return r;
}

int bsv_close(bsv_reader *r)
{
    if (!r)
        return 0;
    {
        mutex_guard g(&g_lock);
        // A push holds the same lock for its whole walk. Once the slot is empty, no push is still
        // using the reader or can find it, and it can be freed outside the lock.
        detach(r);
    }
    reader_free(r);
    return 0;
}

int bsv_channel_push(bsv_channel *ch, const void *rec, int len)
{
    // Tested before locking: a channel without readers costs no lock, and a nested push on this
    // thread returns instead of waiting for the mutex its own thread holds. The nested record is
    // dropped, and the result is still 0.
    if (!ch || ch->reader_count.load() == 0 || t_pushing)
        return 0;
    mutex_guard g(&g_lock);
    t_pushing = true;
    int count = ch->reader_count.load();
    // The walk ends once count occupied slots have been seen: with readers in slots 0 and 2 of 8
    // it stops after slot 2. Disabled readers count as seen too.
    for (int i = 0, seen = 0; ch->readers && i < ch->max_readers && seen < count; i++) {
        bsv_reader *r = ch->readers[i];
        if (!r)
            continue;
        seen++;
        if (!r->enabled)
            continue;
        // Only a result of exactly 1 drops the record; with any other result it is kept.
        if (r->filter && bsv_filter_record(r->value, rec, len, r->filter) == 1)
            continue;
        rbuf_write(r->ring, rec, (uint32_t)len);
    }
    t_pushing = false;
    return 0;
}

int bsv_log_push(const void *rec, int len) { return bsv_channel_push(&g_log_channel, rec, len); }

// r is only compared with the slots and not dereferenced. The result is 0 when attached and -1
// otherwise, so it must not be tested as a boolean.
int bsv_reader_attached(const bsv_reader *r)
{
    if (!r)
        return -1;
    mutex_guard g(&g_lock);
    for (bsv_channel *ch : g_channels)
        for (int i = 0; ch && ch->readers && i < ch->max_readers; i++)
            if (ch->readers[i] == r)
                return 0;
    return -1;
}

int bsv_channel_info(const bsv_reader *r, bsv_channel_info_rec *info)
{
    PL_CHECK("bsv", r && r->channel && info, "r && info", -1);
    const bsv_channel *ch = r->channel;
    info->type_id = (uint16_t)ch->type_id;
    info->big_endian = (uint16_t)ch->big_endian;
    info->max_rec = (uint32_t)ch->max_rec;
    str_safecopy2(info->layout, sizeof info->layout, ch->layout);
    return 0;
}

int bsv_set_filter(bsv_reader *r, const char *rules, char *err)
{
    PL_CHECK("bsv", r && r->channel, "r != NULL", -1);
    // Made outside the registry's lock and handed over under it, so a push
    // sees either no filter or a whole one.
    qexpr *filter = r->filter ? nullptr : qexpr_init(nullptr);
    // Each object is made only if the reader lacks it; later calls load their rules into the
    // filter already in place.
    bsv_value *value = r->value ? nullptr : bsv_value_init(r->channel->layout, r->channel->big_endian);
    if ((!r->filter && !filter) || (!r->value && !value)) {
        if (filter)
            qexpr_exit(filter);
        if (value)
            bsv_value_exit(value);
        set_err(err, "memory allocation failed");
        return -1;
    }
    int rc = qexpr_load_rules_str(filter ? filter : r->filter, rules, err);
    if (rc != 0 && filter) {
        // A first filter that did not load is not put in place.
        qexpr_exit(filter);
        filter = nullptr;
    }
    // The value made above is kept even when the rules failed to load, ready for the next call.
    // Both pointers are set under one lock, so a push that sees a new filter also finds the value
    // it needs.
    if (filter || value) {
        mutex_guard g(&g_lock);
        if (value)
            r->value = value;
        if (filter)
            r->filter = filter;
    }
    return rc;
}

int bsv_enable(bsv_reader *r)
{
    if (r)
        r->enabled = 1;
    return 0;
}

int bsv_disable(bsv_reader *r)
{
    if (r)
        r->enabled = 0;
    return 0;
}

int bsv_read(bsv_reader *r, void *buf, uint32_t size)
{
    PL_CHECK("bsv", r != nullptr, "r != NULL", -1);
    return rbuf_read_records(r->ring, buf, size);
}

int bsv_get_stat(bsv_reader *r, rbuf_stat *st)
{
    PL_CHECK("bsv", r != nullptr, "r != NULL", -1);
    return rbuf_get_stat(r->ring, st);
}

// Called back by the rule set for a field name; src is the bsv_field_src that bsv_filter_record
// passed in.
int bsv_field_reader(const char *name, value2 *out, void *src)
{
    const auto *s = static_cast<const bsv_field_src *>(src);
    if (!s->value)
        return -1;
    return bsv_value_get_by_name(s->value, s->rec, (size_t)s->len, name, out);
}

int bsv_filter_record(bsv_value *value, const void *rec, int len, qexpr *rules)
{
    // The source lives on this stack frame, so it is valid only while the rules are being
    // evaluated.
    bsv_field_src src{value, rec, len};
    return qexpr_filter_drop(rules, bsv_field_reader, &src);
}

int bsv_init(void) { return 0; }

int bsv_exit(void)
{
    mutex_guard g(&g_lock);
    // A reference to the table entry, so that setting ch to null below empties the slot itself.
    for (bsv_channel *&ch : g_channels) {
        if (!ch || !ch->readers)
            continue;
        for (int i = 0; i < ch->max_readers; i++) {
            if (ch->readers[i]) {
                reader_free(ch->readers[i]);
                ch->readers[i] = nullptr;
            }
        }
        ch->reader_count = 0;
        os_free(ch->readers);
        ch->readers = nullptr;
        ch = nullptr;
    }
    // Cleared so that a later bsv_reg_log registers the channel again instead of returning early.
    g_log_registered = false;
    return 0;
}

bsv_log_reader *bsv_open_log(void)
{
    // The result is not checked: if registration failed, bsv_open does not find the name and
    // reports that.
    bsv_reg_log();
    char err[BSV_ERR_SIZE] = "";
    bsv_reader *r = bsv_open("log", err);
    if (!r) {
        LOG2(LOG2_ERR, "bsv", "bsv_open(log), error: %s\n", err);
        return nullptr;
    }
    auto *lr = static_cast<bsv_log_reader *>(os_zalloc(sizeof(bsv_log_reader)));
    // value stays null when lr could not be allocated, so the one check below covers both
    // failures.
    bsv_value *value = lr ? bsv_value_init(r->channel->layout, r->channel->big_endian) : nullptr;
    if (!value) {
        LOG2(LOG2_ERR, "bsv", "bsv_value_init(log) [%s], failed\n", r->channel->layout);
        os_free(lr);
        bsv_close(r);
        return nullptr;
    }
    lr->reader = r;
    // Separate from the reader's own value, which serves its filter: this one unpacks records for
    // bsv_read_log, and bsv_log_free releases it separately.
    lr->value = value;
    bsv_enable(r);
    return lr;
}

int bsv_log_free(bsv_log_reader *lr)
{
    if (!lr)
        return 0;
    bsv_close(lr->reader);
    bsv_value_exit(lr->value);
    os_free(lr);
    return 0;
}

int bsv_read_raw_log(bsv_log_reader *lr, const uint8_t **rec)
{
    PL_CHECK("bsv", lr != nullptr, "h != NULL", -1);
    // The ring is read again only when the batch is used up. *rec points into buf, so a record
    // must be used before the next call, which may overwrite it.
    if (lr->pos >= lr->fill) {
        int n = bsv_read(lr->reader, lr->buf, sizeof lr->buf);
        if (n <= 0)
            return n;
        lr->fill = n;
        lr->pos = 0;
    }
    if (lr->fill - lr->pos < 2)
        return -1;
    uint16_t vlen;
    // Copied bytewise because a record can start at an odd offset.
    memcpy(&vlen, lr->buf + lr->pos, 2);
    // A zero length cannot be passed on, since 0 tells the caller that no record is waiting.
    PL_CHECK("bsv", vlen != 0, "vlen != 0", -1);
    if (vlen > lr->fill - lr->pos - 2)
        return -1;
    *rec = lr->buf + lr->pos + 2;
    // Steps over the header and the body: a 20-byte record at position 0 is returned from offset
    // 2, and the next one starts at 22.
    lr->pos += 2 + vlen;
    return vlen;
}

int bsv_read_log(bsv_log_reader *lr, int *level, char *buf, size_t size)
{
    PL_CHECK("bsv", lr != nullptr, "h != NULL", -1);
    PL_CHECK("bsv", level != nullptr, "log_level != NULL", -1);
    const uint8_t *rec = nullptr;
    int len = bsv_read_raw_log(lr, &rec);
    if (len <= 0)
        return len;
    bsv_log_view v;
    if (bsv_log_unpack(rec, (size_t)len, lr->value, &v) != 0)
        return -1;
    *level = v.level;
    struct tm tm = {};
    if (!os_localtime((int64_t)v.sec, &tm))
        return -1;
    // The microseconds are cut to milliseconds, so 123456 prints as 123.
    int n = snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d %-5s %d --- [%s] %s %s(): %s", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(v.usec / 1000),
                     log_prefix_2_str(v.level), (int)v.pid, v.tid_name, v.tag, v.func, v.msg);
    if (n < 0)
        return -1;
    // snprintf returns the length it wanted, not what fitted. A 200-character line in an 80-byte
    // buffer is reported as 79, the characters actually stored.
    return n < (int)size ? n : (int)size - 1;
}

char *bsv_stat_str(bsv_log_reader *lr)
{
    rbuf_stat st{};
    if (!lr || bsv_get_stat(lr->reader, &st) != 0)
        return nullptr;
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    str_buf_printf(b, "write_byte=%lli\n", (long long)st.bytes_written);
    str_buf_printf(b, "read_byte=%lli\n", (long long)st.bytes_read);
    str_buf_printf(b, "drop_byte=%lli\n", (long long)st.bytes_dropped);
    str_buf_printf(b, "write_count=%lli\n", (long long)st.records_written);
    // Taken from read_calls, while the write and drop counts come from record counters, so the
    // three need not add up.
    str_buf_printf(b, "read_count=%lli\n", (long long)st.read_calls);
    str_buf_printf(b, "drop_count=%lli\n", (long long)st.records_dropped);
    return str_buf_detach(b);
}
