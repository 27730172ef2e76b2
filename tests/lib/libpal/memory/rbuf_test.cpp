/*
 * Checks a ring buffer of fixed-size slots, each holding a length header and one record. A plain
 * write to a ring with no free slot drops the oldest record and counts it, while the waiting write
 * gives up after its time limit and drops nothing. Records come out in order, one at a time,
 * several joined together, with their headers, or through a callback. The last test runs one
 * writer thread against one reader.
 */
#include "libpal/memory/rbuf.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/os_clock.h"
#include "support/log_capture.h"

namespace {

// Owns the ring for one test. The handle is null when init refuses the sizes, and the destructor
// allows for that.
struct Ring {
    rbuf *h;
    Ring(uint32_t all, uint32_t block) : h(rbuf_init(all, block)) {}
    ~Ring()
    {
        if (h)
            rbuf_exit(h);
    }
    int put(const std::string &s) { return rbuf_write(h, s.data(), (uint32_t)s.size()); }
    std::string get()
    {
        // A buffer of a whole slot meets the size check in rbuf_read. An empty ring and a failed
        // read both come back as an empty string.
        std::vector<char> buf(h->BlockSize);
        int n = rbuf_read(h, buf.data(), (uint32_t)buf.size());
        return n > 0 ? std::string(buf.data(), (size_t)n) : "";
    }
};

}  // namespace

TEST(Rbuf, SlotsAndHeadersFollowTheSizes)
{
    // A slot is the block size and its header, which takes 2 bytes up to 65535 and 4 above. The
    // slot count is the whole number of slots that fit: 1000 / 102 gives 9, and 200 / 102 gives 1,
    // below the minimum of 2.
    struct Case {
        uint32_t all;
        uint32_t block;
        bool made;
        uint32_t slot;
        uint32_t slots;
        uint8_t header;
        const char *log;
    } cases[] = {
        {1000, 100, true, 102, 9, 2, nullptr},
        {200, 100, false, 0, 0, 0, "MaxQueueSize=1 <2 error"},
        {200000, 65535, true, 65537, 3, 2, nullptr},
        {200000, 65536, true, 65540, 3, 4, nullptr},
        {1000, 2, false, 0, 0, 0, "block_size>2 && block_size<=UINT16_MAX"},
        {2, 100, false, 0, 0, 0, "all_size>2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.all) + "/" + std::to_string(c.block));
        LogCapture cap;
        Ring r(c.all, c.block);
        ASSERT_EQ(r.h != nullptr, c.made);
        if (c.made) {
            EXPECT_EQ(r.h->BlockSize, c.slot);
            EXPECT_EQ(r.h->MaxQueueSize, c.slots);
            EXPECT_EQ(r.h->bs_byte, c.header);
        } else {
            EXPECT_TRUE(cap.contains(c.log)) << cap.text();
        }
    }
}

TEST(Rbuf, AFullRingDropsTheOldestRecordAndCountsIt)
{
    Ring r(1000, 100);
    EXPECT_EQ(r.put(std::string(100, 'x')), 0);
    {
        LogCapture cap;
        EXPECT_EQ(r.put(std::string(101, 'x')), -1);
        EXPECT_TRUE(cap.contains("size>0 && size<=ctx->BlockSize-ctx->bs_byte")) << cap.text();
        EXPECT_EQ(r.put(""), -1);
    }
    // Clearing also resets the counters, so the figures below cover just the ten short records.
    rbuf_clear(r.h);
    for (int i = 0; i < 8; i++)
        r.put("rec" + std::to_string(i));
    EXPECT_EQ(rbuf_is_full(r.h), 1);  // one slot still free
    // rec8 takes the last of the 9 slots, so rec9 has to push out rec0.
    r.put("rec8");
    r.put("rec9");
    EXPECT_EQ(rbuf_has_drops(r.h), 1);
    EXPECT_EQ(rbuf_get_drop_count(r.h), 1u);
    EXPECT_EQ(r.get(), "rec1");
    rbuf_stat st;
    rbuf_get_stat(r.h, &st);
    EXPECT_EQ(st.bytes_dropped, 4u);
    EXPECT_EQ(st.records_written, 10u);
    // Written bytes include the dropped record: 10 records of 4 bytes.
    EXPECT_EQ(st.bytes_written, 40u);
    EXPECT_EQ(st.read_calls, 1u);
    EXPECT_EQ(rbuf_get_data_len(r.h), 8 * 4);
    for (int i = 2; i <= 9; i++)
        EXPECT_EQ(r.get(), "rec" + std::to_string(i));
    EXPECT_EQ(rbuf_get_data_len(r.h), 0);
    EXPECT_EQ(rbuf_is_empty(r.h), 1);
    // Empty again: a read with a time limit waits for it.
    uint64_t t0 = os_clock_ms();
    char buf[200];
    EXPECT_EQ(rbuf_read_wait(r.h, buf, sizeof buf, 50), 0);
    EXPECT_GE(os_clock_ms() - t0, 40u);
    rbuf_clear(r.h);
    rbuf_get_stat(r.h, &st);
    EXPECT_EQ(std::vector<uint64_t>({st.bytes_written, st.bytes_read, st.bytes_dropped, st.records_written,
                                     st.read_calls, st.records_dropped}),
              std::vector<uint64_t>(6, 0));
}

TEST(Rbuf, ReadModesTakeOneManyOrAllRecords)
{
    Ring r(1000, 100);
    char buf[1000];
    EXPECT_EQ(rbuf_read(r.h, buf, sizeof buf), 0);  // empty, no wait
    for (const char *s : {"a", "bb", "ccc"})
        r.put(s);
    // Mode 3 with room for exactly one payload of the largest size.
    EXPECT_EQ(rbuf_read_all(r.h, buf, 100), 1);
    EXPECT_EQ(rbuf_read_all(r.h, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "bbccc");

    for (const char *s : {"one", "three"})
        r.put(s);
    int n = rbuf_read_records(r.h, buf, sizeof buf);
    // In this form each record keeps its 2-byte length header, so the result is 12 and not 8. The
    // cursor uses the headers to find where the records begin.
    EXPECT_EQ(n, 2 + 3 + 2 + 5);
    rbuf_cursor cur{reinterpret_cast<uint8_t *>(buf), (uint32_t)n, 0};
    std::vector<std::string> got;
    uint32_t len;
    while (const void *p = rbuf_rec_next(&cur, &len))
        got.emplace_back(static_cast<const char *>(p), len);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "three"}));

    for (const char *s : {"x", "yz"})
        r.put(s);
    std::string seen;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the string
    // travels through the user argument. One call hands over both stored records.
    EXPECT_EQ(rbuf_read_cb(r.h, [](const void *p, uint32_t l, void *u) {
        *static_cast<std::string *>(u) += std::string(static_cast<const char *>(p), l) + ";";
    }, &seen), 0);
    EXPECT_EQ(seen, "x;yz;");

    LogCapture cap;
    // The ring is empty here, yet the call fails instead of returning 0, because the buffer size
    // is checked first. This form needs a whole slot of 102 bytes, while rbuf_read needs 100.
    EXPECT_EQ(rbuf_read_records(r.h, buf, 50), -1);
    EXPECT_TRUE(cap.contains("len>=ctx->BlockSize"));
    EXPECT_EQ(rbuf_read(r.h, buf, 50), -1);
    EXPECT_TRUE(cap.contains("len+ctx->bs_byte>=ctx->BlockSize"));
    EXPECT_EQ(rbuf_read(nullptr, buf, 50), -1);
}

