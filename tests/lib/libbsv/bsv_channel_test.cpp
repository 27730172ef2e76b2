/*
 * Tests the record channels from the reader's side: what is written to a channel must come out of
 * the ring of each attached reader, in order and filtered. A LOG2 message is packed into a record
 * and pushed to the channel's readers, then bsv_read takes a block from one ring and a cursor
 * splits it into records. The registry of channels is shared by the whole process, so a test
 * registers its channel before opening readers by name, and the teardown empties the registry
 * again. Zero from bsv_reader_attached means attached.
 */
#include "libbsv/bsv_channel.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/tid_name.h"
#include "support/log_capture.h"
#include "support/tz_guard.h"

namespace {

// Every test leaves the registry as it found it: empty.
class BsvChannel : public testing::Test {
protected:
    void TearDown() override { bsv_exit(); }
    LogCapture cap_{0, LOG2_VERB};  // the messages that become records stay off the console
};

// On failure the test is marked as failed but goes on, and the result is null. The caller closes
// the reader with bsv_close, unless bsv_exit frees it first.
bsv_reader *open_reader(const char *spec)
{
    char err[BSV_ERR_SIZE] = "";
    bsv_reader *r = bsv_open(spec, err);
    EXPECT_TRUE(r) << spec << ": " << err;
    return r;
}

// The messages of the records waiting in r.
std::vector<std::string> messages(bsv_reader *r)
{
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> v(bsv_type_open_value(BSV_TYPE_LOG), bsv_value_exit);
    std::vector<std::string> out;
    uint8_t buf[8192];
    // One read can return several records, so the inner loop walks the block and the outer one
    // reads until the ring has nothing more. Reading consumes the records: a second call returns
    // only what was logged since. Field 10 is the message text.
    for (int n; (n = bsv_read(r, buf, sizeof buf)) > 0;) {
        rbuf_cursor cur{buf, (uint32_t)n, 0};
        uint32_t len;
        while (const void *rec = rbuf_rec_next(&cur, &len))
            out.emplace_back(bsv_value_get_str(v.get(), rec, len, 10));
    }
    return out;
}

}  // namespace

TEST_F(BsvChannel, ReadersGetTheLogRecordsInOrder)
{
    ASSERT_EQ(bsv_reg_log(), 0);
    bsv_reader *r = open_reader("log");
    EXPECT_EQ(r->ring->all_size, 1048576u);
    EXPECT_EQ(bsv_reader_attached(r), 0);
    bsv_channel_info_rec info;
    ASSERT_EQ(bsv_channel_info(r, &info), 0);
    EXPECT_EQ(info.type_id, BSV_TYPE_LOG);
    EXPECT_EQ(info.big_endian, 1);
    EXPECT_EQ(info.max_rec, 1472u);
    EXPECT_STREQ(info.layout, BSV_LAYOUT_LOG);

    for (int i = 0; i < 100; i++)
        LOG2(LOG2_INFO, "app", "message %d", i);
    // These two tags are kept out of the channel. The count of exactly 100 written records below
    // shows that they are skipped, not written and then dropped.
    LOG2(LOG2_INFO, "bsv", "never a record");
    LOG2(LOG2_INFO, "net", "never a record");
    std::vector<std::string> got = messages(r);
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(got[i], "message " + std::to_string(i));
    rbuf_stat st;
    bsv_get_stat(r, &st);
    EXPECT_EQ(st.records_written, 100u);
    EXPECT_EQ(st.records_dropped, 0u);
    bsv_close(r);
}

TEST_F(BsvChannel, OpenReadsTheRingSizeAndRefusesUnknownNames)
{
    bsv_reg_log();
    bsv_reader *small = open_reader("log?bsv_rbuf_size=64k");
    EXPECT_EQ(small->ring->all_size, 65536u);
    // A size of 0 selects the default of 1048576 bytes, the same as giving no size.
    bsv_reader *zero = open_reader("log?bsv_rbuf_size=0");
    EXPECT_EQ(zero->ring->all_size, 1048576u);
    char err[BSV_ERR_SIZE];
    EXPECT_EQ(bsv_open("trace", err), nullptr);
    EXPECT_STREQ(err, "name does not exist");
    EXPECT_EQ(bsv_open("log?bsv_rbuf_size=1k", err), nullptr);  // not two records' room
    EXPECT_STREQ(err, "memory allocation failed");
    bsv_close(small);
    bsv_close(zero);
}

