// The caches run in front of a callback of the test's own over a byte
// string that stands for the file, recording every call.
#include "libpal/tframe/cache_pwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

struct Call {
    size_t len;
    int64_t off;
    bool operator==(const Call &) const = default;
};

struct Backing {
    std::string file;
    std::vector<Call> calls;
    ssize_t limit = -1;  // a write takes at most this many bytes
    bool fail = false;
};

ssize_t backing_write(void *user, const void *data, size_t len, int64_t off)
{
    auto *b = static_cast<Backing *>(user);
    b->calls.push_back({len, off});
    if (b->fail) return -1;
    size_t n = b->limit >= 0 ? std::min(len, static_cast<size_t>(b->limit)) : len;
    if (b->file.size() < off + n) b->file.resize(off + n, '\0');
    memcpy(&b->file[off], data, n);
    return static_cast<ssize_t>(n);
}

ssize_t backing_read(void *user, void *buf, size_t len, int64_t off)
{
    auto *b = static_cast<Backing *>(user);
    b->calls.push_back({len, off});
    if (b->fail) return -1;
    if (static_cast<size_t>(off) >= b->file.size()) return 0;
    size_t n = std::min(len, b->file.size() - off);
    memcpy(buf, b->file.data() + off, n);
    return static_cast<ssize_t>(n);
}

std::string pattern(size_t n, size_t start = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (start + i) % 26);
    return s;
}

}  // namespace

TEST(CachePwrite, ContiguousWritesReachTheCallbackAsOneAndAGapFlushesFirst)
{
    Backing b;
    cache_pwrite_conf conf = {4096, &b, backing_write};
    cache_pwrite_ctx *c = cache_pwrite_open(&conf);
    ASSERT_NE(c, nullptr);
    std::string data = pattern(300);
    for (int i = 0; i < 3; i++) EXPECT_EQ(cache_pwrite(c, data.data() + i * 100, 100, i * 100), 100);
    EXPECT_TRUE(b.calls.empty());
    EXPECT_EQ(cache_pwrite(c, "xyz", 3, 500), 3);
    EXPECT_EQ(b.calls, (std::vector<Call>{{300, 0}}));
    EXPECT_EQ(cache_pwrite_fflush(c), 3);
    EXPECT_EQ(cache_pwrite_fflush(c), 0);
    EXPECT_EQ(b.calls, (std::vector<Call>{{300, 0}, {3, 500}}));
    EXPECT_EQ(b.file.substr(0, 300), data);
    EXPECT_EQ(b.file.substr(500), "xyz");
    EXPECT_EQ(cache_pwrite_close(c), 0);
}

TEST(CachePwrite, WritesThatOverfillOrExceedTheBufferFlushAndLargeOnesGoStraightThrough)
{
    Backing b;
    cache_pwrite_conf conf = {16, &b, backing_write};
    cache_pwrite_ctx *c = cache_pwrite_open(&conf);
    std::string data = pattern(64);
    EXPECT_EQ(cache_pwrite(c, data.data(), 10, 0), 10);
    EXPECT_EQ(cache_pwrite(c, data.data() + 10, 10, 10), 10);  // 20 > 16: flush, new run
    EXPECT_EQ(cache_pwrite(c, data.data() + 20, 40, 20), 40);  // flush, then straight
    EXPECT_EQ(b.calls, (std::vector<Call>{{10, 0}, {10, 10}, {40, 20}}));
    EXPECT_EQ(b.file, data.substr(0, 60));
    cache_pwrite_close(c);
}

TEST(CachePwrite, FailedOrShortWriteOutKeepsTheUnwrittenBytes)
{
    Backing b;
    cache_pwrite_conf conf = {64, &b, backing_write};
    cache_pwrite_ctx *c = cache_pwrite_open(&conf);
    std::string data = pattern(30);
    cache_pwrite(c, data.data(), 30, 100);
    b.fail = true;
    EXPECT_EQ(cache_pwrite_fflush(c), -1);
    EXPECT_EQ(cache_pwrite(c, "q", 1, 0), -1);  // the run cannot be written out
    b.fail = false;
    b.limit = 12;
    EXPECT_EQ(cache_pwrite_fflush(c), -1);  // 12 written, 18 still gathered at 112
    b.limit = -1;
    EXPECT_EQ(cache_pwrite_fflush(c), 18);
    EXPECT_EQ(b.calls.back(), (Call{18, 112}));
    EXPECT_EQ(b.file.substr(100), data);
    cache_pwrite_close(c);
}

