// Whole-buffer receive and send over the layer's non-blocking sockets
// (handles are descriptor + 1). Both block until the whole buffer moved or
// the connection failed; no locks.
#pragma once

#include <cstddef>

// 1 when exactly n bytes arrived, else 0 (peer closed, error or failed wait).
int os_socket_recv_all(int sock, void *buf, size_t n);
// 1 when all n bytes went out, else 0.
int os_socket_send_all(int sock, const void *data, size_t n);
