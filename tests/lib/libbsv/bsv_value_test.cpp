/*
 * Checks the layout-driven reader of binary records and the log and kernel log packers that feed
 * it. A layout text or a record type is turned into a bsv_value, whose fields are then read by
 * index or by name out of a buffer passed in with its length. Numbers are read in the byte order
 * of the record type, not of the host. Strings follow the fixed part one after another, so that
 * where one starts depends on those before it. The unpack functions use the same reader to fill a
 * view struct.
 */
#include "libbsv/bsv_value.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/os_proc.h"
#include "libpal/env/tid_name.h"
#include "support/log_capture.h"

namespace {

using value_ptr = std::unique_ptr<bsv_value, int (*)(bsv_value *)>;

// Owns the value through bsv_value_exit, so a failed ASSERT frees it too. For a type without a
// layout the pointer is null, and unique_ptr then does not call the deleter.
value_ptr open_type(int type) { return value_ptr(bsv_type_open_value(type), bsv_value_exit); }

std::string thread_name()
{
    // The name is copied into the returned string, as the buffer ends with this function.
    char name[256];
    return os_thread_name_get(name, sizeof name);
}

}  // namespace

TEST(BsvValue, LayoutTextsGiveFieldsAtConsecutiveOffsets)
{
    // Fields are packed without padding: a takes byte 0, b bytes 1 to 4, c starts at 5. With no
    // string among them str_idx stays -1.
    value_ptr v(bsv_value_init("a-u8,b-u32,c-u16", 1), bsv_value_exit);
    ASSERT_TRUE(v);
    EXPECT_EQ(bsv_value_get_count(v.get()), 3);
    EXPECT_EQ(v->str_idx, -1);
    int offsets[] = {0, 1, 5};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(bsv_value_get_name(v.get(), i)->offset, offsets[i]);

    value_ptr log = open_type(BSV_TYPE_LOG);
    // Only the first string has a fixed offset, 21, right after the one-byte level at 20. Later
    // strings have -1, since their place depends on the lengths of the strings before them in a
    // given record.
    struct Field {
        const char *name;
        uint32_t type;
        int offset;
    } want[] = {{"sec", VT_U64, 0},     {"usec", VT_U32, 8},    {"pid", VT_U32, 12},   {"tid", VT_U32, 16},
                {"level", VT_U8, 20},   {"tag", VT_STR, 21},    {"tid_name", VT_STR, -1}, {"file", VT_STR, -1},
                {"line", VT_STR, -1},   {"func", VT_STR, -1},   {"msg", VT_STR, -1}};
    ASSERT_EQ(bsv_value_get_count(log.get()), 11);
    for (int i = 0; i < 11; i++) {
        const bsv_field *f = bsv_value_get_name(log.get(), i);
        EXPECT_STREQ(f->name, want[i].name);
        EXPECT_EQ(f->type, want[i].type);
        EXPECT_EQ(f->offset, want[i].offset);
    }
    value_ptr klog = open_type(BSV_TYPE_KLOG);
    // cpu_num takes bytes 20 and 21 here, so the fields after it lie further back than in a plain
    // log record, where the tag is at 21.
    EXPECT_EQ(bsv_value_get_name(klog.get(), 5)->offset, 22);  // irql
    EXPECT_EQ(bsv_value_get_name(klog.get(), 7)->offset, 24);  // tag
    value_ptr sender = open_type(BSV_TYPE_SENDER);
    // 8 + 8 + 8 + 4 + 2 + 1 + 1 = 32 for the fields before it. In a network frame 8 more bytes
    // stand in front, which puts the host name at 42.
    EXPECT_EQ(bsv_value_get_name(sender.get(), 7)->offset, 32);  // type_id
    EXPECT_EQ(bsv_value_get_name(sender.get(), 8)->offset, 34);  // hostname
}

