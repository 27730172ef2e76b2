/*
 * Wraps pthread mutexes, either allocated here or in the caller's storage. mutex_malloc pairs with
 * mutex_free and mutex_init with mutex_destroy; the first pair uses aligned blocks, which must not
 * go to os_free.
 */
#include "libpal/env/mutex.h"

#include "libpal/env/malloc.h"

mutex *mutex_malloc(void)
{
    auto *m = static_cast<mutex *>(os_malloc_align(sizeof(mutex), alignof(mutex)));
    if (!m)
        return nullptr;
    if (pthread_mutex_init(m, nullptr) != 0) {
        os_free_align(m);
        return nullptr;
    }
    return m;
}

void mutex_free(mutex *m)
{
    if (!m)
        return;
    pthread_mutex_destroy(m);
    os_free_align(m);
}

int mutex_lock(mutex *m)
{
    // Nonzero is success, the reverse of mutex_init and mutex_destroy, which pass on the pthread
    // result.
    return pthread_mutex_lock(m) == 0;
}

int mutex_unlock(mutex *m)
{
    return pthread_mutex_unlock(m) == 0;
}

int mutex_trylock(mutex *m)
{
    return pthread_mutex_trylock(m) == 0;
}

int mutex_init(mutex *m) { return pthread_mutex_init(m, nullptr); }

int mutex_destroy(mutex *m) { return pthread_mutex_destroy(m); }