TEST(Rbuf, WriteWaitGivesUpWhileTheRingStaysFull)
{
    Ring r(300, 100);  // two slots: full once one record is stored
    r.put("a");
    EXPECT_EQ(rbuf_write_wait(r.h, "b", 1, 20), -2);
    r.get();
    EXPECT_EQ(rbuf_write_wait(r.h, "b", 1, 20), 0);
    EXPECT_EQ(r.get(), "b");
}

TEST(Rbuf, OneWriterAndOneReaderPassEveryRecordInOrder)
{
    // 65536 / 66 gives 992 slots, far fewer than the 20000 records, so the writer depends on the
    // reader making room.
    Ring r(64 * 1024, 64);
    constexpr int k_count = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < k_count; i++) {
            uint32_t v = (uint32_t)i;
            // A write that times out has stored nothing, so the same value is tried again and none
            // is skipped or repeated.
            while (rbuf_write_wait(r.h, &v, sizeof v, 100) != 0) {
            }
        }
        done = true;
    });
    int expect = 0;
    char buf[64];
    while (expect < k_count) {
        int n = rbuf_read_wait(r.h, buf, sizeof buf, 100);
        // done is set after the last write and is tested before the ring, so an empty ring here
        // means nothing more will come. Without this exit a lost record would keep the loop
        // running for ever.
        if (n == 0 && done && rbuf_is_empty(r.h))
            break;
        if (n != 4)
            continue;
        uint32_t v;
        memcpy(&v, buf, 4);
        ASSERT_EQ(v, (uint32_t)expect);
        expect++;
    }
    writer.join();
    EXPECT_EQ(expect, k_count);
    EXPECT_EQ(rbuf_get_drop_count(r.h), 0u);
}
