// Record channels: a process-wide registry of up to eight channels, each
// with up to a fixed number of readers inside the process. A reader has its
// own ring of records (memory/rbuf.h) and an optional rule filter
// (qexpr/qexpr.h); a record pushed into a channel is written into the ring
// of every enabled reader whose filter keeps it. A full ring drops its
// oldest record and counts it; the producer never waits.
//
// The system registers one channel, "log", which the record emitter feeds
// with every log record while it has readers. A log reader turns the records
// back into text lines.
//
// The registry's mutex guards attaching, detaching, pushing and freeing
// readers; each ring has its own lock. A reader's owner reads it from one
// thread. bsv_exit (called by the log's exit) frees every reader: no reader
// handle may be used after it. Channel records are the registrant's and must
// outlive the registry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libbsv/bsv_value.h"
#include "libpal/memory/rbuf.h"
#include "libpal/qexpr/qexpr.h"

constexpr int BSV_CHANNEL_MAX = 8;
constexpr size_t BSV_ERR_SIZE = 4096;
constexpr int BSV_LOG_READ_SIZE = 4096;

struct bsv_reader;

struct bsv_channel {
    const char *name;
    const char *layout;
    int type_id;
    int big_endian;
    int max_rec;
    int max_readers;
    std::atomic<int> reader_count;
    bsv_reader **readers;  // max_readers slots, made at registration
};

struct bsv_reader {
    rbuf *ring;
    bsv_value *value;  // reads the fields the filter names
    qexpr *filter;
    int enabled;
    bsv_channel *channel;
};

struct bsv_channel_info_rec {
    uint16_t type_id;
    uint16_t big_endian;
    uint32_t max_rec;
    char layout[512];
};

struct bsv_log_reader {
    bsv_reader *reader;
    bsv_value *value;
    uint8_t buf[BSV_LOG_READ_SIZE];
    int fill;
    int pos;
};

// 0 when registered now or before; -1 when all slots are taken or memory is
// short.
int bsv_reg(bsv_channel *ch);
int bsv_reg_log(void);
int bsv_log_type_id(void);
// 1 while the "log" channel has readers.
int bsv_log_has_readers(void);

// spec: a channel name, optionally with "?bsv_rbuf_size=SIZE" (default 1m).
// The reader, or none with the reason in err (BSV_ERR_SIZE bytes). A reader
// that finds every slot taken is returned but receives nothing.
bsv_reader *bsv_open(const char *spec, char *err);
int bsv_close(bsv_reader *r);
int bsv_channel_push(bsv_channel *ch, const void *rec, int len);
int bsv_log_push(const void *rec, int len);
int bsv_reader_attached(const bsv_reader *r);
int bsv_channel_info(const bsv_reader *r, bsv_channel_info_rec *info);
// Loads rules (the rule language) as the reader's filter: records the rules
// drop are not written to it. The rule set's result.
int bsv_set_filter(bsv_reader *r, const char *rules, char *err);
int bsv_enable(bsv_reader *r);
int bsv_disable(bsv_reader *r);
// Whole records with their 2-byte length headers, without waiting: bytes.
int bsv_read(bsv_reader *r, void *buf, uint32_t size);
int bsv_get_stat(bsv_reader *r, rbuf_stat *st);
// 1 when rules drop the record.
int bsv_filter_record(bsv_value *value, const void *rec, int len, qexpr *rules);

struct bsv_field_src {
    bsv_value *value;
    const void *rec;
    int len;
};
// The rule set's variable reader over a bsv_field_src.
int bsv_field_reader(const char *name, value2 *out, void *src);

int bsv_init(void);
int bsv_exit(void);

bsv_log_reader *bsv_open_log(void);
int bsv_log_free(bsv_log_reader *lr);
// The next record: its length with *rec pointing into the reader's buffer,
// 0 when none is waiting, -1 on error.
int bsv_read_raw_log(bsv_log_reader *lr, const uint8_t **rec);
// The next record as a text line: its length, 0 when none waits, -1.
int bsv_read_log(bsv_log_reader *lr, int *level, char *buf, size_t size);
char *bsv_stat_str(bsv_log_reader *lr);
