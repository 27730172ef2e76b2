/*
 * Checks that the file reader passes a file's content block by block to a callback, here one that
 * gathers the bytes and counts the calls through its arg pointer. The result tells a failed open,
 * -1, from a failed read, -2.
 */
#include "libpal/hash/hash_file.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

struct Fed {
    size_t calls = 0;
    std::vector<uint8_t> bytes;
};

void collect(void *arg, const uint8_t *data, size_t n)
{
    auto *fed = (Fed *)arg;
    fed->calls++;
    fed->bytes.insert(fed->bytes.end(), data, data + n);
}

}  // namespace

TEST(HashFile, FeedsEveryBlockUpToTheEnd)
{
    TempDir dir;
    // Five bytes past one block force a second, short call, hence the two calls expected below.
    std::vector<uint8_t> data(HASH_FILE_BLOCK + 5);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7);
    std::string path = dir.file("data");
    ASSERT_TRUE(write_file(path, data));

    Fed fed;
    EXPECT_EQ(hash_file_read(path.c_str(), collect, &fed), 0);
    EXPECT_EQ(fed.calls, 2u);
    EXPECT_EQ(fed.bytes, data);
}

TEST(HashFile, TellsAnUnopenedFileFromAFailedRead)
{
    TempDir dir;
    Fed fed;
    EXPECT_EQ(hash_file_read(dir.file("missing").c_str(), collect, &fed), -1);
    EXPECT_EQ(hash_file_read(dir.path().c_str(), collect, &fed), -2);  // a directory opens but does not read
    EXPECT_EQ(fed.calls, 0u);
}
