// The socket event environment: one background thread, "sock_listen", waits
// on a poller for registered sockets and calls their handlers, and drops
// registrations that stay idle too long. The environment is process-wide:
// absent until sock_env_init, absent again after sock_env_exit.
//
// Registrations are items of the environment's pool and are freed by it;
// their sockets stay the caller's. Handlers run on the event thread and
// must not block it for long. The environment's mutex guards the pool;
// registrations may be added and removed from any thread.
#pragma once

#include <cstdint>

struct os_ipaddr;

constexpr int SOCKET_TYPE_NOTIFY = 1;
constexpr int SOCKET_TYPE_LISTEN = 2;
constexpr int SOCKET_TYPE_EVENT = 3;

// Type 3: a negative result removes the registration.
using sock_event_fn = int (*)(int sock, int events, void *arg);
// Types 1 and 2: a listener gets each accepted socket and its peer, a
// notification its own socket and no peer.
using sock_proc_fn = int (*)(int sock, const os_ipaddr *peer, void *arg);
// The thread entry of a socket accepted without a procedure; arg is the
// new handle, cast.
using sock_work_fn = int (*)(void *sock);

struct sock_event {
    int type;  // SOCKET_TYPE_*
    union {
        sock_event_fn handler;  // type 3
        const char *name;       // type 2: the listener's name
    };
    union {
        void *arg;          // type 3: the handler's argument
        sock_proc_fn proc;  // types 1 and 2; may be none for type 2
    };
    union {
        int sock;                // type 3
        sock_work_fn work_proc;  // type 2
    };
    union {
        uint64_t last;   // type 3: monotonic ms of the registration or event
        void *proc_arg;  // types 1 and 2
    };
    uint8_t fresh;  // 1 until the first event
};

struct sock_env_conf {
    int first_idle_ms;  // limit before the first event, 0: none
    int idle_ms;        // limit after it, 0: none
    void (*hook)(void *arg);  // after every wait, or none
    void *hook_arg;
};

// Starts the environment once (a failure ends the process); 0.
int sock_env_init(void);
int sock_env_set_timeouts(const sock_env_conf *conf);
// Watches sock for the poller flags (1 read, 2 write); the registration, or
// none (the socket is then closed).
sock_event *sock_add_event_proc(int sock, int flags, sock_event_fn handler, void *arg);
// A listening socket: every connection it accepts goes to proc, or, without
// one, to a detached thread "NAME_work" running work_proc. A notification
// calls proc when its socket is readable. Both stay until sock_env_exit;
// none on failure (the socket is then closed).
sock_event *sock_add_listen_proc(int sock, const char *name, sock_proc_fn proc, sock_work_fn work_proc, void *arg);
sock_event *sock_add_notify_proc(int sock, sock_proc_fn proc, void *arg);
// Unregisters and frees ev (type 3 only; the socket stays open); 0.
int sock_del_event_proc(sock_event *ev);
// Stops the thread and frees the environment; 0, also when never started.
int sock_env_exit(void);
