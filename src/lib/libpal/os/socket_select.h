// The select-based wait of one socket (handle = descriptor + 1).
#pragma once

// Events of os_socket_wait.
constexpr int OS_SOCKET_WAIT_READ = 1;
constexpr int OS_SOCKET_WAIT_WRITE = 2;

// Waits up to ms milliseconds (0 polls once, negative waits without limit).
// Gives the ready events (bit 1 readable, bit 2 writable), 0 when the time
// ran out or a signal came, -1 on error (a refused connection sets errno to
// ECONNREFUSED; a descriptor of 1024 or more does not fit select).
int os_socket_wait(int sock, int events, int ms);
int os_socket_wait_impl(int sock, int events, int ms);
