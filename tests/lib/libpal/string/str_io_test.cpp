/*
 * Exercises a reader that hands out a stored text piece by piece and a writer that gathers bytes
 * into a growing text. Data moves between them through str_reader_set, which passes the writer's
 * block to the reader and leaves the writer empty but usable. A writer's text can also leave
 * through str_writer_detach, after which the caller frees it. The last test swaps in an allocator
 * that fails on demand.
 */
#include "libpal/string/str_io.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"

TEST(StrReader, ReadsItsOwnCopyThenTheRestThenZero)
{
    char src[] = "hello";
    str_reader *r = str_reader_new(src, 5);
    ASSERT_NE(r, nullptr);
    src[0] = 'j';

    struct Step {
        size_t count;
        const char *want;
    };
    // Asking for 0 bytes returns 0 while "lo" is still waiting, so a zero result marks the end
    // only when the count was above zero.
    const Step steps[] = {{3, "hel"}, {0, ""}, {10, "lo"}, {10, ""}, {1, ""}};
    for (const Step &s : steps) {
        // The reader is not relied on for a NUL; the zeroed buffer ends the text for the
        // comparison.
        char out[16] = {};
        EXPECT_EQ(str_reader_read(r, out, s.count), (int)strlen(s.want));
        EXPECT_STREQ(out, s.want) << s.count;
    }
    EXPECT_EQ(str_reader_free(r), 0);

    r = str_reader_new(nullptr, 0);
    ASSERT_NE(r, nullptr);
    char out[4];
    EXPECT_EQ(str_reader_read(r, out, sizeof out), 0);
    str_reader_free(r);
}

TEST(StrReaderSet, TakesOverAWritersTextAndEmptiesIt)
{
    str_reader *r = str_reader_new("old", 3);
    str_writer *w = str_writer_new();
    ASSERT_EQ(str_writer_write(w, "stage one", 9), 9);
    char out[4];
    // Moves the read position to 2, so the full "stage one" below shows that the position is reset
    // along with the text.
    str_reader_read(r, out, 2);

    str_reader_set(r, w);
    EXPECT_EQ(w->data, nullptr);
    EXPECT_EQ(w->len, 0u);
    EXPECT_EQ(w->cap, 0u);
    std::string got(16, 0);
    got.resize((size_t)str_reader_read(r, got.data(), got.size()));
    EXPECT_EQ(got, "stage one");

    // The emptied writer takes the next stage's output; an empty one hands
    // the reader nothing to read.
    EXPECT_EQ(str_writer_write(w, "two", 3), 3);
    EXPECT_STREQ(w->data, "two");
    str_writer_clear(w);
    str_reader_set(r, w);
    EXPECT_EQ(str_reader_read(r, out, sizeof out), 0);

    str_writer_free(w);
    str_reader_free(r);
}

TEST(StrWriter, CollectsBytesAsAText)
{
    str_writer *w = str_writer_new();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->cap, 4096u);
    EXPECT_EQ(str_writer_write(w, "ab", 2), 2);
    EXPECT_EQ(str_writer_write(w, "", 0), 0);
    std::string big(5000, 'c');
    EXPECT_EQ(str_writer_write(w, big.data(), big.size()), 5000);
    // 2 + 0 + 5000 bytes pass the starting capacity of 4096, so the block has to grow. The strlen
    // check shows that the NUL follows the data after that.
    EXPECT_EQ(w->len, 5002u);
    EXPECT_EQ(strlen(w->data), 5002u);

    EXPECT_EQ(str_writer_clear(w), 0);
    EXPECT_EQ(w->len, 0u);
    EXPECT_STREQ(w->data, "");

    str_writer_write(w, "out\n", 4);
    char *text = nullptr;
    EXPECT_EQ(str_writer_detach(w, &text), 0);
    EXPECT_STREQ(text, "out\n");
    // Detaching passes ownership, so the block is freed here and not with the writer.
    os_free(text);
    EXPECT_EQ(w->len, 0u);

    // Detaching what was never written (or cleared) hands out none.
    text = (char *)"stale";
    EXPECT_EQ(str_writer_detach(w, &text), 0);
    EXPECT_EQ(text, nullptr);
    str_writer_write(w, "x", 1);
    str_writer_clear(w);
    EXPECT_EQ(str_writer_detach(w, &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(w->data, nullptr);

    EXPECT_EQ(str_writer_free(w), 0);
    EXPECT_EQ(str_writer_free(nullptr), 0);
    EXPECT_EQ(str_reader_free(nullptr), 0);
}

namespace {

// While this is true, the two allocating hooks below return null.
bool g_fail_alloc;
void *fail_malloc(size_t n) { return g_fail_alloc ? nullptr : malloc(n); }
// realloc with size 0 may return null, which would look like a failure, so at least one byte is
// requested.
void *fail_realloc(void *p, size_t n) { return g_fail_alloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TEST(StrWriter, AFailedGrowthKeepsTheText)
{
    // Installed before the writer is made, so its blocks come from the same functions that later
    // grow and free them.
    pl_malloc_init(fail_malloc, fail_realloc, plain_free);
    str_writer *w = str_writer_new();
    str_writer_write(w, "kept", 4);
    // 4 + 8000 bytes exceed the starting capacity, which forces the growth that is meant to fail.
    std::string big(8000, 'c');
    g_fail_alloc = true;
    EXPECT_EQ(str_writer_write(w, big.data(), big.size()), -1);
    EXPECT_EQ(str_reader_new("x", 1), nullptr);
    EXPECT_EQ(str_writer_new(), nullptr);
    // Must be reset before the test ends, or later allocations would fail as well.
    g_fail_alloc = false;
    EXPECT_STREQ(w->data, "kept");
    EXPECT_EQ(w->len, 4u);
    str_writer_free(w);
}
