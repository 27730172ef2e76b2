// Named threads with an explicit stack size and a handle that can be waited
// for with a time limit, joined, cancelled or released.
//
// A started thread registers its name in the thread-name registry for as long
// as its function runs. The handle is shared by the owner and the thread: the
// owner gives it up with os_thread_join or os_thread_exit, the thread when its
// function returns (or the thread is cancelled or ends itself), and whichever
// side comes second frees it. One atomic read-modify-write on the state word
// decides that side. Only one owner may wait on a handle.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Bits of os_thread::state.
constexpr uint32_t OS_THREAD_RELEASED = 0x1;  // the owner gave the handle up
constexpr uint32_t OS_THREAD_FINISHED = 0x2;  // the function has returned
constexpr uint32_t OS_THREAD_DETACHED = 0x4;  // joined or detached: the system id is spent

struct os_thread {
    pthread_t thread;
    uint32_t state;  // OS_THREAD_* bits, only through atomic operations
};

using os_thread_fn = int (*)(void *arg);

// Default stack size when the argument is 0 and KX_THREAD_STACK_SIZE is unset.
constexpr size_t OS_THREAD_STACK_DEFAULT = 0x40000;

// Starts a thread named name running func(arg). stack_size 0 takes
// KX_THREAD_STACK_SIZE (a size text such as "1M"), else 256 KiB. extra, when
// given, is 8 bytes copied into the start record. A missing name or func ends
// the process; none when memory is short or the thread cannot be created.
os_thread *os_thread_init2(const char *name, os_thread_fn func, void *arg, size_t stack_size, const void *extra);
os_thread *os_thread_init(const char *name, os_thread_fn func, void *arg, size_t stack_size);

// Waits up to timeout_ms (negative: no limit) for the function to return and
// joins it: 0 with its result in *result, -2 on time-out (the thread goes on,
// the handle stays valid), -1 when the join fails (the thread is detached).
// On a handle already joined: 0 with result 0. Never frees the handle.
int os_thread_wait(os_thread *t, int timeout_ms, int *result);
// os_thread_wait; when that is negative the thread is cancelled first. The
// handle is then released with os_thread_exit and must not be used again.
int os_thread_join(os_thread *t, int timeout_ms, int *result);
// Releases the handle (detaching the thread when it was not joined): 0 when it
// was freed here, -1 when the thread still runs and will free it itself.
int os_thread_exit(os_thread *t);
// 0 when the system accepted the cancellation, else -1.
int os_thread_cancel(os_thread *t);
// Ends the calling thread with value as its result.
[[noreturn]] void os_thread_exit_self(int value);
