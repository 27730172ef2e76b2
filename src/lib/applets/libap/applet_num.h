// Numbers of the applets as text and back: the lenient text-to-number
// conversions (they only set errno; callers decide), sizes for people and
// compact fixed-width numbers, and the ring of recent texts.
//
// Ring: ring_keep_text stores a pool text in the next of four slots and
// frees what the slot held, so a text from size_to_human (or from the
// printable-text routines) stays valid until four more have been stored.
// The ring is forgotten when the applet pool is destroyed. One thread.
#pragma once

#include <cstdint>

// The value with errno 0; EINVAL when a character other than a letter or
// digit follows the number (the value stands); all ones with ERANGE for a
// text that does not begin with a letter or digit (after a '-' for the
// signed forms), is followed by one, or does not fit. end, when given,
// receives the position after the number.
uint32_t text_to_uint(const char *text, char **end, int base);
int32_t text_to_int(const char *text, char **end, int base);
uint64_t text_to_ullong(const char *text, char **end, int base);
int64_t text_to_llong(const char *text, char **end, int base);

// block_size > 1 multiplies the value; display_unit > 0 divides it, rounded;
// otherwise the largest binary unit with tenths ("1.5K"), without tenths
// (rounded) when block_size is 0. A ring text.
const char *size_to_human(uint64_t value, uint64_t block_size, uint64_t display_unit);
// Exactly five (four) characters, no NUL: the value right-aligned, or scaled
// by 1024 with the letter scale[i] (scale holds at least the letters used).
char *ulltoa_compact5(uint64_t value, char *buf, const char *scale);
char *ulltoa_compact4(uint64_t value, char *buf, const char *scale);

// Stores a pool text in the ring; returns it.
char *ring_keep_text(char *text);