TEST_F(BsvChannel, ANinthReaderOpensButReceivesNothing)
{
    bsv_reg_log();
    std::vector<bsv_reader *> readers;
    for (int i = 0; i < 9; i++)
        readers.push_back(open_reader("log?bsv_rbuf_size=64k"));
    EXPECT_EQ(bsv_reader_attached(readers[7]), 0);
    // The channel takes eight readers, so index 7 is the last one attached. The ninth gets a valid
    // handle but no records, which a caller can learn only by asking.
    EXPECT_EQ(bsv_reader_attached(readers[8]), -1);
    LOG2(LOG2_INFO, "app", "to eight");
    EXPECT_EQ(messages(readers[0]), std::vector<std::string>{"to eight"});
    EXPECT_EQ(messages(readers[7]), std::vector<std::string>{"to eight"});
    EXPECT_TRUE(messages(readers[8]).empty());
    // Closing one makes room; the one after is still not attached.
    bsv_close(readers[3]);
    // The closed reader leaves the list so that the loop at the end does not close it a second
    // time.
    readers.erase(readers.begin() + 3);
    bsv_reader *late = open_reader("log?bsv_rbuf_size=64k");
    EXPECT_EQ(bsv_reader_attached(late), 0);
    for (bsv_reader *r : readers)
        bsv_close(r);
    bsv_close(late);
}

TEST_F(BsvChannel, FiltersAndTheEnableSwitchChooseWhatAReaderGets)
{
    bsv_reg_log();
    bsv_reader *r = open_reader("log?bsv_rbuf_size=64k");
    char err[BSV_ERR_SIZE];
    EXPECT_EQ(bsv_set_filter(r, "level ==", err), -1);  // no filter in place
    LOG2(LOG2_DBG, "app", "unfiltered");
    EXPECT_EQ(messages(r), std::vector<std::string>{"unfiltered"});
    ASSERT_EQ(bsv_set_filter(r, "!level == 7", err), 0) << err;
    LOG2(LOG2_DBG, "app", "debug");
    LOG2(LOG2_WARN, "app", "warn");
    EXPECT_EQ(messages(r), std::vector<std::string>{"warn"});
    // The parts around the semicolon are alternatives: "keep me" passes by its text although its
    // tag is lua, "any" passes by its tag, and "drop me" meets neither.
    ASSERT_EQ(bsv_set_filter(r, "msg match ^keep; tag == app", err), 0);
    LOG2(LOG2_INFO, "lua", "keep me");
    LOG2(LOG2_INFO, "lua", "drop me");
    LOG2(LOG2_INFO, "app", "any");
    EXPECT_EQ(messages(r), (std::vector<std::string>{"keep me", "any"}));
    EXPECT_EQ(bsv_set_filter(r, "level <=", err), -1);
    EXPECT_STREQ(err, "1:0 mode=7 Incomplete expression error");

    // Disabling does not detach the reader. Records logged meanwhile are lost to it and are not
    // delivered after it is enabled again.
    bsv_disable(r);
    LOG2(LOG2_INFO, "app", "while off");
    EXPECT_EQ(bsv_reader_attached(r), 0);
    bsv_enable(r);
    LOG2(LOG2_INFO, "app", "on again");
    EXPECT_EQ(messages(r), std::vector<std::string>{"on again"});
    bsv_close(r);
}

