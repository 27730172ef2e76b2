// The library's random numbers: 32 bits from the C library's generator, a
// fast xorshift generator, a lagged-Fibonacci generator (the additive one of
// random() with 31 words), and random texts drawn from the xorshift one.
//
// The generator states are process-wide and take no lock; the C library's
// generator is shared with the rest of the process. None of this is for
// secrets.
#pragma once

#include <cstddef>
#include <cstdint>

// (rand() << 16) | (rand() & 0xFFFF), the first draw first.
uint32_t rand_u32(void);
uint32_t rand_seeded_u32(void);
// A value in [low, high) from one draw: low + v mod (high - low); low itself
// when high is not above low.
uint32_t rand_range(uint32_t low, uint32_t high);

// The state becomes the low 32 bits of seed - 1; a state of 0 stays 0.
void rand_xs_seed(uint64_t seed);
uint32_t rand_xs_next(void);
uint32_t rand_fast_u32(void);

void rand_lf_seed(uint64_t seed);
// 31 bits; 0 until the generator is seeded.
uint32_t rand_lf_next(void);

// size - 1 characters of [0-9a-zA-Z] and a NUL; 0, or 1 without writing
// anything when size is below 2.
int rand_str(char *buf, size_t size);
// The same over [0-9a-f].
int rand_hex_str(char *buf, size_t size);

// Class flags of rand_str_classes.
constexpr int RAND_CLASS_DIGIT = 1;
constexpr int RAND_CLASS_LOWER = 2;
constexpr int RAND_CLASS_UPPER = 4;
constexpr int RAND_CLASS_EXTRA = 8;  // one of the extra characters

// size - 1 characters and a NUL from the extra characters (optional; they
// add RAND_CLASS_EXTRA), digits, lower- and upper-case letters, drawn until
// the classes found are exactly those requested (flags, plus
// RAND_CLASS_EXTRA when extra is given). An extra character counts only as
// extra, even when it is a digit or a letter. 0; 1 without writing anything
// when size is below 2; -1 when the request cannot be met (no class, more
// classes than characters, or the xorshift state is 0).
int rand_str_classes(char *buf, size_t size, const char *extra, int flags);
