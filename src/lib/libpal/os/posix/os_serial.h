// Serial ports: opened raw at one of the table's speeds (38400, 19200, 9600,
// 4800, 2400, 1200, 300) with 8 data bits, no parity and one stop bit, read
// with a time limit and written whole. The descriptor is the caller's until
// os_serial_close. No state, no locks.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The port's descriptor itself, or 0 after an err line (also for a speed
// outside the table).
int os_serial_open(const char *path, int baud);
// Waits up to timeout_ms (negative: no limit) for the first byte, then reads
// until n bytes have come, the port ends or the time since the call has
// reached the limit: the bytes read, 0 when nothing came in time, -1.
int os_serial_read(int fd, void *buf, int n, int timeout_ms);
// Writes all n bytes (EINTR repeats at once, EAGAIN after a second): n, or
// -1.
int os_write_all(int fd, const void *data, int n);
void os_serial_close(int fd);
