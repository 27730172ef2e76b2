// A condition with a latched flag: a signal given while nobody waits stays
// set and is consumed by the next wait; two signals before a wait count as
// one. The flag changes only under the pcond's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "libpal/env/mutex.h"

struct pcond {
    pthread_cond_t cond;
    mutex *lock;  // owned
    std::atomic<int32_t> flag;  // 1 = signalled, not yet consumed
};

pcond *pcond_init(void);  // none when a step fails (nothing left behind)
void pcond_exit(pcond *p);
int pcond_signal(pcond *p);
int pcond_reset(pcond *p);
// Waits for the flag at most ms (negative: no limit): 0 consumed, -2 time-out,
// -1 another error (logged).
int pcond_wait(pcond *p, int32_t ms);
