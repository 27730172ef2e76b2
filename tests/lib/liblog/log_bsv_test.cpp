/*
 * Points the record log at a collector inside the test, sends messages through the LOG2 macro and
 * checks the frames that arrive. The destination belongs to the process-wide context, so a test
 * sets the URL first, lets first_frame get past the opening of the socket, and only then compares
 * frames. The last test drives log_bsv_udp directly and watches the hook context that open and
 * close set and clear.
 */
#include "liblog/log_bsv.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libbsv/bsv_channel.h"
#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "liblog/log_conf.h"
#include "libpal/tframe/app.h"
#include "support/bsv_collector.h"
#include "support/log_capture.h"

namespace {

class LogBsv : public testing::Test {
protected:
    // The URL outlives the test in the process-wide context, so without this the next test would
    // start with a destination whose collector is gone.
    void TearDown() override { log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, ""); }
    LogCapture cap_{0, LOG2_DBG};
};

// Logs a record-log message until the collector sees it (the first one may
// be taken while the socket opens); the frame.
BsvCollector::Frame first_frame(BsvCollector &c)
{
    BsvCollector::Frame f{};
    for (int i = 0; i < 50; i++) {
        LOG2(LOG2_INFO | LOG2_RECORD, "app", "hello");
        if (c.next(&f, 100))
            return f;
    }
    // ADD_FAILURE records the failure but does not leave the function, so the caller still gets a
    // frame and has to check its type.
    ADD_FAILURE() << "no frame reached the collector";
    return f;
}

}  // namespace

TEST_F(LogBsv, TheCollectorDecodesEveryRecordInOrder)
{
    BsvCollector c;
    ASSERT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, c.url().c_str()), 0);
    log2_info info;
    log2_get_info(nullptr, &info);
    EXPECT_EQ(std::string(info.bsvlog_url), c.url());
    BsvCollector::Frame f = first_frame(c);
    ASSERT_EQ(f.type, BSV_TYPE_SENDER);
    EXPECT_EQ(f.bytes[3], BSV_FLAG_BIG | BSV_FLAG_CRC);
    EXPECT_STREQ(f.sender.hostname, g_app.host_name);
    EXPECT_EQ(f.sender.type_id, BSV_TYPE_LOG);
    EXPECT_EQ(f.sender.stime, g_app.start_time);
    EXPECT_STREQ(f.log.msg, "hello");
    EXPECT_STREQ(f.log.tag, "app");
    // first_frame may have sent several hellos and read only one; a leftover would be taken for
    // n=0 below.
    while (c.next(&f, 100)) {
    }

    // Numbered messages: a lost datagram shows as a gap, a reordered one as
    // a number or a time stamp going back.
    // Sent in batches that fit the collector's receive buffer.
    constexpr int k_count = 300, k_batch = 50;
    uint64_t last_us = 0;
    for (int i = 0; i < k_count; i++) {
        // At i = 0, 50, 100 and so on a whole batch is sent, then 50 rounds read it back. k_count
        // has to stay a multiple of k_batch: 300 ends exactly at n=299, while 310 would send up to
        // n=349 and leave 40 frames unread.
        if (i % k_batch == 0) {
            for (int j = i; j < i + k_batch; j++) {
                LOG2(LOG2_INFO | LOG2_RECORD, "app", "n=%d", j);
                // Without LOG2_RECORD the message must stay out of the collector; one that slipped
                // through would break the comparison with the next number.
                LOG2(LOG2_INFO, "app", "not for the collector");
            }
        }
        ASSERT_TRUE(c.next(&f)) << "lost from n=" << i;
        ASSERT_EQ(f.type, BSV_TYPE_SENDER);
        ASSERT_EQ(std::string(f.log.msg), "n=" + std::to_string(i));
        uint64_t us = f.log.sec * 1000000 + f.log.usec;
        // Equal stamps are allowed, since two messages can fall into the same microsecond.
        EXPECT_GE(us, last_us);
        last_us = us;
        EXPECT_EQ(f.log.level, LOG2_INFO);
    }
    EXPECT_FALSE(c.next(&f, 200));
}

TEST_F(LogBsv, UdpsFramesAreEnciphered)
{
    BsvCollector c;
    ASSERT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, c.url("udps").c_str()), 0);
    BsvCollector::Frame f = first_frame(c);
    ASSERT_EQ(f.type, BSV_TYPE_SENDER);
    // The cipher flag comes on top of the two plain ones, and the text is still readable because
    // the collector deciphers the frame.
    EXPECT_EQ(f.bytes[3], BSV_FLAG_BIG | BSV_FLAG_CRC | BSV_FLAG_RC4);
    EXPECT_STREQ(f.log.msg, "hello");
    // Switching back to plain frames.
    BsvCollector plain;
    ASSERT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, plain.url().c_str()), 0);
    f = first_frame(plain);
    EXPECT_EQ(f.bytes[3], BSV_FLAG_BIG | BSV_FLAG_CRC);
}

TEST_F(LogBsv, ANewDestinationReplacesTheOldOneAndAnEmptyOneStopsTheLog)
{
    BsvCollector a, b;
    ASSERT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, a.url().c_str()), 0);
    BsvCollector::Frame f = first_frame(a);
    ASSERT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, b.url().c_str()), 0);
    first_frame(b);
    // Empties what was sent to a before the switch, so that its silence further down really means
    // that nothing new arrives.
    while (a.next(&f, 100)) {
    }
    LOG2(LOG2_INFO | LOG2_RECORD, "app", "only b");
    ASSERT_TRUE(b.next(&f));
    EXPECT_STREQ(f.log.msg, "only b");
    EXPECT_FALSE(a.next(&f, 200));
    ASSERT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, ""), 0);
    EXPECT_EQ(bsv_net_hook_ctx(), nullptr);
    LOG2(LOG2_INFO | LOG2_RECORD, "app", "nowhere");
    EXPECT_FALSE(b.next(&f, 200));
}

TEST_F(LogBsv, AUrlWithoutAHostLeavesTheLogSilent)
{
    EXPECT_EQ(log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, "udp://"), -1);
    EXPECT_TRUE(cap_.contains("url_parserudp:// failed")) << cap_.text();
    EXPECT_EQ(bsv_net_hook_ctx(), nullptr);
}

TEST(LogBsvRecord, ThePortDefaultsTo514AndEveryOpenStartsAfresh)
{
    LogCapture cap(0, LOG2_DBG);
    log_bsv_udp u;
    log_bsv_init(&u);
    ASSERT_EQ(log_bsv_udp_open(&u, "udp://127.0.0.1:9000"), 0);
    EXPECT_EQ(u.port, 9000);
    // Opened again without a close in between: the 9000 of the first URL must not survive, and a
    // URL without a port gives 514.
    ASSERT_EQ(log_bsv_udp_open(&u, "udp://127.0.0.1"), 0);
    EXPECT_EQ(u.port, 514);
    EXPECT_STREQ(log_bsv_udp_url(&u), "udp://127.0.0.1");
    EXPECT_EQ(bsv_net_hook_ctx(), &u);
    log_bsv_udp_close(&u);
    EXPECT_EQ(bsv_net_hook_ctx(), nullptr);
    EXPECT_STREQ(log_bsv_udp_url(&u), "");
}
