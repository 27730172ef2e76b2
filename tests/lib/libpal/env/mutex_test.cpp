/*
 * Checks that the mutex wrapper excludes other threads, both on the heap and in storage of the
 * caller. Lock, trylock and unlock give 1 on success and trylock gives 0 when busy, whereas init
 * and destroy give 0 on success.
 */
#include "libpal/env/mutex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Tries the lock on a thread of its own, so the result does not depend on who holds it here. It
// releases what it took, leaving the mutex as it was.
int trylock_elsewhere(mutex *m)
{
    int rc = -1;
    std::thread([&] {
        rc = mutex_trylock(m);
        if (rc == 1)
            mutex_unlock(m);
    }).join();
    return rc;
}

TEST(Mutex, TrylockIsBusyWhileAnotherThreadHolds)
{
    mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % alignof(pthread_mutex_t), 0u);
    EXPECT_EQ(trylock_elsewhere(m), 1);
    EXPECT_EQ(mutex_lock(m), 1);
    EXPECT_EQ(trylock_elsewhere(m), 0);
    EXPECT_EQ(mutex_unlock(m), 1);
    EXPECT_EQ(trylock_elsewhere(m), 1);
    {
        mutex_guard hold(m);
        EXPECT_EQ(trylock_elsewhere(m), 0);
    }
    EXPECT_EQ(mutex_trylock(m), 1);
    EXPECT_EQ(mutex_unlock(m), 1);
    mutex_free(m);
    mutex_free(nullptr);
}

TEST(Mutex, LockKeepsCountersExact)
{
    mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                mutex_guard hold(m);
                count++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    // 4 threads times 20000 rounds; an update lost between two threads would make the sum smaller.
    EXPECT_EQ(count, 80000);
    mutex_free(m);
}

TEST(Mutex, CallerStorageInitsAndDestroys)
{
    mutex m;
    EXPECT_EQ(mutex_init(&m), 0);
    EXPECT_EQ(mutex_lock(&m), 1);
    EXPECT_EQ(trylock_elsewhere(&m), 0);
    EXPECT_EQ(mutex_unlock(&m), 1);
    EXPECT_EQ(mutex_destroy(&m), 0);
}

}  // namespace
