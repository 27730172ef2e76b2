/*
 * Checks the pcap writer for log records, both by the raw bytes of the file and through
 * tcpdump_count and tshark_packets, which list its packets. The record type picks the link type in
 * the file header. The first 12 bytes of a record, its seconds and microseconds, become the
 * packet's time stamp and are left out of the packet data. The writer is freed before a file is
 * read back, so that everything has been written.
 */
#include "libbsvf/bsvf_pcap.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_reader.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A log record of this moment, re-stamped sec.usec.
std::vector<uint8_t> record(const char *msg, uint64_t sec, uint32_t usec)
{
    // The buffer starts at the largest record size and is then trimmed to what was packed. The
    // stamps go in afterwards, big-endian as the log type requires, over the current time in bytes
    // 0 to 11.
    std::vector<uint8_t> rec(BSV_LOG_REC_MAX);
    int len = bsv_log_pack(rec.data(), 6, "app", "x.c", 1, "f", msg);
    rec.resize((size_t)len);
    bsv_put_u64(rec.data(), 0, sec, 1);
    bsv_put_u32(rec.data(), 8, usec, 1);
    return rec;
}

}  // namespace

TEST(BsvfPcap, RecordTypesNameTheLinkType)
{
    // The link type is 146 plus the record type, so 2 gives 148. Types 0 and 16 lie outside the
    // accepted range and give -1.
    EXPECT_EQ(bsvf_type_2_dlt(1), 147);
    EXPECT_EQ(bsvf_type_2_dlt(2), 148);
    EXPECT_EQ(bsvf_type_2_dlt(15), 161);
    LogCapture cap;
    EXPECT_EQ(bsvf_type_2_dlt(16), -1);
    EXPECT_EQ(bsvf_type_2_dlt(0), -1);
    EXPECT_TRUE(cap.contains("type=16 error")) << cap.text();
    TempDir dir;
    EXPECT_EQ(bsvf_pcap_create(dir.file("x.pcap").c_str(), 4), nullptr);  // no layout for type 4
    EXPECT_EQ(bsvf_pcap_create(dir.file("no/such/dir.pcap").c_str(), 2), nullptr);
}

TEST(BsvfPcap, EachRecordIsAPacketStampedWithItsOwnTime)
{
    TempDir dir;
    std::string path = dir.file("log.pcap");
    std::vector<std::vector<uint8_t>> recs = {record("first", 1752314400, 123000), record("second", 1752314401, 7),
                                              record(std::string(2000, 'x').c_str(), 1752314402, 999999)};
    bsvf_pcap *w = bsvf_pcap_create(path.c_str(), BSV_TYPE_LOG);
    ASSERT_TRUE(w);
    for (const auto &r : recs)
        ASSERT_EQ(bsvf_pcap_write(w, r.data(), (int)r.size()), 0);
    bsvf_pcap_flush(w);
    bsvf_pcap_free(w);

    std::string file = read_file(path);
    // The magic number is in big-endian order, so the other header numbers are read that way too.
    // Bytes 20 to 23 hold the link type, 0x94 or 148.
    EXPECT_EQ(file.substr(0, 4), "\xa1\xb2\xc3\xd4");
    EXPECT_EQ(file.substr(20, 4), std::string("\0\0\0\x94", 4));
    // The first packet: its header states the record length less 12, then
    // the record from byte 12 on.
    uint32_t n = (uint32_t)recs[0].size() - 12;
    // The file header takes 24 bytes and a packet header 16, so the two lengths are at 32 and the
    // data starts at 40. Writing n as a single byte works because this short record stays far
    // below 256.
    EXPECT_EQ(file.substr(24 + 8, 8), std::string({0, 0, 0, (char)n, 0, 0, 0, (char)n}));
    EXPECT_EQ(file.substr(40, n), std::string(recs[0].begin() + 12, recs[0].end()));

    EXPECT_EQ(tcpdump_count(path), 3);
    std::vector<CapturePacket> listed = tshark_packets(path);
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(listed[i].sec, 1752314400u + i);
        EXPECT_EQ(listed[i].len, recs[i].size() - 12);
        EXPECT_EQ(listed[i].caplen, recs[i].size() - 12);
    }
    EXPECT_EQ(listed[0].usec, 123000u);
    EXPECT_EQ(listed[2].usec, 999999u);
    // The 2000-character message was cut by the packer, so this packet has the largest size a log
    // record can give.
    EXPECT_EQ(listed[2].len, (uint32_t)BSV_LOG_REC_MAX - 12);
}

TEST(BsvfPcap, ShortRecordsAreRefusedAndAnEmptyOneIsAnEmptyPacket)
{
    TempDir dir;
    std::string path = dir.file("s.pcap");
    bsvf_pcap *w = bsvf_pcap_create(path.c_str(), BSV_TYPE_LOG);
    ASSERT_TRUE(w);
    uint8_t twelve[12] = {};
    {
        LogCapture cap;
        // Twelve bytes hold just the time stamp and would leave nothing for the packet, so they
        // are refused. A length of 0 is a separate case, accepted even with a null pointer.
        EXPECT_EQ(bsvf_pcap_write(w, twelve, 12), -1);
        EXPECT_TRUE(cap.contains("len > 12")) << cap.text();
    }
    EXPECT_EQ(bsvf_pcap_write(w, nullptr, 0), 0);
    bsvf_pcap_free(w);
    // One file header and one packet header without data; the refused record left nothing behind.
    EXPECT_EQ(read_file(path).size(), 24u + 16);
    std::vector<CapturePacket> listed = tshark_packets(path);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].len, 0u);

    // Appending with the same record type goes on after the packet.
    w = bsvf_pcap_append(path.c_str(), BSV_TYPE_LOG);
    ASSERT_TRUE(w);
    auto r = record("more", 1752314400, 1);
    EXPECT_EQ(bsvf_pcap_write(w, r.data(), (int)r.size()), 0);
    bsvf_pcap_free(w);
    EXPECT_EQ(tshark_packets(path).size(), 2u);
    // A file of another record type is not appended to.
    LogCapture cap;
    // The file header names one link type for all packets, so a record type with another one
    // cannot share the file.
    EXPECT_EQ(bsvf_pcap_append(path.c_str(), BSV_TYPE_LOG_LE), nullptr);
}
