/*
 * Checks the registry that gives threads readable names. A named thread shows as the name, a tag
 * of four hex digits and the thread id, joined by underscores; an unnamed one shows just its id.
 * All threads share one registry, which the first set creates and os_thread_name_exit drops. Most
 * checks run on a new thread, because a name belongs to the thread that sets it and would
 * otherwise carry over into later tests.
 */
#include "libpal/env/tid_name.h"

#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/hash/crc.h"
#include "support/log_capture.h"

namespace {

std::string name_of_this_thread()
{
    char buf[256];
    return os_thread_name_get(buf, sizeof buf);
}

// Gives the id of the calling thread, so is_named has to run on the thread whose name is checked.
std::string tid_text() { return std::to_string(gettid()); }

bool is_named(const std::string &got, const std::string &name)
{
    // The tag depends on the time, so any four lower-case hex digits are accepted; the name and
    // the id must match in full.
    return std::regex_match(got, std::regex(name + "_[0-9a-f]{4}_" + tid_text()));
}

// Runs f on a thread of its own, so that it starts without a name.
template <typename F>
void on_new_thread(F f)
{
    std::thread(f).join();
}

// Fails the allocations of the thread that sets it.
thread_local bool t_fail_malloc;
// The hook serves the whole process, but the flag is per thread, so allocations of other threads
// go on working.
void *failing_malloc(size_t n) { return t_fail_malloc ? nullptr : malloc(n); }
void *plain_realloc(void *p, size_t n) { return realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TEST(TidName, AThreadWithoutANameShowsItsId)
{
    on_new_thread([] {
        EXPECT_EQ(name_of_this_thread(), tid_text());
        // Removing a name that was not set counts as success.
        EXPECT_EQ(os_thread_name_del(), 0);
        EXPECT_EQ(name_of_this_thread(), tid_text());
    });
}

TEST(TidName, ANameShowsWithItsTagAndIdUntilItIsReplacedOrRemoved)
{
    on_new_thread([] {
        ASSERT_EQ(os_thread_name_set("main"), 0);
        EXPECT_TRUE(is_named(name_of_this_thread(), "main")) << name_of_this_thread();
        ASSERT_EQ(os_thread_name_set("worker"), 0);
        EXPECT_TRUE(is_named(name_of_this_thread(), "worker")) << name_of_this_thread();
        EXPECT_EQ(os_thread_name_del(), 0);
        EXPECT_EQ(name_of_this_thread(), tid_text());
    });
}

TEST(TidName, TagIsCrc16OfTheTimeBigEndianThenFourZeroBytes)
{
    // Each byte has a different value, so a wrong byte order or width changes the checksum.
    const os_time t{0x0102030405060708, 0x090a0b0c};
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};
    EXPECT_EQ(os_thread_name_tag(&t), crc16(bytes, sizeof bytes, 0));
    const os_time zero{0, 0};
    EXPECT_EQ(os_thread_name_tag(&zero), 0);
}

TEST(TidName, AStoredFormOver63CharactersIsStoredEmpty)
{
    on_new_thread([] {
        LogCapture cap;
        // 58 letters, an underscore and four digits make 63 characters, which fill the 64 bytes
        // with the terminator. One letter more needs 65, so the stored form becomes empty and only
        // the underscore and the id are shown.
        ASSERT_EQ(os_thread_name_set(std::string(58, 'n').c_str()), 0);
        EXPECT_TRUE(is_named(name_of_this_thread(), std::string(58, 'n')));
        EXPECT_TRUE(cap.lines().empty());
        ASSERT_EQ(os_thread_name_set(std::string(59, 'n').c_str()), 0);
        EXPECT_EQ(name_of_this_thread(), "_" + tid_text());
        EXPECT_TRUE(cap.contains("need_size=65 buf_size=64"));
        os_thread_name_del();
    });
}

TEST(TidName, ARenderingThatDoesNotFitLeavesTheBufferEmpty)
{
    on_new_thread([] {
        os_thread_name_set("main");
        // "main", the tag and the id take at least 11 characters. The old content shows that the
        // buffer is really emptied.
        char small[8] = "junk";
        LogCapture cap;
        EXPECT_STREQ(os_thread_name_get(small, sizeof small), "");
        EXPECT_TRUE(cap.contains("buf_size=8"));
        os_thread_name_del();
    });
}

TEST(TidName, ExitForgetsEveryNameAndTheNextSetStartsAFreshRegistry)
{
    ASSERT_EQ(os_thread_name_set("before"), 0);
    os_thread_name_exit();
    EXPECT_EQ(name_of_this_thread(), tid_text());
    // Exit may be repeated, and a removal without a registry still gives 0.
    os_thread_name_exit();
    os_thread_name_exit();
    EXPECT_EQ(os_thread_name_del(), 0);
    ASSERT_EQ(os_thread_name_set("after"), 0);
    EXPECT_TRUE(is_named(name_of_this_thread(), "after"));
    os_thread_name_del();
}

TEST(TidName, ThreadsRegisteringAtOnceShareOneRegistry)
{
    // Drops the registry, so that the threads below compete to create it.
    os_thread_name_exit();
    constexpr int n = 16;
    // The first barrier makes the threads register together. The second holds back the checks
    // until all have registered, so a name put into a registry that was then replaced would be
    // missed.
    std::barrier start(n), registered(n);
    // Not a vector of bool: that packs several flags into one byte, and threads writing
    // neighbouring flags would race.
    std::vector<int> ok(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            const std::string name = "t" + std::to_string(i);
            start.arrive_and_wait();
            int rc = os_thread_name_set(name.c_str());
            registered.arrive_and_wait();
            ok[i] = rc == 0 && is_named(name_of_this_thread(), name);
            os_thread_name_del();
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(n, 1));
}

TEST(TidName, ALineLoggedInsideTheRegistryShowsTheBareId)
{
    pl_malloc_init(failing_malloc, plain_realloc, plain_free);
    // Creates the registry while allocation still works, so that only the node for the name fails
    // below.
    ASSERT_EQ(os_thread_name_init(), 0);
    LogCapture cap(LOG2_P_TNAME);
    on_new_thread([] {
        t_fail_malloc = true;
        // The set reports success although no node could be allocated; the thread simply stays
        // without a name.
        EXPECT_EQ(os_thread_name_set("oom"), 0);
        t_fail_malloc = false;
        EXPECT_EQ(name_of_this_thread(), tid_text());
    });
    ASSERT_FALSE(cap.lines().empty());
    // The assert line is logged while the registry is at work, so its prefix must be the plain id
    // and not a name looked up in that registry.
    const std::regex want("\\[[0-9]+\\] expr\\[node != NULL\\]: assert failed\n");
    EXPECT_TRUE(std::regex_match(cap.lines()[0].text, want)) << cap.lines()[0].text;
}
