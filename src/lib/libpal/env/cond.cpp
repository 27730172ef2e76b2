/*
 * Builds a latched wake-up from a condition variable, a flag and a separately allocated mutex.
 * pcond_signal sets the flag and a successful pcond_wait clears it, both under that mutex, so a
 * signal cannot fall between a waiter's test and its sleep. pcond_exit must come after the last
 * waiter has left.
 */
#include "libpal/env/cond.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"

pcond *pcond_init(void)
{
    void *mem = os_malloc(sizeof(pcond));
    if (!mem)
        return nullptr;
    pcond *p = new (mem) pcond();
    p->lock = mutex_malloc();
    if (!p->lock) {
        p->~pcond();
        os_free(mem);
        return nullptr;
    }
    if (pthread_cond_init(&p->cond, nullptr) != 0) {
        mutex_free(p->lock);
        p->~pcond();
        os_free(mem);
        return nullptr;
    }
    return p;
}

void pcond_exit(pcond *p)
{
    if (!p)
        return;
    mutex_free(p->lock);
    pthread_cond_destroy(&p->cond);
    p->~pcond();
    os_free(p);
}

int pcond_signal(pcond *p)
{
    mutex_guard hold(p->lock);
    p->flag.store(1);
    return pthread_cond_signal(&p->cond);
}

int pcond_reset(pcond *p)
{
    mutex_guard hold(p->lock);
    p->flag.store(0);
    return 0;
}

int pcond_wait(pcond *p, int32_t ms)
{
    struct timespec deadline;
    // Absolute and computed once, so a spurious wake-up does not extend the wait.
    os_time_deadline(&deadline, ms);
    // The guard also unlocks when a cancelled wait unwinds the thread.
    mutex_guard g(p->lock);
    while (p->flag.load() == 0) {
        int rc = pthread_cond_timedwait(&p->cond, p->lock, &deadline);
        // The flag is not read again here; a signal that races with the time-out stays latched for
        // the next wait.
        if (rc == ETIMEDOUT)
            return -2;
        if (rc != 0) {
            LOG2(LOG2_ERR, "pal", "pthread_cond_timedwait error ret=%d", rc);
            return -1;
        }
    }
    p->flag.store(0);
    return 0;
}
