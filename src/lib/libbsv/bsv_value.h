// Record layouts: a record is a run of fixed-size numbers followed by
// NUL-terminated strings, described by a layout text such as
// "sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|tid_name|file|line|func|msg-str"
// (items "name-type" with the types u8 u16 u32 u64 and "str", whose name
// part lists the string fields separated by '|'). A bsv_value reads the
// fields of records by index or by name in the byte order its record type
// states, whatever the host's.
//
// Reads are bounded by the record length: a number that does not fit reads
// as 0, a string that starts beyond the end or has no NUL inside the record
// reads as "" (and so does every string field after the 256th). Strings are
// located afresh in every record handed in. A bsv_value keeps the string
// offsets of the record read last in its entries, so one object is read by
// one thread at a time. The layout text is not copied and must outlive the
// object. The log record types are packed here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/string/str_map.h"
#include "libpal/value/value2.h"

// Record types.
constexpr int BSV_TYPE_LOG_LE = 1;
constexpr int BSV_TYPE_LOG = 2;  // big-endian, the one this system writes
constexpr int BSV_TYPE_KLOG = 3;
constexpr int BSV_TYPE_SENDER_LE = 5;
constexpr int BSV_TYPE_SENDER = 6;  // big-endian

extern const char BSV_LAYOUT_LOG[];
extern const char BSV_LAYOUT_KLOG[];
extern const char BSV_LAYOUT_SENDER[];

constexpr int BSV_LOG_HEAD = 21;      // fixed part of a log record
constexpr int BSV_KLOG_HEAD = 24;
constexpr int BSV_LOG_TEXTS_MAX = 1449;
constexpr int BSV_LOG_REC_MAX = BSV_LOG_HEAD + BSV_LOG_TEXTS_MAX;  // 1470

struct bsv_field {
    char name[32];
    uint32_t type;  // VT_U8, VT_U16, VT_U32, VT_U64 or VT_STR
    int size;       // -1 for strings
    int offset;     // -1 for a string not yet located
};

struct bsv_value {
    const void *cursor;  // the record read last
    const char *layout;
    int count_idx;
    int str_idx;  // the first string field, -1 when none
    int swap;     // 1: records are big-endian
    bsv_field *val;
    str_map *names;  // name -> index + 1
};

// The field count, filling ctx's entries when ctx is given; -1 on a bad text.
int value_get_info(bsv_value *ctx, const char *layout);
bsv_value *bsv_value_init(const char *layout, int big_endian);
int bsv_value_exit(bsv_value *ctx);
int bsv_value_get_count(const bsv_value *ctx);
const bsv_field *bsv_value_get_name(const bsv_value *ctx, int idx);

// 0 and the field as a value2 (a number's type with the number, or VT_STR
// with a pointer into the record); -1 for a bad index (logged).
int bsv_value_get(value2 *out, bsv_value *ctx, const void *rec, size_t len, int idx);
// The first count fields at once, the strings found in one walk; 0 or -1.
int bsv_value_get_all(bsv_value *ctx, const void *rec, size_t len, value2 *out, int count);
uint8_t bsv_value_get_u8(bsv_value *ctx, const void *rec, size_t len, int idx);
uint16_t bsv_value_get_u16(bsv_value *ctx, const void *rec, size_t len, int idx);
uint32_t bsv_value_get_u32(bsv_value *ctx, const void *rec, size_t len, int idx);
uint64_t bsv_value_get_u64(bsv_value *ctx, const void *rec, size_t len, int idx);
const char *bsv_value_get_str(bsv_value *ctx, const void *rec, size_t len, int idx);
// 0, or -1 when the layout has no such field.
int bsv_value_get_by_name(bsv_value *ctx, const void *rec, size_t len, const char *name, value2 *out);

bsv_value *bsv_type_open_value(int type);
// 1 for the big-endian types, else 0.
int bsv_type_get_os_endian(int type);
int bsv_type_default(int *type);

struct bsv_log_view {
    uint64_t sec;
    uint32_t usec;
    uint32_t pid;
    uint32_t tid;
    int level;
    const char *tag;
    const char *tid_name;
    const char *file;
    const char *line;
    const char *func;
    const char *msg;
};

struct bsv_klog_view {
    uint64_t sec;
    uint32_t usec;
    uint32_t pid;
    uint32_t tid;
    uint16_t cpu_num;
    uint8_t irql;
    uint8_t level;
    const char *tag;
    const char *tid_name;
    const char *file;
    const char *line;
    const char *func;
    const char *msg;
};

// A log record of this moment into rec (BSV_LOG_REC_MAX bytes or more):
// its length, or -1. Missing texts are stored empty; the text that does not
// fit is cut and ends in a NUL.
int bsv_log_pack(void *rec, int level, const char *tag, const char *file, int line, const char *func,
                 const char *msg);
// The kernel log record, little-endian as its type states.
int bsv_klog_pack(void *rec, int level, const char *tag, const char *file, int line, const char *func,
                  const char *msg);
int bsv_log_unpack(const void *rec, size_t len, bsv_value *ctx, bsv_log_view *view);
int bsv_klog_unpack(const void *rec, size_t len, bsv_value *ctx, bsv_klog_view *view);

// Numbers at an offset in a given byte order, whatever the host's.
void bsv_put_u16(void *buf, size_t off, uint16_t v, int big_endian);
void bsv_put_u32(void *buf, size_t off, uint32_t v, int big_endian);
void bsv_put_u64(void *buf, size_t off, uint64_t v, int big_endian);
uint16_t bsv_get_u16(const void *buf, size_t off, int big_endian);
uint32_t bsv_get_u32(const void *buf, size_t off, int big_endian);
uint64_t bsv_get_u64(const void *buf, size_t off, int big_endian);
