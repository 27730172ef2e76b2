/*
 * Checks the framing of records for the network: packing a record behind a sender header, checking
 * and deciphering a received frame, and unpacking it into a view. The fixture fills g_app, from
 * which bsv_net_pack_sender takes the sender fields, so that a frame can be predicted byte by
 * byte. On the receiving side bsv_parse_net_type comes first, as it checks the frame and deciphers
 * it in place; bsv_net_unpack_sender then reads the plain header. The cipher flag and the key
 * outlive a call, so the fixture resets them around its tests.
 */
#include "libbsv/bsv_net.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/hash/crc.h"
#include "libpal/tframe/app.h"
#include "support/log_capture.h"

namespace {

using bytes = std::vector<uint8_t>;

// g_app's sender fields set to known values for one test.
class BsvNet : public testing::Test {
protected:
    void SetUp() override
    {
        // g_app is shared by the whole test binary, so it is copied before the first change and
        // TearDown copies it back.
        saved_ = g_app;
        g_app.machine_id = 0x0000a1b2c3d4e5f6ull;
        g_app.boot_id = 0x11223344;
        g_app.start_time = 0x55667788;
        g_app.app_ver_num = 0x01000200;
        g_app.app_id = 0;
        g_app.os_id = 2;
        g_app.arch_id = 20;
        strcpy(g_app.host_name, "none");
        bsv_net_set_encrypt(0);
    }
    void TearDown() override
    {
        // The cipher flag and the key are not part of g_app, so restoring it does not touch them
        // and they need their own resets.
        g_app = saved_;
        bsv_net_set_encrypt(0);
        bsv_net_set_key(nullptr);
    }
    app_frame saved_;
};

void be(bytes &out, uint64_t v, int n)
{
    // Appends the low n bytes of v, highest first, whatever the host's byte order: be(out, 148, 2)
    // adds 00 94. n may be at most 8, the width of v.
    for (int i = n - 1; i >= 0; i--)
        out.push_back((uint8_t)(v >> (8 * i)));
}

bytes record_of(size_t n)
{
    bytes rec(n);
    // The step of 7 is odd, so 256 neighbouring bytes all differ (01 08 0f ...) and a lost or
    // shifted byte shows in a comparison.
    for (size_t i = 0; i < n; i++)
        rec[i] = (uint8_t)(i * 7 + 1);
    return rec;
}

}  // namespace

TEST_F(BsvNet, FrameBytesFollowTheLayoutTables)
{
    bytes rec = record_of(100);
    uint8_t frame[BSV_FRAME_MAX];
    int len = bsv_net_pack_sender(frame, 0, rec.data(), (int)rec.size());
    // The 42 bytes are 4 of magic and flags, 2 of length, 2 of content type and 34 of sender
    // fields. Then come "none" with its NUL, the record and one CRC byte, 148 together.
    ASSERT_EQ(len, 42 + 5 + 100 + 1);

    bytes want = {'b', 's', 'v', 0x03};
    be(want, 148, 2);           // frame length
    be(want, 6, 2);             // content: big-endian sender header and record
    be(want, 0x0000a1b2c3d4e5f6ull, 8);  // sid
    be(want, 0x11223344, 8);    // bid
    be(want, 0x55667788, 8);    // stime
    want.insert(want.end(), {0x01, 0x00, 0x02, 0x00});  // ver_id of 1.0.2.0
    be(want, 0, 2);             // app_id
    want.push_back(2);          // os_id linux
    want.push_back(20);         // arch_id mips
    be(want, 2, 2);             // type_id: the log channel's
    want.insert(want.end(), {'n', 'o', 'n', 'e', 0});
    want.insert(want.end(), rec.begin(), rec.end());
    // The CRC starts at the flags byte, after "bsv", and runs up to itself: 147 - 3 = 144 bytes
    // here.
    want.push_back(hash_crc8(want.data() + 3, (uint32_t)(want.size() - 3), 0));
    EXPECT_EQ(bytes(frame, frame + len), want);

    EXPECT_EQ(bsv_parse_net_type(frame, len), BSV_TYPE_SENDER);
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> sender(bsv_type_open_value(BSV_TYPE_SENDER), bsv_value_exit);
    bsv_sender_view v;
    ASSERT_EQ(bsv_net_unpack_sender(frame, len, sender.get(), &v), 0);
    EXPECT_EQ(v.sid, 0x0000a1b2c3d4e5f6ull);
    EXPECT_EQ(v.bid, 0x11223344u);
    EXPECT_EQ(v.stime, 0x55667788u);
    EXPECT_EQ(v.ver_id, 0x01000200u);
    EXPECT_EQ(v.os_id, 2);
    EXPECT_EQ(v.arch_id, 20);
    EXPECT_EQ(v.type_id, 2);
    EXPECT_STREQ(v.hostname, "none");
    EXPECT_EQ(bytes(v.data, v.data + v.data_len), rec);
}

TEST_F(BsvNet, LongRecordsAreCutToOneDatagram)
{
    bytes rec = record_of(1470);
    uint8_t frame[BSV_FRAME_MAX];
    int len = bsv_net_pack_sender(frame, 0, rec.data(), (int)rec.size());
    // With 42 header bytes, 5 of host name and the CRC, a 1472-byte frame has room for 1424 record
    // bytes, so 46 of the 1470 are dropped.
    ASSERT_EQ(len, BSV_FRAME_MAX);
    // The last record byte kept is overwritten with NUL. The record itself holds 234 there (1423 *
    // 7 + 1, low byte), so the zero must come from the cut.
    EXPECT_EQ(frame[len - 2], 0);
    EXPECT_EQ(bsv_parse_net_type(frame, len), BSV_TYPE_SENDER);
    uint8_t big[BSV_FRAME_MAX + 8] = {'b', 's', 'v', 0x03};
    EXPECT_EQ(bsv_net_head_finish(big, BSV_FRAME_MAX), -1);
}

