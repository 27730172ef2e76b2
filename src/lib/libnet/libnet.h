// Network channels: one byte-stream record over whatever carries the bytes,
// read, written, read by lines and closed through the same operations, which
// dispatch on the channel's type. The shell writes all command output through
// one channel and, in its socket and pipe modes, reads its lines through it.
//
// Types built here: 0 and 1 (a TCP socket, the layer's handle = descriptor +
// 1, with the channel's time limit), 2 (the process's standard input and
// output through the C library; every write is flushed) and 3 (the server
// end of a named-pipe pair, handle an os_name_pipe_srv). Any other type
// fails every operation with -1.
//
// The record belongs to its caller (the shell keeps it on its stack) and is
// used by one thread at a time; another thread may set the cancel word or
// the abort hook's flag while a socket transfer waits.
#pragma once

#include <cstdint>

struct net_channel;

constexpr int NET_TCP_TYPE = 0;
constexpr int NET_TCP2_TYPE = 1;  // the same as 0
constexpr int NET_STDIO_TYPE = 2;
constexpr int NET_PIPE_SRV_TYPE = 3;

// Consulted between the waits of a socket read: a non-zero flag, or fn
// returning non-zero for (arg, the channel's timeout), stops it.
struct net_abort_hook {
    int flag;
    int (*fn)(void *arg, int timeout_ms);
    void *arg;
};

typedef int (*net_ssl_proc)(net_channel *nc, void *buf, int n);

struct net_channel {
    int type;
    intptr_t handle;  // the type's handle, 0 = none; unused for type 2
    void *ssl;        // TLS context of a socket channel; none = plain socket
    int timeout;      // ms per read or write; negative never expires
    uint8_t disconnected;  // the socket's peer has closed
    int cancel;            // non-zero stops a waiting socket transfer (-70)
    net_abort_hook *abort_hook;  // the caller's, may be none
    net_ssl_proc ssl_read;       // none: the process-wide procedure
    net_ssl_proc ssl_write;
};

// Bytes read (0: nothing came in time, end of data or end of input), or -1.
int net_read(net_channel *nc, void *buf, int n);
// n = 0 gives 0 at once; else the bytes written, or -1.
int net_write(net_channel *nc, const void *data, int n);
// Clears the disconnected flag and the cancel word, then closes by type: a
// socket is shut down and closed (handle 0); types 2 and 3 keep their
// streams and pipe open. 0, or -1 for another type.
int net_close(net_channel *nc);
void net_clear_flags(net_channel *nc);
// One byte: the byte with *got 1; 0 with *got 0 when nothing was read; -1
// on error.
int net_getc(net_channel *nc, int *got);
// One line ending at a line feed or NUL (neither stored), every carriage
// return removed: its length, but 1 when the first byte ends the line; 0
// when nothing was read; -1 on error or when the line needs size bytes or
// more (the rest of it is read and dropped). A pipe channel is connected
// first; a connect result of 0 or less is returned as it is.
int net_gets(net_channel *nc, char *buf, int size);

// The procedures of TLS channels without their own; nothing sets them yet.
void net_ssl_set_procs(net_ssl_proc read_proc, net_ssl_proc write_proc);

// 0.
int libnet_init(void);
// Stops the library's socket event environment when one runs; 0.
int libnet_exit(void);
