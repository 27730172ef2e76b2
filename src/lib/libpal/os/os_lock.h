// Record locks on a descriptor (fcntl locks, counted from the start of the
// file). A lock belongs to the process, not to the descriptor's owner; the
// calls are repeated when a signal interrupts them.
#pragma once

#include <cstdint>

// type: the low 4 bits are 1 for a shared lock, anything else exclusive;
// 0x10 added fails at once when the region is held elsewhere instead of
// waiting. 0, or -1 with errno set (EAGAIN or EACCES for a non-waiting lock
// held elsewhere).
int os_file_lock(int fd, int type, uint64_t start, uint64_t length);
// Releases the region; type is not used. 0 or -1.
int os_file_unlock(int fd, int type, uint64_t start, uint64_t length);
