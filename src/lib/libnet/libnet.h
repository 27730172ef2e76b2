// Network channels: one byte-stream record over whatever carries the bytes,
// read, written, read by lines and closed through the same operations, which
// dispatch on the channel's type:
//   0, 1  a TCP socket (handle: the socket layer's descriptor + 1), with the
//         channel's time limit; a TLS context makes the TLS procedures carry
//         the bytes instead
//   2     the process's standard input and output (C library; every write
//         is flushed)
//   3, 4  the server / client end of a named-pipe pair (os_name_pipe_srv,
//         os_name_pipe_cli)
//   5     a serial port (handle: the port's descriptor itself)
//   6     a growable memory buffer (net_mem_buf)
// Any other type fails every operation with -1.
//
// The record belongs to its caller and is used by one thread at a time;
// another thread may set the cancel word or the abort hook's flag while a
// socket transfer waits (with an atomic store, __atomic_store_n; the
// channel reads them atomically between its waits). net_open2 fills the record: a TCP channel it opens
// reads ahead for its line readers, so read it only through the channel, and
// release it with net_close. A serial port is closed by its owner.
#pragma once

#include <cstdint>

#include "libpal/comm/verrmsg.h"
#include "libpal/memory/mem_str.h"

struct net_channel;

constexpr int NET_TCP_TYPE = 0;
constexpr int NET_TCP2_TYPE = 1;  // the same as 0
constexpr int NET_STDIO_TYPE = 2;
constexpr int NET_PIPE_SRV_TYPE = 3;
constexpr int NET_PIPE_CLI_TYPE = 4;
constexpr int NET_SERIAL_TYPE = 5;
constexpr int NET_MEM_TYPE = 6;

// Consulted between the waits of a socket read and of a connect: a non-zero
// flag, or fn returning non-zero for (arg, the timeout), stops it. The
// caller owns it; the channel holds a pointer.
struct net_abort_hook {
    int flag;
    int (*fn)(void *arg, int timeout_ms);
    void *arg;
};

// The handle of a memory channel.
struct net_mem_buf {
    byte_buf buf;      // kept NUL-terminated
    uint32_t roff;     // read offset
    uint32_t written;  // bytes written since the last read
};

// Bytes a channel opened by URL has received but its readers not yet taken.
struct net_rbuf;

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
    net_rbuf *rbuf;  // read-ahead of the line readers, made by net_open2
};

// Bytes read (0: nothing came in time, end of data or end of input), or -1.
int net_read(net_channel *nc, void *buf, int n);
// n = 0 gives 0 at once; else the bytes written, or -1.
int net_write(net_channel *nc, const void *data, int n);
// Clears the disconnected flag and the cancel word, then closes by type: a
// socket is shut down and closed, a memory buffer freed (handle 0 for
// both); types 2 to 4 keep their streams and pipes open (0), a serial port
// stays open (-1). -1 for an unknown type.
int net_close(net_channel *nc);
void net_clear_flags(net_channel *nc);
// One byte: the byte with *got 1; 0 with *got 0 when nothing was read; -1
// on error.
int net_getc(net_channel *nc, int *got);
// One NUL byte, the mark that ends a command's output.
int net_write_nul(net_channel *nc);
// Up to n bytes: the first under the channel's timeout, the rest in one
// read under timeout_ms. 0 when the first did not come; else 1 plus the
// second read's count, or its error.
int net_read_n(net_channel *nc, void *buf, int n, int timeout_ms);
// One line ending at a line feed or NUL (neither stored), every carriage
// return removed: its length, but 1 when the line is empty; 0 when nothing
// was read; -1 on error or when the line needs size bytes or more (the rest
// of it is read and dropped). A pipe server channel is connected first; a
// connect result of 0 or less is returned as it is.
int net_gets(net_channel *nc, char *buf, int size);
// The same with NUL as the only end of a line.
int net_gets0(net_channel *nc, char *buf, int size);
// Formats into 8192 bytes (a longer text is cut) and writes the text.
int net_printf(net_channel *nc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Opens a TCP client channel ("tcp", "http" or "kxp" with a port; the query
// keys connect_timeout and read_timeout in seconds, proxy (a name in the
// proxy file) and proxy_url) or, for "net://mem", a memory channel. 0, or a
// negative error with e filled.
int net_open2(net_channel *nc, const char *url, errp *e);
// net_open2 with connect_timeout set from the milliseconds given.
int net_open(net_channel *nc, const char *url, int connect_timeout_ms);

// The procedures of TLS channels without their own; nothing sets them here.
void net_ssl_set_procs(net_ssl_proc read_proc, net_ssl_proc write_proc);
void net_channel_set_ssl_procs(net_channel *nc, net_ssl_proc read_proc, net_ssl_proc write_proc);

// 0.
int libnet_init(void);
// Stops the socket event environment when one runs; 0.
int libnet_exit(void);
