/*
 * Follows a LOG2 message from the call to its packed record and on to two hooks, one for files and
 * one for the network. The file hook gets each record as it is, while the network hook gets a
 * frame, and only for messages marked for recording. Both hooks copy what they receive into global
 * lists, which the tests then decode field by field. The fixture clears the lists before it
 * installs the hooks, so a test sees only its own messages.
 */
#include "libbsv/bsv_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libbsv/bsv_channel.h"
#include "libbsv/bsv_net.h"
#include "libpal/regex/regex_ex.h"
#include "support/log_capture.h"

namespace {

// One hook call: the level word with its flag bits, and a copy of the bytes that stays valid after
// the hook returns.
struct Seen {
    int word;
    std::vector<uint8_t> bytes;
};

std::vector<Seen> g_frames, g_records;

int on_frame(int word, const void *frame, int len, void *)
{
    g_frames.push_back({word, std::vector<uint8_t>((const uint8_t *)frame, (const uint8_t *)frame + len)});
    return 0;
}

int on_record(int word, const void *rec, int len, void *)
{
    g_records.push_back({word, std::vector<uint8_t>((const uint8_t *)rec, (const uint8_t *)rec + len)});
    return 0;
}

// Decodes one field of a log record by its index. The text is copied into the result before the
// value object is closed.
std::string field(const std::vector<uint8_t> &rec, int idx)
{
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> v(bsv_type_open_value(BSV_TYPE_LOG), bsv_value_exit);
    return bsv_value_get_str(v.get(), rec.data(), rec.size(), idx);
}

class BsvLog : public testing::Test {
protected:
    void SetUp() override
    {
        g_frames.clear();
        g_records.clear();
        bsv_set_net_hook(on_frame, this);
        bsv_set_file_hook(on_record, this);
    }
    void TearDown() override
    {
        // The hooks hold a pointer to this fixture as their context, so they are removed before
        // the fixture is destroyed.
        bsv_set_net_hook(nullptr, nullptr);
        bsv_set_file_hook(nullptr, nullptr);
        bsv_exit();
    }
};

}  // namespace

TEST_F(BsvLog, RecordsGoToTheFileHookAndMarkedOnesAlsoToTheNetwork)
{
    LogCapture cap(0, LOG2_DBG);
    LOG2(LOG2_INFO, "app", "plain");
    LOG2(LOG2_INFO | LOG2_RECORD, "app", "also sent");
    LOG2(LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD_ONLY, "app", "record only");
    LOG2(LOG2_VERB | LOG2_RECORD, "app", "filtered by the level");
    LOG2(LOG2_INFO | LOG2_RECORD, "bsv", "never");
    LOG2(LOG2_INFO | LOG2_RECORD, "net", "never");
    // Of six messages three become records: the verbose one is beyond the capture level, and the
    // tags bsv and net are kept out even when marked.
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(field(g_records[0].bytes, 10), "plain");
    EXPECT_EQ(field(g_records[1].bytes, 10), "also sent");
    EXPECT_EQ(field(g_records[2].bytes, 10), "record only");
    // The record stores the bare level at byte 20, whereas the hook's word still carries the
    // flags.
    EXPECT_EQ(g_records[2].bytes[20], LOG2_CRIT);
    ASSERT_EQ(g_frames.size(), 2u);
    EXPECT_EQ(g_frames[0].word, LOG2_INFO | LOG2_RECORD);
    EXPECT_EQ(g_frames[1].word, LOG2_CRIT | LOG2_NOEXIT | LOG2_RECORD_ONLY);
    // The frame carries the record behind the sender header.
    std::vector<uint8_t> frame = g_frames[0].bytes;
    ASSERT_EQ(bsv_parse_net_type(frame.data(), (int)frame.size()), BSV_TYPE_SENDER);
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> sender(bsv_type_open_value(BSV_TYPE_SENDER), bsv_value_exit);
    bsv_sender_view v;
    ASSERT_EQ(bsv_net_unpack_sender(frame.data(), (int)frame.size(), sender.get(), &v), 0);
    // "plain" was not marked and has no frame, so the first frame pairs with the second record.
    EXPECT_EQ(std::vector<uint8_t>(v.data, v.data + v.data_len), g_records[1].bytes);
    // Text output: all but the record-only message.
    EXPECT_TRUE(cap.contains("also sent"));
    EXPECT_FALSE(cap.contains("record only"));
}

TEST_F(BsvLog, RecordsNameSourceFilesBelowTheSourceTree)
{
    LogCapture cap(0, LOG2_DBG);
    // The unclosed group cannot be compiled, which makes the library log an error from its own
    // source file. The record's file name must start at lib/, whatever directory the build ran in.
    regmatch("x", "(");  // logs from inside the library
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(field(g_records[0].bytes, 7), "lib/libpal/regex/regex_ex.cpp");
    EXPECT_EQ(field(g_records[0].bytes, 9), "regex_ex_compile");
    // A path outside the source tree comes back unchanged.
    EXPECT_STREQ(bsv_log_file_name("elsewhere/x.c"), "elsewhere/x.c");
}

TEST_F(BsvLog, NothingIsPackedWithoutAConsumer)
{
    bsv_set_net_hook(nullptr, nullptr);
    bsv_set_file_hook(nullptr, nullptr);
    LogCapture cap(0, LOG2_DBG);
    LOG2(LOG2_INFO | LOG2_RECORD, "app", "nobody takes it");
    EXPECT_TRUE(g_records.empty());
    EXPECT_EQ(bsv_net_hook_ctx(), nullptr);
    // The log channel exists from the first message on.
    EXPECT_EQ(bsv_log_type_id(), BSV_TYPE_LOG);
}
