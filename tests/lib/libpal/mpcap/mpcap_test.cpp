/*
 * Checks writing, appending to, trimming and reading back packet capture files. A file is a
 * 24-byte header followed by packets, each a 16-byte header and its data, and the tests work out
 * file sizes and offsets from those numbers. Results are compared byte by byte and also read by
 * tshark and tcpdump, so the writer is not judged by its own reader alone. Append has to recognise
 * a matching header before it changes anything, and the last test walks an image held in memory.
 */
#include "libpal/mpcap/mpcap.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_reader.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes file_bytes(const std::string &path)
{
    std::string s = read_file(path);
    return bytes(s.begin(), s.end());
}

// Holds a header and the dumper opened with it. A test assigns d after construction; where it
// opens none, d stays null and is closed as null. The dumper is closed before its header is
// released.
struct Dumper {
    mpcap_hdr *hdr;
    mpcap_dumper *d = nullptr;
    Dumper(uint32_t linktype, int big) : hdr(mpcap_hdr_init(linktype, 65536, big)) {}
    ~Dumper()
    {
        mpcap_close(d);
        mpcap_hdr_exit(hdr);
    }
    // A packet of n bytes, each its index, stamped sec.usec.
    void put(uint32_t n, uint32_t sec = 1700000000, uint32_t usec = 5)
    {
        bytes data(n);
        for (uint32_t i = 0; i < n; i++)
            data[i] = (uint8_t)i;
        mpcap_pkthdr ph{sec, usec, n, n};
        ASSERT_EQ(mpcap_write(d, &ph, data.data()), 0);
        // Flushing lets the tests read the file while the dumper is still open.
        mpcap_flush(d);
    }
};

}  // namespace

TEST(Mpcap, HeadersAreWrittenInTheChosenByteOrder)
{
    TempDir dir;
    // The wanted bytes are the magic, version 2.4, two zero words, the snap length 65536 and the
    // link type, in the chosen byte order. 0x94 is 148 and 0x93 is 147.
    struct Case {
        uint32_t linktype;
        int big;
        bytes want;
    } cases[] = {
        {148, 1, {0xa1, 0xb2, 0xc3, 0xd4, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x94}},
        {147, 0, {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x93, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        Dumper w(c.linktype, c.big);
        std::string path = dir.file("h" + std::to_string(c.linktype) + ".pcap");
        ASSERT_TRUE(w.d = mpcap_create(w.hdr, path.c_str()));
        w.put(3, 0x01020304, 0x00010203);
        bytes got = file_bytes(path);
        ASSERT_EQ(got.size(), 24u + 16 + 3);
        EXPECT_EQ(bytes(got.begin(), got.begin() + 24), c.want);
        // Seconds, microseconds, captured length and full length take 4 bytes each. The distinct
        // digits in the two times make a wrong byte order visible.
        bytes pkt = c.big ? bytes{1, 2, 3, 4, 0, 1, 2, 3, 0, 0, 0, 3, 0, 0, 0, 3}
                          : bytes{4, 3, 2, 1, 3, 2, 1, 0, 3, 0, 0, 0, 3, 0, 0, 0};
        EXPECT_EQ(bytes(got.begin() + 24, got.begin() + 40), pkt);
        std::vector<CapturePacket> listed = tshark_packets(path);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].sec, 0x01020304u);
        EXPECT_EQ(listed[0].usec, 0x00010203u);
        EXPECT_EQ(listed[0].len, 3u);
    }
}

TEST(Mpcap, AppendingKeepsOneHeaderAndCutsATornLastPacket)
{
    TempDir dir;
    std::string path = dir.file("a.pcap");
    {
        Dumper w(148, 1);
        ASSERT_TRUE(w.d = mpcap_open_append(w.hdr, path.c_str()));  // a new file gets its header
        w.put(10);
    }
    {
        Dumper w(148, 1);
        ASSERT_TRUE(w.d = mpcap_open_append(w.hdr, path.c_str()));
        w.put(20);
    }
    // One header, then 16 + 10 and 16 + 20 bytes for the packets: 86 in total. A second header
    // would add 24.
    EXPECT_EQ(file_bytes(path).size(), 24u + 26 + 36);
    EXPECT_EQ(tcpdump_count(path), 2);

    // A packet torn off by a kill in the middle of its write.
    bytes torn = file_bytes(path);
    // Twelve bytes are less than a packet header. They start at 86 and bring the file to 98, the
    // two numbers in the log line.
    torn.insert(torn.end(), {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9});
    write_file(path, torn);
    {
        LogCapture cap;
        Dumper w(148, 1);
        ASSERT_TRUE(w.d = mpcap_open_append(w.hdr, path.c_str()));
        EXPECT_TRUE(cap.contains("torn packet at offset=86 fsize=98 cut off")) << cap.text();
        w.put(5);
    }
    std::string err;
    // The new packet has to start at 86, where the torn one began. Had the fragment stayed, its
    // bytes would be read as the start of the next header.
    EXPECT_EQ(tcpdump_count(path, &err), 3) << err;
    std::vector<CapturePacket> listed = tshark_packets(path);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].len, 5u);
    EXPECT_EQ(listed[2].usec, 5u);
}

