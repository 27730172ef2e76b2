/*
 * Fills buffers with pseudo-random bytes, one 32-bit word at a time, from either of two generators
 * picked by a flag.
 */
#include "libpal/memory/random.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libpal/env/os_clock.h"
#include "libpal/env/pl_check.h"
#include "libpal/hash/rand.h"

ssize_t memory_random_imp(int seeded, void *buf, size_t n)
{
    PL_CHECK("pal", buf != nullptr, "buf", -1);
    uint32_t (*next)(void) = seeded ? rand_seeded_u32 : rand_xs_next;
    auto *p = (uint8_t *)buf;
    size_t words = n / 4;
    for (size_t i = 0; i < words; i++) {
        uint32_t w = next();
        memcpy(p + i * 4, &w, 4);
    }
    // For n 10, two words fill 8 bytes and a third supplies the last 2.
    if (n % 4) {
        uint32_t w = next();
        memcpy(p + words * 4, &w, n % 4);
    }
    return (ssize_t)n;
}

ssize_t mem_random(void *buf, size_t n) { return memory_random_imp(0, buf, n); }

ssize_t mem_random_seeded(void *buf, size_t n)
{
    srand((unsigned)os_clock_ms());
    return memory_random_imp(1, buf, n);
}
