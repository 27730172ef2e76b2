#include "libpal/env/cond.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/os/os_thread.h"
#include "support/child_run.h"

namespace {

using pcond_ptr = std::unique_ptr<pcond, decltype(&pcond_exit)>;

pcond_ptr make_pcond()
{
    return pcond_ptr(pcond_init(), pcond_exit);
}

TEST(Pcond, SignalLatchesForOneWait)
{
    pcond_ptr p = make_pcond();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pcond_signal(p.get()), 0);
    EXPECT_EQ(pcond_wait(p.get(), 0), 0);
    EXPECT_EQ(pcond_wait(p.get(), 0), -2);
    // Two signals before a wait count as one.
    pcond_signal(p.get());
    pcond_signal(p.get());
    EXPECT_EQ(pcond_wait(p.get(), 0), 0);
    EXPECT_EQ(pcond_wait(p.get(), 0), -2);
    // A reset drops a signal nobody consumed.
    pcond_signal(p.get());
    EXPECT_EQ(pcond_reset(p.get()), 0);
    EXPECT_EQ(pcond_wait(p.get(), 0), -2);
}

TEST(Pcond, WaitWithoutSignalTimesOut)
{
    pcond_ptr p = make_pcond();
    ASSERT_NE(p, nullptr);
    uint64_t start = os_clock_ms();
    EXPECT_EQ(pcond_wait(p.get(), 100), -2);
    EXPECT_GE(os_clock_ms() - start, 99u);  // the deadline is on the realtime clock
}

TEST(Pcond, WaiterOnAnotherThreadIsWoken)
{
    // -1 and other negatives wait with no limit; 60000 stands for a long limit.
    for (int32_t ms : {-1, -7, 60000}) {
        pcond_ptr p = make_pcond();
        ASSERT_NE(p, nullptr);
        std::atomic<int> rc{1};
        std::atomic<bool> waiting{false};
        std::thread waiter([&] {
            waiting = true;
            rc = pcond_wait(p.get(), ms);
        });
        while (!waiting)
            os_yield();
        os_sleep_ms(20);  // let the waiter block, though a latched signal would do too
        EXPECT_EQ(rc.load(), 1) << ms;
        EXPECT_EQ(pcond_signal(p.get()), 0);
        waiter.join();
        EXPECT_EQ(rc.load(), 0) << ms;
        EXPECT_EQ(pcond_wait(p.get(), 0), -2) << ms;
    }
}

}  // namespace

TEST(Pcond, CancelledWaiterLeavesTheConditionUsable)
{
    ChildResult r = run_in_child([] {
        alarm(20);
        static pcond *p = pcond_init();
        os_thread *t = os_thread_init("waiter", [](void *) { return pcond_wait(p, -1); }, nullptr, 0);
        os_sleep_ms(50);
        os_thread_join(t, 10, nullptr);  // times out and cancels the wait
        os_sleep_ms(50);
        pcond_signal(p);
        printf("wait=%d\n", pcond_wait(p, 100));
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "wait=0\n");
}