TEST(Mpcap, AppendRefusesFilesThatAreNotItsOwn)
{
    TempDir dir;
    // Supplies the header that append compares against: big-endian, link type 148. It opens no
    // file itself.
    Dumper own(148, 1);
    std::string other = dir.file("other.pcap");
    {
        Dumper w(147, 0);
        ASSERT_TRUE(w.d = mpcap_create(w.hdr, other.c_str()));
        w.put(4);
    }
    // The header matches, so the refusal has to come from the packet walk. The captured length
    // 0x00010001 is 65537, one above the snap length.
    bytes huge = {0xa1, 0xb2, 0xc3, 0xd4, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x94,
                  0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1};  // caplen 65537
    // The text file is 25 bytes long, enough for a full header, so it gets as far as the magic
    // check; its first four letters read as 0x68656c6c. The 3-byte file is too short for that.
    struct Case {
        const char *name;
        bytes content;  // none: the file above
        const char *log;
    } cases[] = {
        {"text.pcap", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'a', 'b', 'c', 'd', 'e', 'f', 'g',
                       'h', 'i', 'j', 'k', 'l', 'm'}, "magic 0x68656c6c error"},
        {"short.pcap", {1, 2, 3}, nullptr},
        {"other.pcap", {}, "capture header differs (linktype 147)"},
        {"huge.pcap", huge, "offset=24 caplen=65537 snaplen=65536 error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        if (!c.content.empty())
            write_file(path, c.content);
        bytes before = file_bytes(path);
        LogCapture cap;
        EXPECT_EQ(mpcap_open_append(own.hdr, path.c_str()), nullptr);
        if (c.log) {
            EXPECT_TRUE(cap.contains(c.log)) << cap.text();
        }
        EXPECT_EQ(file_bytes(path), before);  // nothing lost, nothing added
    }
}

TEST(Mpcap, TheSizeBoundKeepsTheHeaderAndTheNewerPackets)
{
    TempDir dir;
    std::string path = dir.file("b.pcap");
    Dumper w(148, 1);
    ASSERT_TRUE(w.d = mpcap_create(w.hdr, path.c_str()));
    for (uint32_t i = 0; i < 30; i++)
        w.put(84, 1700000000 + i);  // 100 bytes a packet
    ASSERT_EQ(file_bytes(path).size(), 3024u);
    // The bound is larger than the 3024 bytes in the file, so nothing is cut.
    pcap_dump_set_fsize(w.d, 4096);  // below: nothing happens
    EXPECT_EQ(file_bytes(path).size(), 3024u);
    pcap_dump_set_fsize(w.d, 2048);
    bytes after = file_bytes(path);
    // The first boundary at or after 1024 is 24 + 10 * 100.
    EXPECT_EQ(after.size(), 24u + 20 * 100);
    EXPECT_EQ(bytes(after.begin(), after.begin() + 24), bytes(w.hdr->bytes, w.hdr->bytes + 24));
    // Written after the cut through the same dumper, this packet must land at the new end of the
    // file. It is read back as the last of 21, and the first is number 10.
    w.put(84, 1800000000);
    std::vector<CapturePacket> listed = tshark_packets(path);
    ASSERT_EQ(listed.size(), 21u);
    EXPECT_EQ(listed[0].sec, 1700000010u);
    EXPECT_EQ(listed[20].sec, 1800000000u);
}

TEST(Mpcap, TheReaderWalksWholePacketsAndRefusesBrokenOnes)
{
    // Never opened; it only provides the 24 header bytes for the image, here little-endian.
    Dumper w(148, 0);
    bytes image(w.hdr->bytes, w.hdr->bytes + 24);
    // The middle packet has no data, which is valid and must not end the walk.
    for (uint8_t n : {3, 0, 2}) {
        uint8_t ph[16] = {1, 0, 0, 0, 2, 0, 0, 0, n, 0, 0, 0, n, 0, 0, 0};
        image.insert(image.end(), ph, ph + 16);
        image.insert(image.end(), n, n);
    }
    mpcap_file_info fi;
    ASSERT_EQ(mpcap_parse_hdr(image.data(), image.size(), &fi), 0);
    EXPECT_EQ(fi.big_endian, 0);
    EXPECT_EQ(fi.linktype, 148u);
    EXPECT_EQ(fi.snaplen, 65536u);
    size_t off = 24;
    mpcap_pkthdr ph;
    const uint8_t *pkt;
    std::vector<uint32_t> lens;
    // Each call moves off past one packet, from 24 to 43, 59 and then 77, the end of the image,
    // where the result is no longer 1.
    while (mpcap_next_packet(image.data(), image.size(), &off, &fi, &ph, &pkt) == 1)
        lens.push_back(ph.caplen);
    EXPECT_EQ(lens, (std::vector<uint32_t>{3, 0, 2}));

    LogCapture cap;
    off = 24;
    // With the last byte held back, the first two packets are still whole and are returned; the
    // third is one byte short and fails.
    EXPECT_EQ(mpcap_next_packet(image.data(), image.size() - 1, &off, &fi, &ph, &pkt), 1);
    EXPECT_EQ(mpcap_next_packet(image.data(), image.size() - 1, &off, &fi, &ph, &pkt), 1);
    EXPECT_EQ(mpcap_next_packet(image.data(), image.size() - 1, &off, &fi, &ph, &pkt), -1);
    EXPECT_TRUE(cap.contains("torn packet")) << cap.text();
    off = 24;
    // Thirty bytes leave 6 after the file header, too few for a packet header.
    EXPECT_EQ(mpcap_next_packet(image.data(), 30, &off, &fi, &ph, &pkt), -1);
    EXPECT_TRUE(cap.contains("torn packet header")) << cap.text();
    EXPECT_EQ(mpcap_parse_hdr(image.data(), 23, &fi), -1);
    // The first magic byte was 0xd4. Cleared, the four bytes match neither byte order, and the log
    // shows them as they stand in the file.
    image[0] = 0;
    EXPECT_EQ(mpcap_parse_hdr(image.data(), image.size(), &fi), -1);
    EXPECT_TRUE(cap.contains("magic 0x00c3b2a1 error")) << cap.text();
}
