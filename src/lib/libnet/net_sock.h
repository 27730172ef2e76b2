// Socket transfers of a network channel under its time limit. The socket is
// one of the socket layer's non-blocking sockets; the waits are cut into
// slices (at most 300 ms reading, 500 ms writing) so that the time limit,
// the cancel word and, for reads, the abort hook are looked at between them.
//
// A channel of type 2 handed here reads standard input or writes (and
// flushes) standard output instead.
#pragma once

#include <cstddef>
#include <cstdint>

struct net_abort_hook;
struct net_channel;

// The read-ahead of a channel opened by URL: data[pos, len) is what the
// socket gave and no reader has taken yet, and data[len] is a NUL that ends
// the line readers' scans. Owned by the channel.
constexpr uint32_t NET_RBUF_SIZE = 65536;
struct net_rbuf {
    uint32_t pos;
    uint32_t len;
    char data[NET_RBUF_SIZE + 1];
};

// Whether the time since start (monotonic ms) has reached timeout_ms,
// compared unsigned so that a negative limit never runs out.
bool net_time_is_up(uint64_t start, int timeout_ms);
// A hook that says stop: its flag, or its fn for (arg, timeout_ms).
bool net_abort_requested(const net_abort_hook *hook, int timeout_ms);

// The bytes received: all n, or fewer when the time ran out, the wait failed
// or the peer closed (which sets the disconnected flag); -1 on a receive
// error, when the channel was disconnected before, or when cancelled or
// aborted (library error -70).
int net_sock_read(net_channel *nc, void *buf, int n);
// The same, but returns as soon as some bytes have come.
int net_sock_read_some(net_channel *nc, void *buf, int n);
// The bytes sent: all n, or fewer when the time ran out; -1 on a send or
// wait error, when disconnected before, or when cancelled (-70).
int net_sock_write(net_channel *nc, const void *data, int n);

// Type 2: reads with the C library until n bytes or the end of input (the
// count); writes with it and flushes: n, or -1 (errno set) when the write or
// the flush failed.
int net_stdio_read(net_channel *nc, void *buf, int n);
int net_stdio_write(net_channel *nc, const void *data, int n);
