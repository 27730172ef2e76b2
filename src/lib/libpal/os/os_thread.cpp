/*
 * Runs named threads whose handle is shared by owner and thread without a lock. os_thread_init2
 * passes a start record to os_thread_entry, which frees it and runs the function under a
 * thread_end guard. The guard sets FINISHED; os_thread_wait polls for that bit and joins, and
 * os_thread_exit sets RELEASED. Each side looks at the state from before its own change, so the
 * one that finds the other's bit frees the handle.
 */
#include "libpal/os/os_thread.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/pl_check.h"
#include "libpal/env/tid_name.h"
#include "libpal/os/os_exe.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr size_t k_name_size = 256;

// Owned by the new thread, which frees it once it has taken its fields.
struct start_rec {
    char name[k_name_size];
    uint8_t extra[8];
    os_thread_fn func;
    void *arg;
    os_thread *handle;
};

// The field is a plain integer, so each access must go through this view to stay atomic.
std::atomic_ref<uint32_t> state_of(os_thread *t) { return std::atomic_ref<uint32_t>(t->state); }

size_t stack_size_of(size_t stack_size)
{
    // The argument wins over the environment, which wins over the default.
    if (stack_size != 0)
        return stack_size;
    auto size = static_cast<size_t>(os_getenv_size("KX_THREAD_STACK_SIZE"));
    if (size != 0) {
        LOG2(LOG2_VERB, "pal", "KX_ENV_STACK_SIZE=%d", static_cast<int>(size));
        return size;
    }
    return OS_THREAD_STACK_DEFAULT;
}

// The thread's side of the handle: whether the function returned, the thread
// was cancelled or it ended itself, its name goes and the handle is freed when
// the owner has already given it up.
class thread_end {
public:
    explicit thread_end(os_thread *t) : t_(t) {}
    ~thread_end()
    {
        os_thread_name_del();
        // When RELEASED was not yet set, the owner may free the handle as soon as this bit shows,
        // so t_ must not be touched afterwards. An old state of 0x5 (released, detached) frees
        // here; 0 leaves it to the owner.
        uint32_t old = state_of(t_).fetch_or(OS_THREAD_FINISHED);
        if (old & OS_THREAD_RELEASED)
            os_free(t_);
    }
    thread_end(const thread_end &) = delete;
    thread_end &operator=(const thread_end &) = delete;

private:
    os_thread *t_;
};

void *os_thread_entry(void *p)
{
    auto *rec = static_cast<start_rec *>(p);
    os_thread_name_set(rec->name);
    os_thread_fn func = rec->func;
    void *arg = rec->arg;
    os_thread *t = rec->handle;
    // Freed before func runs, because a cancelled or self-ended thread never comes back here.
    os_free(rec);
    int result;
    {
        // A guard object rather than a call after func: with glibc, cancellation and pthread_exit
        // unwind the stack and run destructors, but skip later statements.
        thread_end end(t);
        result = func(arg);
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(result));
}

}  // namespace

os_thread *os_thread_init2(const char *name, os_thread_fn func, void *arg, size_t stack_size, const void *extra)
{
    PL_ASSERT("pal", name != nullptr, "name!=NULL");
    PL_ASSERT("pal", func != nullptr, "func!=NULL");
    auto *rec = static_cast<start_rec *>(os_zalloc(sizeof(start_rec)));
    if (rec == nullptr)
        return nullptr;
    str_safecopy(rec->name, sizeof rec->name, name);
    if (extra != nullptr)
        memcpy(rec->extra, extra, sizeof rec->extra);
    rec->func = func;
    rec->arg = arg;
    auto *t = static_cast<os_thread *>(os_zalloc(sizeof(os_thread)));
    if (t == nullptr) {
        os_free(rec);
        return nullptr;
    }
    // Must be set before pthread_create, since the new thread may read the record at once.
    rec->handle = t;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t size = stack_size_of(stack_size);
    int ret = pthread_attr_setstacksize(&attr, size);
    // A refused size is not fatal; the thread then starts with the attribute's default stack.
    if (ret != 0)
        LOG2(LOG2_WARN, "pal", "pthread_attr_setstacksize size=%zu ret=%d", size, ret);
    ret = pthread_create(&t->thread, &attr, os_thread_entry, rec);
    pthread_attr_destroy(&attr);
    if (ret != 0) {
        errno = ret;
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "pthread_create name:%s error: ", name);
        // No thread was started, so both allocations still belong to this function.
        os_free(t);
        os_free(rec);
        return nullptr;
    }
    return t;
}

os_thread *os_thread_init(const char *name, os_thread_fn func, void *arg, size_t stack_size)
{
    return os_thread_init2(name, func, arg, stack_size, nullptr);
}

int os_thread_wait(os_thread *t, int timeout_ms, int *result)
{
    // Set by an earlier successful wait; joining the same thread twice is undefined.
    if (state_of(t).load() & OS_THREAD_RELEASED) {
        if (result != nullptr)
            *result = 0;
        return 0;
    }
    uint64_t start = os_clock_ms();
    while (!(state_of(t).load() & OS_THREAD_FINISHED)) {
        // A limit of 0 tests the state once and returns -2 if the thread still runs.
        if (timeout_ms >= 0 && os_clock_ms() - start >= static_cast<uint64_t>(timeout_ms))
            return -2;
        os_sleep_ms(1);
    }
    void *value = nullptr;
    int ret = pthread_join(t->thread, &value);
    if (ret != 0) {
        LOG2(LOG2_WARN, "pal", "pthread_join ret=%d failed", ret);
        pthread_detach(t->thread);
        state_of(t).fetch_or(OS_THREAD_DETACHED);
        return -1;
    }
    // Joined: the thread is gone and will not touch the handle again.
    state_of(t).fetch_or(OS_THREAD_DETACHED | OS_THREAD_RELEASED);
    // A function that returned -1 cannot be told from a cancelled thread.
    if (result != nullptr)
        *result = value == PTHREAD_CANCELED ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(value));
    return 0;
}

int os_thread_join(os_thread *t, int timeout_ms, int *result)
{
    int ret = os_thread_wait(t, timeout_ms, result);
    // After a time-out the system id is still valid and can be cancelled; after a failed join it
    // is spent. Nothing waits for the cancellation to take effect, so arg must outlive the thread.
    if (ret < 0 && !(state_of(t).load() & OS_THREAD_DETACHED))
        os_thread_cancel(t);
    os_thread_exit(t);
    return ret;
}

int os_thread_exit(os_thread *t)
{
    // Detaching comes before RELEASED, because a finishing thread may free the handle once that
    // bit is set.
    if (!(state_of(t).load() & OS_THREAD_DETACHED)) {
        pthread_detach(t->thread);
        state_of(t).fetch_or(OS_THREAD_DETACHED);
    }
    uint32_t old = state_of(t).fetch_or(OS_THREAD_RELEASED);
    if (!(old & OS_THREAD_FINISHED))
        return -1;
    os_free(t);
    return 0;
}

// Only a request: by default the thread ends at its next cancellation point. The handle must not
// have been joined or detached.
int os_thread_cancel(os_thread *t) { return pthread_cancel(t->thread) == 0 ? 0 : -1; }

void os_thread_exit_self(int value) { pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(value))); }
