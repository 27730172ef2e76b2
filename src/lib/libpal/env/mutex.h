// Non-recursive mutexes. A mutex from mutex_malloc lives in its own aligned
// block and is freed with mutex_free; locking it twice from one thread
// deadlocks.
#pragma once

#include <pthread.h>

using mutex = pthread_mutex_t;

mutex *mutex_malloc(void);  // none when the allocation fails
void mutex_free(mutex *m);
// 1 on success, 0 on failure (trylock: 0 when busy).
int mutex_lock(mutex *m);
int mutex_unlock(mutex *m);
int mutex_trylock(mutex *m);
// For a mutex in the caller's memory; 0.
int mutex_init(mutex *m);
int mutex_destroy(mutex *m);

// Holds a mutex for a scope.
class mutex_guard {
public:
    explicit mutex_guard(mutex *m) : m_(m) { mutex_lock(m_); }
    ~mutex_guard() { mutex_unlock(m_); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    mutex *m_;
};
