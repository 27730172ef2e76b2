// Command-line numbers: a value inside the caller's inclusive range, or the
// end of the applet with "invalid number '%s'" or "number %s is not in
// %llu..%llu range" (%lld for the signed forms). An optional suffix table
// scales the number ("10k"). On success errno is as it was before the call.
//
// Four cores (unsigned and signed, 64 and 32 bits); every other form fixes
// some of their arguments: base 10 where no base is taken, the whole range
// of the type where no range is taken, no suffixes where none are taken.
#pragma once

#include <cstdint>

// A suffix and its multiplier; a table ends with a multiplier of 0. An empty
// suffix scales a number that has none.
struct ap_suffix_mult {
    char suffix[4];
    uint32_t mult;
};

uint64_t xnum_base_ullong_range_sfx(const char *text, int base, uint64_t lower, uint64_t upper,
                                    const ap_suffix_mult *sfx);
int64_t xnum_base_llong_range_sfx(const char *text, int base, int64_t lower, int64_t upper,
                                  const ap_suffix_mult *sfx);
uint32_t xnum_base_uint_range_sfx(const char *text, int base, uint32_t lower, uint32_t upper,
                                  const ap_suffix_mult *sfx);
int32_t xnum_base_int_range_sfx(const char *text, int base, int32_t lower, int32_t upper, const ap_suffix_mult *sfx);

uint64_t xnum_base_ullong_range(const char *text, int base, uint64_t lower, uint64_t upper);
uint64_t xnum_base_ullong_sfx(const char *text, int base, const ap_suffix_mult *sfx);
uint64_t xnum_base_ullong(const char *text, int base);
uint64_t xnum_ullong_range_sfx(const char *text, uint64_t lower, uint64_t upper, const ap_suffix_mult *sfx);
uint64_t xnum_ullong_range(const char *text, uint64_t lower, uint64_t upper);
uint64_t xnum_ullong_sfx(const char *text, const ap_suffix_mult *sfx);
uint64_t xnum_ullong(const char *text);

int64_t xnum_base_llong_range(const char *text, int base, int64_t lower, int64_t upper);
int64_t xnum_base_llong(const char *text, int base);
int64_t xnum_llong_range_sfx(const char *text, int64_t lower, int64_t upper, const ap_suffix_mult *sfx);
int64_t xnum_llong_range(const char *text, int64_t lower, int64_t upper);
int64_t xnum_llong_sfx(const char *text, const ap_suffix_mult *sfx);
int64_t xnum_llong(const char *text);

uint32_t xnum_base_uint_range(const char *text, int base, uint32_t lower, uint32_t upper);
uint32_t xnum_base_uint_sfx(const char *text, int base, const ap_suffix_mult *sfx);
uint32_t xnum_base_uint(const char *text, int base);
uint32_t xnum_uint_range_sfx(const char *text, uint32_t lower, uint32_t upper, const ap_suffix_mult *sfx);
uint32_t xnum_uint_range(const char *text, uint32_t lower, uint32_t upper);
uint32_t xnum_uint_sfx(const char *text, const ap_suffix_mult *sfx);
uint32_t xnum_uint(const char *text);

int32_t xnum_base_int_range(const char *text, int base, int32_t lower, int32_t upper);
int32_t xnum_base_int(const char *text, int base);
int32_t xnum_int_range_sfx(const char *text, int32_t lower, int32_t upper, const ap_suffix_mult *sfx);
int32_t xnum_int_range(const char *text, int32_t lower, int32_t upper);
int32_t xnum_int_sfx(const char *text, const ap_suffix_mult *sfx);
int32_t xnum_int(const char *text);

// 0..2147483647.
uint32_t xnum_int_positive(const char *text);
uint16_t xnum_u16(const char *text);
