/*
 * Checks the CRC functions of four widths against known values, then the hex and file forms of the
 * 32-bit one. Each function takes a running value, so data can be fed in pieces; the table of
 * variants gives them one signature to run the same checks on all. The 16-bit CRC is also compared
 * with a slow bitwise version, and the file form is run on regular files, a missing path and a
 * pipe.
 */
#include "libpal/hash/crc.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

const char k_check[] = "123456789";

// Each CRC over data from a running value, widened so that one table holds all.
struct Variant {
    const char *name;
    uint64_t (*run)(const void *data, size_t len, uint64_t crc);
    uint64_t check;  // over "123456789" from 0
};

const Variant k_variants[] = {
    {"crc8", [](const void *d, size_t n, uint64_t c) -> uint64_t { return hash_crc8(d, (uint32_t)n, (uint8_t)c); },
     0xF4},
    {"crc16", [](const void *d, size_t n, uint64_t c) -> uint64_t { return crc16(d, (uint32_t)n, (uint16_t)c); },
     0xE8FE},
    {"crc32", [](const void *d, size_t n, uint64_t c) -> uint64_t { return crc32(d, n, (uint32_t)c); }, 0xCBF43926},
    {"crc64", [](const void *d, size_t n, uint64_t c) -> uint64_t { return crc64(d, n, c); }, 0xE9C6D914C4B8D9CAull},
};

// CRC-16/UMTS bit by bit: polynomial 0x8005, MSB first, no reflection.
uint16_t umts_bitwise(const uint8_t *p, size_t n, uint16_t crc)
{
    for (size_t i = 0; i < n; i++) {
        // The byte enters at the top of the register, since the highest bit is handled first.
        crc ^= (uint16_t)(p[i] << 8);
        for (int k = 0; k < 8; k++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x8005) : (uint16_t)(crc << 1);
    }
    return crc;
}

// crc16 keeps its value with the two bytes exchanged: the plain UMTS result for "123456789" is
// 0xFEE8, and the table above expects 0xE8FE.
uint16_t swap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }

std::vector<uint8_t> pattern(size_t n)
{
    // i * 131 alone repeats every 256 bytes. Adding i >> 9 raises the values by one every 512
    // bytes, so byte 0 is 0 and byte 512 is 1.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 131 + (i >> 9));
    return v;
}

}  // namespace

TEST(Crc, PublishedCheckValuesChainingAndEmptyInput)
{
    for (const Variant &v : k_variants) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.run(k_check, 9, 0), v.check);
        // The result over "12345" goes in as the running value for "6789" and must give the same
        // as one call.
        EXPECT_EQ(v.run(k_check + 5, 4, v.run(k_check, 5, 0)), v.check);
        // Without data the running value comes back unchanged, also for a CRC that inverts its
        // register at start and end.
        EXPECT_EQ(v.run(k_check, 0, 0x5A), 0x5Au);
        EXPECT_EQ(v.run(k_check, 0, 0), 0u);
    }
}

TEST(Crc, Crc16IsUmtsOverSwappedRunningValue)
{
    const uint8_t zero = 0;
    EXPECT_EQ(crc16(&zero, 1, 0), 0);
    std::vector<uint8_t> data = pattern(300);
    for (uint16_t start : {0x0000, 0x1234, 0xFFFF}) {
        SCOPED_TRACE(start);
        // The start value is swapped on its way into the bitwise version and the result on its way
        // out.
        EXPECT_EQ(crc16(data.data(), (uint32_t)data.size(), start),
                  swap16(umts_bitwise(data.data(), data.size(), swap16(start))));
    }
}

TEST(Crc, Crc8OfNullDataIsZeroWithAssertLine)
{
    LogCapture cap;
    // The running value 0x33 is not passed through: null data gives 0.
    EXPECT_EQ(hash_crc8(nullptr, 4, 0x33), 0);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "expr[data]: assert failed\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
}

TEST(Crc, Crc32HexIsLowerCaseWithoutLeadingZeros)
{
    EXPECT_STREQ(crc32_hex(k_check, 9), "cbf43926");
    EXPECT_STREQ(crc32_hex(k_check, 0), "0");
    EXPECT_STREQ(crc32_hex("33", 2), "a6216d9");  // 0x0a6216d9
}

TEST(Crc, Crc32FileCoversEveryReadUpToEnd)
{
    TempDir dir;
    // The sizes below lie under, on and just past multiples of 2 MiB, so the last read may be
    // full, partial or empty.
    constexpr size_t block = 2 * 1024 * 1024;
    struct Case {
        const char *name;
        size_t size;
    } cases[] = {{"empty", 0}, {"small", 9}, {"one block", block}, {"block and a bit", block + 3}, {"three", 3 * block}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = pattern(c.size);
        std::string path = dir.file(c.name);
        write_file(path, data);
        // Preset, so the empty file shows that a result of 0 is really written.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(crc32_file(path.c_str(), &out), 0);
        EXPECT_EQ(out, crc32(data.data(), data.size(), 0));
    }
}

TEST(Crc, Crc32FileOfMissingPathFailsAndLeavesOut)
{
    TempDir dir;
    uint32_t out = 7;
    EXPECT_EQ(crc32_file(dir.file("none").c_str(), &out), -1);
    EXPECT_EQ(out, 7u);
}

TEST(Crc, Crc32FileReadsPipeWholeAfterShortRead)
{
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Should the reader close early, the write then fails with an error the test can report
    // instead of killing the process.
    auto old_pipe = signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        // Opening a fifo for writing blocks until a reader opens it, so the writer needs its own
        // thread while crc32_file reads on this one.
        int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "12345", 5), 5);
        // The reader has taken the first piece in a short read.
        int pending = 1;
        // FIONREAD gives the number of unread bytes. Waiting for 0 keeps the two pieces in
        // separate reads, so a reader that took a short read for the end would miss "6789".
        while (pending > 0 && ioctl(fd, FIONREAD, &pending) == 0)
            usleep(1000);
        EXPECT_EQ(write(fd, "6789", 4), 4);
        close(fd);
    });
    uint32_t out = 0;
    EXPECT_EQ(crc32_file(fifo.c_str(), &out), 0);
    writer.join();
    signal(SIGPIPE, old_pipe);
    EXPECT_EQ(out, 0xCBF43926u);
}
