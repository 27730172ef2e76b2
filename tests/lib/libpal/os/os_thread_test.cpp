/*
 * Checks thread start, wait, join and cancel, and above all that the memory of a handle is
 * released once. The platform allocator is routed through hooks that keep a set of live blocks.
 * The leak tests first run a warm-up thread, so that blocks made on first use are already in the
 * baseline, then compare the live count with it. They poll for that count, because the thread
 * itself may be the one that frees its handle, after the owner's call has returned.
 */
#include "libpal/os/os_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/tid_name.h"
#include "support/log_capture.h"

namespace {

// Allocation hooks that know which platform blocks are alive.
std::mutex g_live_lock;
// Never deleted, so a release that comes while static objects are being destroyed still finds the
// set.
std::unordered_set<void *> *g_live = new std::unordered_set<void *>;

void *track_malloc(size_t size)
{
    void *p = malloc(size);
    if (p != nullptr) {
        std::lock_guard<std::mutex> g(g_live_lock);
        g_live->insert(p);
    }
    return p;
}

void *track_realloc(void *block, size_t size)
{
    void *p = realloc(block, size);
    if (p != nullptr) {
        std::lock_guard<std::mutex> g(g_live_lock);
        g_live->erase(block);
        g_live->insert(p);
    }
    return p;
}

void track_free(void *block)
{
    {
        // The record goes before the block. Once freed, the address may be handed to another
        // thread, and erasing it then would drop that thread's new entry.
        std::lock_guard<std::mutex> g(g_live_lock);
        g_live->erase(block);
    }
    free(block);
}

size_t live_blocks()
{
    std::lock_guard<std::mutex> g(g_live_lock);
    return g_live->size();
}

// Waits (bounded, not timed) until the live count is back to want.
size_t settle_to(size_t want)
{
    // Gives up after 10 seconds and returns the count it sees, so a leak shows up as a wrong
    // number and not as a hang.
    uint64_t start = os_clock_ms();
    while (live_blocks() != want && os_clock_ms() - start < 10000)
        os_sleep_ms(1);
    return live_blocks();
}

class OsThread : public testing::Test {
protected:
    // Installed before the first test of the suite, so its handles are both made and freed through
    // the hooks.
    static void SetUpTestSuite() { pl_malloc_init(track_malloc, track_realloc, track_free); }
};

int return_arg(void *arg) { return static_cast<int>(reinterpret_cast<intptr_t>(arg)); }

// The thread sets entered to show that it is running; the test sets open to let it finish. Both
// are atomic because two threads use them without a lock.
struct gate {
    std::atomic<int> open{0};
    std::atomic<int> entered{0};
};

int wait_gate(void *arg)
{
    auto *g = static_cast<gate *>(arg);
    g->entered = 1;
    while (!g->open)
        os_sleep_ms(1);
    return 42;
}

struct stack_probe {
    size_t size;
    char name[128];
};

int probe_stack(void *arg)
{
    auto *p = static_cast<stack_probe *>(arg);
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is the one really in force and
    // not just the one requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &p->size);
    pthread_attr_destroy(&attr);
    os_thread_name_get(p->name, sizeof p->name);
    return 0;
}

TEST_F(OsThread, StackSizeComesFromArgumentThenEnvironmentThenDefault)
{
    struct Case {
        size_t arg;
        const char *env;  // none: unset
        size_t want;
        const char *log;  // none: no size line
    };
    // An argument other than 0 wins over the environment: 0x80000 stays although "1M" is set. With
    // argument 0, "1M" gives 1024 * 1024 = 1048576, and only then is the size line logged.
    const Case cases[] = {
        {0, nullptr, 0x40000, nullptr},
        {0x80000, "1M", 0x80000, nullptr},
        {0, "1M", 1048576, "KX_ENV_STACK_SIZE=1048576"},
    };
    // Growing sizes: the C library hands a freed larger stack to a smaller
    // request, which would hide the size asked for.
    for (const Case &c : cases) {
        if (c.env != nullptr)
            setenv("KX_THREAD_STACK_SIZE", c.env, 1);
        else
            unsetenv("KX_THREAD_STACK_SIZE");
        LogCapture cap;
        stack_probe probe{};
        os_thread *t = os_thread_init("probe", probe_stack, &probe, c.arg);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(os_thread_join(t, -1, nullptr), 0);
        EXPECT_EQ(probe.size, c.want) << (c.env ? c.env : "unset");
        EXPECT_EQ(strncmp(probe.name, "probe_", 6), 0) << probe.name;
        EXPECT_EQ(cap.contains("KX_ENV_STACK_SIZE="), c.log != nullptr);
        if (c.log != nullptr) {
            EXPECT_TRUE(cap.contains(c.log));
        }
    }
    unsetenv("KX_THREAD_STACK_SIZE");
}

TEST_F(OsThread, WaitTimesOutOnRunningThreadThenGivesResult)
{
    gate g;
    os_thread *t = os_thread_init("gate", wait_gate, &g, 0);
    ASSERT_NE(t, nullptr);
    // A value no thread returns here, so the check after the two time-outs proves that they leave
    // the result alone.
    int result = -7;
    EXPECT_EQ(os_thread_wait(t, 0, &result), -2);
    EXPECT_EQ(os_thread_wait(t, 5, &result), -2);
    EXPECT_EQ(result, -7);
    g.open = 1;
    EXPECT_EQ(os_thread_wait(t, -1, &result), 0);
    EXPECT_EQ(result, 42);
    // Already joined: 0 and result 0; the handle is still the owner's.
    EXPECT_EQ(os_thread_wait(t, -1, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(os_thread_exit(t), 0);
}

TEST_F(OsThread, JoinOfEndedThreadGivesResultAndFreesHandle)
{
    os_thread *warm = os_thread_init("warm", return_arg, nullptr, 0);
    ASSERT_NE(warm, nullptr);
    os_thread_join(warm, -1, nullptr);
    size_t base = live_blocks();

    os_thread *t = os_thread_init("ended", return_arg, reinterpret_cast<void *>(intptr_t{9}), 0);
    ASSERT_NE(t, nullptr);
    int result = 0;
    EXPECT_EQ(os_thread_join(t, -1, &result), 0);
    EXPECT_EQ(result, 9);
    EXPECT_EQ(settle_to(base), base);
}

// Needs no return statement, since the call ends the thread; its value reaches the joiner like a
// returned one.
int end_self(void *) { os_thread_exit_self(7); }

TEST_F(OsThread, ExitSelfEndsWithValue)
{
    os_thread *t = os_thread_init("self", end_self, nullptr, 0);
    ASSERT_NE(t, nullptr);
    int result = 0;
    EXPECT_EQ(os_thread_join(t, -1, &result), 0);
    EXPECT_EQ(result, 7);
}

// Each side may come second: a release right after start (the thread frees),
// after the thread ended (the owner frees), and at the same moment.
TEST_F(OsThread, HandleIsFreedExactlyOnceWhicheverSideEndsLast)
{
    os_thread *warm = os_thread_init("warm", return_arg, nullptr, 0);
    ASSERT_NE(warm, nullptr);
    os_thread_join(warm, -1, nullptr);
    size_t base = live_blocks();

    constexpr int k_rounds = 300;
    // The gates outlive every thread that reads them.
    auto gates = std::make_unique<gate[]>(k_rounds);
    int freed_by_owner = 0;
    int freed_by_thread = 0;
    for (int i = 0; i < k_rounds; i++) {
        gate &g = gates[i];
        // The three kinds of round: 0 keeps the gate shut, so the thread is still running at the
        // release; 1 opens it and waits until the thread has most likely ended; 2 opens it without
        // waiting, so either side may be last.
        g.open = i % 3 != 0;
        os_thread *t = os_thread_init("race", wait_gate, &g, 0);
        ASSERT_NE(t, nullptr);
        if (i % 3 == 1) {
            while (!g.entered)
                os_sleep_ms(1);
            os_sleep_ms(2);
        }
        // 0 means the thread had ended and the owner freed the handle; -1 leaves the freeing to
        // the thread.
        int ret = os_thread_exit(t);
        EXPECT_TRUE(ret == 0 || ret == -1);
        (ret == 0 ? freed_by_owner : freed_by_thread)++;
        // Lets the threads of the shut rounds finish. Without it their handles would stay alive
        // and the count would not settle.
        g.open = 1;
    }
    EXPECT_EQ(settle_to(base), base);
    EXPECT_GT(freed_by_thread, 0);
    EXPECT_GT(freed_by_owner, 0);
}

int sleep_forever(void *arg)
{
    // There is no way out of the loop below, so only a cancel from outside can end this thread.
    static_cast<gate *>(arg)->entered = 1;
    for (;;)
        os_sleep_ms(10);
}

TEST_F(OsThread, JoinTimeOutCancelsThreadAndHandleIsStillFreed)
{
    os_thread *warm = os_thread_init("warm", return_arg, nullptr, 0);
    ASSERT_NE(warm, nullptr);
    os_thread_join(warm, -1, nullptr);
    size_t base = live_blocks();

    gate g;
    os_thread *t = os_thread_init("stuck", sleep_forever, &g, 0);
    ASSERT_NE(t, nullptr);
    // A join gives up the handle even when it times out, so t is not used again. os_thread_wait
    // differs: after its time-out the handle is still the owner's.
    EXPECT_EQ(os_thread_join(t, 20, nullptr), -2);
    EXPECT_EQ(settle_to(base), base);
}

TEST_F(OsThread, MissingNameOrFunctionEndsProcess)
{
    // Each call runs in a child process, so the exit with code 254 does not end the test run.
    EXPECT_EXIT(os_thread_init(nullptr, return_arg, nullptr, 0), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(os_thread_init("x", nullptr, nullptr, 0), testing::ExitedWithCode(254), "");
}

}  // namespace
