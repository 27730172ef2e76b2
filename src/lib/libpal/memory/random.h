// Pseudo-random fills of caller buffers: whole 32-bit words from a generator,
// the tail from the first bytes of one more word as stored in memory. The fast
// fill is not for secrets. The seeded fill reseeds the C library generator,
// which is process-wide.
#pragma once

#include <sys/types.h>

#include <cstddef>

// seeded 0: the fast xorshift generator; 1: the C library generator.
// n, 0 for n 0, or -1 without a buffer (a soft check failure).
ssize_t memory_random_imp(int seeded, void *buf, size_t n);
ssize_t mem_random(void *buf, size_t n);
// Seeds the C library generator with the monotonic clock in ms first.
ssize_t mem_random_seeded(void *buf, size_t n);
