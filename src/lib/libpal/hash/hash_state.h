// The running state of a digest as text: a fixed number of fields, each as
// lower-case hex without leading zeros, separated by ','. The digests lay
// their context out as words followed by single buffer bytes.
//
// No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 with the n fields in out; -1 with out empty (the overflow logged) when
// they do not fit in size.
int hash_state_save(const uint32_t *fields, size_t n, char *out, size_t size);
// Reads exactly n fields: the first words as 32-bit hex, the rest as 8-bit
// hex. 0, or -1 for another field count (fields untouched).
int hash_state_load(const char *text, uint32_t *fields, size_t n, size_t words);