TEST(BsvValue, BadLayoutsAndTypesAreRefused)
{
    // The first layout has a field without a type, the second a type the parser does not know. One
    // bad field fails the whole layout, even when good ones precede it.
    struct Case {
        const char *layout;
        const char *log;
    } cases[] = {
        {"a-u8,b", "buf=[b] info=[a-u8,b] error"},
        {"a-i32", "type=[i32] error"},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(bsv_value_init(c.layout, 0), nullptr);
        EXPECT_TRUE(cap.contains(c.log)) << cap.text();
    }
    LogCapture cap;
    EXPECT_EQ(bsv_type_open_value(4), nullptr);
    EXPECT_TRUE(cap.contains("type=4 error: not found")) << cap.text();
    EXPECT_EQ(bsv_type_get_os_endian(BSV_TYPE_LOG), 1);
    EXPECT_EQ(bsv_type_get_os_endian(BSV_TYPE_LOG_LE), 0);
    EXPECT_EQ(bsv_type_get_os_endian(BSV_TYPE_KLOG), 0);
}

TEST(BsvValue, LogRecordsAreBigEndianWithTheirTextsAfterByte21)
{
    uint8_t rec[BSV_LOG_REC_MAX + 2];
    int len = bsv_log_pack(rec, 4, "app", "x.c", 42, "f", "hi");
    std::string tname = thread_name();
    // The terms after the head are the texts with their NULs: "app", the thread name, "x.c", "42",
    // "f" and "hi". The line number is stored as text.
    ASSERT_EQ(len, BSV_LOG_HEAD + 4 + (int)tname.size() + 1 + 4 + 3 + 2 + 3);
    std::string texts(reinterpret_cast<char *>(rec) + BSV_LOG_HEAD, (size_t)(len - BSV_LOG_HEAD));
    // The lengths are given because the texts contain NULs, at which a plain literal would end.
    // The literal is split before 42, as \042 would be read as one octal escape.
    EXPECT_EQ(texts, std::string("app\0", 4) + tname + std::string("\0x.c\0" "42\0f\0hi\0", 13));
    EXPECT_EQ(rec[20], 4);
    uint32_t pid = (uint32_t)os_getpid();
    EXPECT_EQ(std::vector<uint8_t>(rec + 12, rec + 16),
              (std::vector<uint8_t>{(uint8_t)(pid >> 24), (uint8_t)(pid >> 16), (uint8_t)(pid >> 8), (uint8_t)pid}));

    value_ptr v = open_type(BSV_TYPE_LOG);
    bsv_log_view view;
    ASSERT_EQ(bsv_log_unpack(rec, (size_t)len, v.get(), &view), 0);
    EXPECT_EQ(view.pid, pid);
    EXPECT_EQ(view.tid, os_thread_tid());
    EXPECT_EQ(view.level, 4);
    EXPECT_STREQ(view.tag, "app");
    EXPECT_EQ(view.tid_name, tname);
    EXPECT_STREQ(view.file, "x.c");
    EXPECT_STREQ(view.line, "42");
    EXPECT_STREQ(view.func, "f");
    EXPECT_STREQ(view.msg, "hi");

    // usec 1000000 is stored as 00 0F 42 40 and read back whatever the host.
    bsv_put_u32(rec, 8, 1000000, 1);
    EXPECT_EQ(std::vector<uint8_t>(rec + 8, rec + 12), (std::vector<uint8_t>{0x00, 0x0f, 0x42, 0x40}));
    EXPECT_EQ(bsv_value_get_u32(v.get(), rec, (size_t)len, 1), 1000000u);
    value_ptr le = open_type(BSV_TYPE_LOG_LE);
    EXPECT_EQ(bsv_value_get_u32(le.get(), rec, (size_t)len, 1), 0x40420f00u);
}

TEST(BsvValue, LongTextsAreCutToAWholeRecord)
{
    uint8_t rec[BSV_LOG_REC_MAX + 2];
    std::string msg(2000, 'm');
    int len = bsv_log_pack(rec, 6, nullptr, nullptr, 1, nullptr, msg.c_str());
    // The message alone is longer than a record may be, so the packer fills the record to its
    // limit and keeps the last byte for the NUL.
    ASSERT_EQ(len, BSV_LOG_REC_MAX);
    EXPECT_EQ(rec[len - 1], 0);
    value_ptr v = open_type(BSV_TYPE_LOG);
    bsv_log_view view;
    ASSERT_EQ(bsv_log_unpack(rec, (size_t)len, v.get(), &view), 0);
    EXPECT_STREQ(view.tag, "");
    // What is left for the message after the head, an empty tag (1), the thread name with its NUL,
    // an empty file (1), the line "1" (2), an empty function (1) and the message's own NUL (1).
    // Null texts are thus stored as empty ones.
    EXPECT_EQ(strlen(view.msg), (size_t)(len - BSV_LOG_HEAD) - 1 - (thread_name().size() + 1) - 1 - 2 - 1 - 1);
}

