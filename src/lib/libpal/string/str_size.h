// Numbers as text for people: durations in days/hours/minutes, size texts
// with a unit suffix read into bytes ("256k" is 262144), byte counts with a
// binary unit, speeds and counts with their units.
//
// Numbers are read and written in the C locale whatever LC_NUMERIC says. The
// writers take a caller's buffer and return it; a text that does not fit
// leaves it empty (the strict formatter logs it). str_size_cstr returns one
// static buffer shared by all callers, overwritten by each call and not safe
// across threads. Nothing else keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

// A size suffix and its multiplier; a table ends with a row whose suffix is
// none.
struct str_size_unit {
    const char *suffix;
    uint64_t mult;
};

// c w b kB kD k KB KD K MB MD M GB GD G TB T PB P, searched in that order
// ignoring case.
extern const str_size_unit g_str_size_units[];

// "1 day 2 hours 3 minutes", or "%0.3f second(s)" below one minute.
char *str_duration_str(double secs, char *buf, size_t size);
// "D_HH:MM:SS.mmm", "HH:MM:SS.mmm" or "MM:SS.mmm".
char *str_clock_str(double secs, char *buf, size_t size);
// "Y years M months D days H hours " (the leading units only when non-zero).
char *str_hours_str(uint64_t hours, char *buf, size_t size);

// A decimal number and at most two suffix letters, each suffix's multiplier
// applied in turn ("1kk" is 1048576). 0 for any text it cannot read: none, a
// leading sign or blank, more than 256 characters, three letters or more at
// the end, an unknown suffix, a result that is not below 2^64.
uint64_t str_size_parse(const char *text, const str_size_unit *table);
uint64_t str_size_atoll(const char *text);

// With div: the rounded quotient. With div 0: the value in the largest binary
// unit up to Y with one decimal ("1.5K"), or plain below 1024.
char *str_size_str(uint64_t value, uint64_t div, char *buf, size_t size);
const char *str_size_cstr(uint64_t value, uint64_t div);

// "%0.3fGB/S", "%0.2fMB/S", "%0.1fKB/S" or "%0.0fB/S".
char *str_speed_text(double bytes_per_sec, char *buf, size_t size);
// "%0.2f Y" (1e8), "%0.2f W" (1e4), "%0.2f Q" (1e3) or "%d B".
char *str_count_text(uint64_t n, char *buf, size_t size);
