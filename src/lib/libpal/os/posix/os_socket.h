// The socket layer's plain transfers on non-blocking sockets. A handle is
// the descriptor plus one; 0 is no socket. No state is kept.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Bytes received; 0 when n is 0, when nothing is ready (errno EAGAIN) and
// when the peer has closed (errno unchanged); -1 on error.
ssize_t os_socket_recv(int sock, void *buf, size_t n);
// Bytes sent; 0 when n is 0 or the send would block; -1 on error.
ssize_t os_socket_send(int sock, const void *data, size_t n);