TEST(CachePwrite, NoCacheIsASoftCheck)
{
    LogCapture cap(LOG2_P_FUNC);
    EXPECT_EQ(cache_pwrite(nullptr, "x", 1, 0), -1);
    EXPECT_EQ(cache_pwrite_fflush(nullptr), -1);
    EXPECT_EQ(cache_pwrite_close(nullptr), -1);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_TRUE(cap.contains("cache_pwrite(): expr[ctx != NULL]: assert failed")) << cap.text();
}

TEST(CachePread, ReadsAheadUpToTheEndLimitAndGivesNothingPastIt)
{
    Backing b;
    b.file = pattern(6000);
    cache_pread_conf conf = {4096, 5000, &b, backing_read};
    cache_pread_ctx *c = cache_pread_open(&conf);
    ASSERT_NE(c, nullptr);
    char buf[8192];
    EXPECT_EQ(cache_pread(c, buf, 10, 0), 10);
    EXPECT_EQ(cache_pread(c, buf + 10, 10, 10), 10);  // from the buffer
    EXPECT_EQ(std::string(buf, 20), b.file.substr(0, 20));
    EXPECT_EQ(b.calls, (std::vector<Call>{{4096, 0}}));
    EXPECT_EQ(cache_pread(c, buf, 10, 4096), 10);
    EXPECT_EQ(b.calls.back(), (Call{904, 4096}));
    EXPECT_EQ(cache_pread(c, buf, 10, 5000), 0);
    EXPECT_EQ(b.calls.size(), 2u);
    cache_pread_close(c);
}

TEST(CachePread, ReadAcrossTheBufferEndJoinsBufferedAndFreshBytes)
{
    Backing b;
    b.file = pattern(300);
    cache_pread_conf conf = {100, 0, &b, backing_read};
    cache_pread_ctx *c = cache_pread_open(&conf);
    char buf[300];
    EXPECT_EQ(cache_pread(c, buf, 60, 0), 60);
    EXPECT_EQ(cache_pread(c, buf + 60, 60, 60), 60);  // 40 buffered, 20 fresh
    EXPECT_EQ(std::string(buf, 120), b.file.substr(0, 120));
    EXPECT_EQ(b.calls, (std::vector<Call>{{100, 0}, {100, 100}}));
    EXPECT_EQ(cache_pread(c, buf, 50, 250), 50);  // elsewhere: the buffer is dropped
    EXPECT_EQ(b.calls.back(), (Call{100, 250}));
    EXPECT_EQ(cache_pread(c, buf, 50, 300), 0);
    cache_pread_close(c);
}

TEST(CachePread, LargeReadsBypassAndEmptyTheBufferAndResetForgetsIt)
{
    Backing b;
    b.file = pattern(20000);
    cache_pread_conf conf = {4096, 0, &b, backing_read};
    cache_pread_ctx *c = cache_pread_open(&conf);
    std::vector<char> buf(8192);
    EXPECT_EQ(cache_pread(c, buf.data(), 10, 0), 10);
    EXPECT_EQ(cache_pread(c, buf.data(), 8192, 10), 8192);
    EXPECT_EQ(b.calls.back(), (Call{8192, 10}));
    EXPECT_EQ(cache_pread(c, buf.data(), 10, 10), 10);  // the buffer was emptied
    EXPECT_EQ(b.calls.back(), (Call{4096, 10}));
    b.file[20] = '#';
    EXPECT_EQ(cache_pread(c, buf.data(), 1, 20), 1);
    EXPECT_NE(buf[0], '#');  // still buffered
    cache_pread_reset(c);
    EXPECT_EQ(cache_pread(c, buf.data(), 1, 20), 1);
    EXPECT_EQ(buf[0], '#');
    b.fail = true;
    EXPECT_EQ(cache_pread(c, buf.data(), 10, 5000), -1);
    cache_pread_close(c);
}