TEST_F(BsvChannel, LogReadersTurnRecordsBackIntoLines)
{
    TzGuard tz("UTC0");
    bsv_log_reader *lr = bsv_open_log();
    ASSERT_TRUE(lr);
    int level = 0;
    char line[4096];
    EXPECT_EQ(bsv_read_log(lr, &level, line, sizeof line), 0);  // nothing waits

    uint8_t rec[BSV_LOG_REC_MAX];
    // The record is packed by hand so that its time can be overwritten with a fixed one, which
    // makes the whole line predictable. The seconds are at offset 0 and the microseconds at offset
    // 8; 123456 is printed as .123, cut to milliseconds.
    int len = bsv_log_pack(rec, LOG2_WARN, "app", "x.c", 3, "f", "text");
    bsv_put_u64(rec, 0, 1752314400, 1);  // 2025-07-12 10:00:00 UTC
    bsv_put_u32(rec, 8, 123456, 1);
    bsv_log_push(rec, len);
    ASSERT_GT(bsv_read_log(lr, &level, line, sizeof line), 0);
    EXPECT_EQ(level, LOG2_WARN);
    char tname[256];
    std::string want = "2025-07-12 10:00:00.123 WARN  " + std::to_string(os_getpid()) + " --- [" +
                       os_thread_name_get(tname, sizeof tname) + "] app f(): text";
    EXPECT_EQ(std::string(line), want);

    LOG2(LOG2_INFO, "app", "raw");
    const uint8_t *raw = nullptr;
    int n = bsv_read_raw_log(lr, &raw);
    ASSERT_GT(n, BSV_LOG_HEAD);
    EXPECT_EQ(raw[20], LOG2_INFO);
    EXPECT_EQ(bsv_read_raw_log(lr, &raw), 0);

    // The text belongs to the caller and is released with os_free. The two writes are the record
    // pushed by hand and the "raw" message.
    std::unique_ptr<char, void (*)(void *)> stat(bsv_stat_str(lr), os_free);
    ASSERT_TRUE(stat);
    EXPECT_NE(std::string(stat.get()).find("write_count=2\n"), std::string::npos) << stat.get();
    EXPECT_NE(std::string(stat.get()).find("drop_count=0\n"), std::string::npos) << stat.get();
    bsv_log_free(lr);
}

TEST_F(BsvChannel, AFullRingDropsTheOldestRecords)
{
    bsv_reg_log();
    bsv_reader *r = open_reader("log?bsv_rbuf_size=8k");  // five slots of 1474 bytes
    // 8192 / 1474 gives five whole slots, even though these records are short. Eight messages
    // therefore push out the first three, m0 to m2.
    for (int i = 0; i < 8; i++)
        LOG2(LOG2_INFO, "app", "m%d", i);
    EXPECT_EQ(messages(r), (std::vector<std::string>{"m3", "m4", "m5", "m6", "m7"}));
    EXPECT_EQ(rbuf_get_drop_count(r->ring), 3u);
    bsv_close(r);
}

TEST_F(BsvChannel, TheRegistryHoldsEightChannelsAndExitFreesTheirReaders)
{
    std::vector<std::unique_ptr<bsv_channel>> chans;
    std::vector<std::string> names;
    // All names are built before any pointer to them is taken, because a growing vector moves its
    // strings and could leave the channels with dangling names.
    for (int i = 0; i < 9; i++)
        names.push_back("ch" + std::to_string(i));
    for (int i = 0; i < 9; i++) {
        auto ch = std::make_unique<bsv_channel>();
        ch->name = names[(size_t)i].c_str();
        ch->layout = "n-u32";
        ch->type_id = 100;
        ch->max_rec = 4;
        ch->max_readers = 2;
        EXPECT_EQ(bsv_reg(ch.get()), i < 8 ? 0 : -1);
        // Registering the same channel again succeeds without using a slot; otherwise the eighth
        // channel would find the registry full.
        EXPECT_EQ(bsv_reg(ch.get()), i < 8 ? 0 : -1);  // again: no second slot
        chans.push_back(std::move(ch));
    }
    bsv_reader *r = open_reader("ch2?bsv_rbuf_size=64");
    uint32_t v = 7;
    bsv_channel_push(chans[2].get(), &v, 4);
    uint8_t buf[64];
    // The 4-byte record comes back as 6 bytes, since the ring adds 2 to each record, just as 1472
    // becomes 1474 for the log.
    EXPECT_EQ(bsv_read(r, buf, sizeof buf), 6);
    // The call must come while chans is alive, because the teardown runs only after these locals
    // are destroyed. The reader must not be closed afterwards.
    bsv_exit();  // frees r too
    EXPECT_EQ(chans[2]->readers, nullptr);
    char err[BSV_ERR_SIZE];
    EXPECT_EQ(bsv_open("ch2", err), nullptr);
}