TEST(BsvValue, ReadsStayInsideEachRecordHandedIn)
{
    value_ptr v = open_type(BSV_TYPE_LOG);
    uint8_t buf[BSV_LOG_REC_MAX + 2];
    // The longer record goes first, so string positions remembered from it would be wrong for the
    // shorter one packed into the same buffer next.
    int long_len = bsv_log_pack(buf, 3, "a-long-tag", "file.c", 1, "func", "first message");
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, (size_t)long_len, 10), "first message");
    // The same buffer with another record: its strings are found afresh.
    int len = bsv_log_pack(buf, 3, "t", "f", 2, "g", "second");
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, (size_t)len, 10), "second");
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, (size_t)len, 9), "g");

    // A record cut short: numbers that do not fit read 0, strings "".
    EXPECT_EQ(bsv_value_get_u32(v.get(), buf, 10, 1), 0u);
    EXPECT_EQ(bsv_value_get_u8(v.get(), buf, 20, 4), 0);
    EXPECT_EQ(bsv_value_get_u8(v.get(), buf, 21, 4), 3);
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, 21, 5), "");
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, 22, 5), "");  // "t" without its NUL
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, 23, 5), "t");
    EXPECT_STREQ(bsv_value_get_str(v.get(), buf, (size_t)len - 1, 10), "");

    value2 out;
    ASSERT_EQ(bsv_value_get_by_name(v.get(), buf, (size_t)len, "level", &out), 0);
    EXPECT_EQ(out.type, VT_U8);
    EXPECT_EQ(out.v.u8, 3);
    ASSERT_EQ(bsv_value_get_by_name(v.get(), buf, (size_t)len, "func", &out), 0);
    EXPECT_EQ(out.type, VT_STR);
    EXPECT_STREQ(out.v.str, "g");
    EXPECT_EQ(bsv_value_get_by_name(v.get(), buf, (size_t)len, "nope", &out), -1);

    LogCapture cap;
    // Wrong use is told apart from short data: an index past the last field or a number read from
    // a string gives 0, and a string read from a number gives a null pointer, not "". These cases
    // are logged.
    EXPECT_EQ(bsv_value_get_u32(v.get(), buf, (size_t)len, 11), 0u);
    EXPECT_TRUE(cap.contains("idx < ctx->count_idx")) << cap.text();
    EXPECT_EQ(bsv_value_get_str(v.get(), buf, (size_t)len, 1), nullptr);
    EXPECT_TRUE(cap.contains("ctx->val[idx].type==VALUE_TYPE_STRING")) << cap.text();
    EXPECT_EQ(bsv_value_get_u64(v.get(), buf, (size_t)len, 5), 0u);
    EXPECT_TRUE(cap.contains("ctx->val[idx].type!=VALUE_TYPE_STRING")) << cap.text();
}

TEST(BsvValue, KernelLogRecordsAreLittleEndianAsTheirTypeSays)
{
    uint8_t rec[BSV_LOG_REC_MAX + 2];
    int len = bsv_klog_pack(rec, 5, "k", "k.c", 7, "kf", "kernel");
    value_ptr v = open_type(BSV_TYPE_KLOG);
    bsv_klog_view view;
    ASSERT_EQ(bsv_klog_unpack(rec, (size_t)len, v.get(), &view), 0);
    // The caller passes neither cpu_num nor irql; bsv_klog_pack fills in 1 and 2 itself.
    EXPECT_EQ(view.cpu_num, 1);
    EXPECT_EQ(view.irql, 2);
    EXPECT_EQ(view.level, 5);
    EXPECT_EQ(view.pid, (uint32_t)os_getpid());
    EXPECT_STREQ(view.msg, "kernel");
    EXPECT_EQ(rec[20], 1);  // cpu_num, low byte first
}
