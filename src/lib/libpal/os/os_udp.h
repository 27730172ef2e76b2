// Connected UDP senders: a datagram socket connected to one host and port,
// for senders that only send. The handle (descriptor + 1) belongs to the
// caller until os_udp_close. No state, no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Resolves host and port and connects a blocking datagram socket to the
// first answer; the handle, or 0 (logged at dbg when the name does not
// resolve).
int os_udp_open(const char *host, int port);
// send's result.
ssize_t os_udp_send(int udp, const void *data, size_t n);
void os_udp_close(int udp);