TEST_F(BsvNet, EncipheredFramesKeepTheirFirstFourBytesAndDecipherBack)
{
    bytes rec = record_of(60);
    uint8_t plain[BSV_FRAME_MAX], secret[BSV_FRAME_MAX];
    int len = bsv_net_pack_sender(plain, 0, rec.data(), (int)rec.size());
    bsv_net_set_encrypt(1);
    ASSERT_EQ(bsv_net_pack_sender(secret, 0, rec.data(), (int)rec.size()), len);
    // Bit 0x04 of the flags byte marks an enciphered frame. The byte stays in plain form because
    // the receiver has to read it before deciphering.
    EXPECT_EQ(secret[3], 0x07);
    EXPECT_EQ(memcmp(secret, "bsv", 3), 0);
    EXPECT_NE(memcmp(secret + 4, plain + 4, (size_t)len - 4), 0);
    EXPECT_EQ(bsv_parse_net_type(secret, len), BSV_TYPE_SENDER);  // deciphers in place
    // The same plaintext; the CRC differs as it covers the flags byte.
    EXPECT_EQ(memcmp(secret + 4, plain + 4, (size_t)len - 5), 0);

    // Another key gives another stream, which the receiver's check refuses.
    uint8_t key[BSV_RC4_KEY_SIZE] = "0123456789abcde";
    bsv_net_set_key(key);
    ASSERT_EQ(bsv_net_pack_sender(secret, 0, rec.data(), (int)rec.size()), len);
    uint8_t other[BSV_RC4_KEY_SIZE] = "0123456789abcdX";
    bsv_net_set_key(other);
    LogCapture cap;
    EXPECT_EQ(bsv_parse_net_type(secret, len), -1);
}

TEST_F(BsvNet, BadFramesAreRefusedWithTheirReason)
{
    bytes rec = record_of(30);
    uint8_t good[BSV_FRAME_MAX];
    int len = bsv_net_pack_sender(good, 0, rec.data(), (int)rec.size());
    // 42 + 5 + 30 + 1; the expected text of the length field case repeats this number.
    ASSERT_EQ(len, 78);
    // A case hands in len bytes of the good frame, altered by spoil if it has one, and names the
    // log line expected. The order of the checks matters: the cut frame also disagrees with its
    // length field, yet the CRC failure is what gets reported.
    struct Case {
        const char *what;
        int len;  // of the frame handed in
        void (*spoil)(uint8_t *f, int len);
        const char *log;
    } cases[] = {
        {"short", 15, nullptr, "len=15 error: len<16 "},
        {"magic", len, [](uint8_t *f, int) { f[0] = 'x'; }, "magic 0x78-0x73-0x76 error"},
        {"version", len, [](uint8_t *f, int) { f[3] = 0x13; }, "ver=1 not supportd"},
        {"crc", len, [](uint8_t *f, int) { f[50] ^= 1; }, "crc check failed"},
        {"cut", len - 5, nullptr, "crc check failed"},
        {"no header", 30, nullptr, "len=30 error: len<43 "},
        {"length field", len,
         [](uint8_t *f, int n) {
             // The CRC is computed again over bytes 3 to n - 2 after the length is changed;
             // otherwise the case would stop at the CRC check and never reach the length
             // comparison.
             bsv_put_u16(f, 4, (uint16_t)(n + 1), 1);
             f[n - 1] = hash_crc8(f + 3, (uint32_t)(n - 4), 0);
         },
         "len=78 dlen=79 endian=1 error: len!=dlen"},
        {"oversized", BSV_FRAME_MAX + 1, nullptr, "len=1473 error: len>1472 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The 8 spare bytes let the oversized case state a length of 1473 without running past the
        // array.
        uint8_t frame[BSV_FRAME_MAX + 8] = {};
        memcpy(frame, good, (size_t)len);
        if (c.spoil)
            c.spoil(frame, c.len);
        LogCapture cap;
        EXPECT_EQ(bsv_parse_net_type(frame, c.len), -1);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
        EXPECT_EQ(cap.lines()[0].text, std::string(c.log) + "\n");
    }

    // A sender header whose host name does not end inside the frame.
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> sender(bsv_type_open_value(BSV_TYPE_SENDER), bsv_value_exit);
    bsv_sender_view v;
    uint8_t frame[BSV_FRAME_MAX];
    memcpy(frame, good, (size_t)len);
    // Fills bytes 42 to 76, host name and record, so that no NUL is left before the CRC byte at
    // 77.
    memset(frame + 42, 'h', (size_t)len - 43);
    EXPECT_EQ(bsv_net_unpack_sender(frame, len, sender.get(), &v), -1);
    EXPECT_EQ(bsv_net_unpack_sender(frame, 20, sender.get(), &v), -1);
}

TEST(BsvNetNames, IdsAreNamedByTheirTables)
{
    EXPECT_STREQ(bsv_os_name("2"), "linux");
    EXPECT_STREQ(bsv_arch_name("20"), "mips");
    EXPECT_STREQ(bsv_arch_name("25"), "loongarch64");
    // An id without a table entry still gives a text, with the id in brackets. The other way
    // round, an unknown or null application name gives id 0.
    EXPECT_STREQ(bsv_arch_name("3"), "unkown(3)");
    EXPECT_STREQ(bsv_app_name("1"), "unkown(1)");
    EXPECT_EQ(bsv_app_id("kxsh"), 0);
    EXPECT_EQ(bsv_app_id(nullptr), 0);
}
