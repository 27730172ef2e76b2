// Named-pipe pairs: two FIFOs under "/tmp" that give two local processes a
// duplex byte stream. The server reads NAME_0 and writes NAME_1; a client
// writes NAME_0 and reads NAME_1.
//
// The FIFOs are made with mode 0600. A name that already exists is used only
// when it is a FIFO owned by the effective user; it is opened without
// following links and checked again on the open descriptor. The FIFOs stay
// in "/tmp" after the server is closed, so a client finds them again.
//
// The records are the caller's, from the open to the close. Opening either
// end blocks until the other side opens the matching FIFO. No locks: one
// thread uses a server or client at a time.
#pragma once

#include <cstddef>

struct os_name_pipe_srv {
    char *path_in;   // NAME_0, read by the server
    char *path_out;  // NAME_1, written by the server
    int fd_in;       // descriptor + 1; 0 while not connected
    int fd_out;      // descriptor + 1
};

struct os_name_pipe_cli {
    int fd_out;  // NAME_0, written by the client (descriptor + 1)
    int fd_in;   // NAME_1, read by the client (descriptor + 1)
};

// "/tmp".
const char *os_name_pipe_dir(void);

// Makes sure both FIFOs exist (made or accepted as above); a new record, not
// yet connected, or none with errno set.
os_name_pipe_srv *os_name_pipe_srv_open(const char *name);
// Opens NAME_0 for reading, then NAME_1 for writing, each blocking until a
// client opens its end; 0, or -1 after an err line.
int os_name_pipe_srv_wait_connect(os_name_pipe_srv *srv);
// 1 when connected (connecting first when needed), -1 when the connect
// failed. The timeout is not used: the connect blocks.
int os_name_pipe_srv_connected(os_name_pipe_srv *srv, int timeout_ms);
// A blocking read of NAME_0: the count, 0 at the end (the client has gone),
// -1 on error. The timeout is not used.
int os_name_pipe_srv_read(os_name_pipe_srv *srv, void *buf, size_t n, int timeout_ms);
// Writes all n bytes to NAME_1: n, or -1.
int os_name_pipe_srv_write(os_name_pipe_srv *srv, const void *data, size_t n);
// Does nothing on this platform; -1.
int os_name_pipe_srv_disconnect(os_name_pipe_srv *srv);
// 0: a closed client shows as the end of data on reads.
int os_name_pipe_srv_is_closed(os_name_pipe_srv *srv);
// Closes the open descriptors and frees the record; 0.
int os_name_pipe_srv_close(os_name_pipe_srv *srv);

// Opens NAME_0 for writing, then NAME_1 for reading, each blocking until the
// server opens its end (both must be FIFOs of the effective user); a new
// record, or none after an err line.
os_name_pipe_cli *os_name_pipe_cli_open(const char *name);
// A blocking read of NAME_1: the count, 0 at the end, -1 on error. The
// timeout is not used.
int os_name_pipe_cli_read(os_name_pipe_cli *cli, void *buf, size_t n, int timeout_ms);
// Writes all n bytes to NAME_0: n, or -1.
int os_name_pipe_cli_write(os_name_pipe_cli *cli, const void *data, size_t n);
// Closes both descriptors and frees the record; 0.
int os_name_pipe_cli_close(os_name_pipe_cli *cli);
