// Base64 of byte blocks and texts, standard ("+/", pad '=') and URL-safe
// ("-_", pad ','). The encoded text has no line breaks. The decoder takes
// both alphabets, even mixed, and stops at a NUL, ',' or '='.
//
// The _alloc forms return blocks freed with os_free. The _buf forms encode a
// text with its NUL so that decoding gives back a terminated text; on failure
// they log the input's length only (the input can be a secret). No state, no
// locks.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The encoded text and its NUL for n input bytes.
constexpr size_t PL_BASE64_ENCODE_LEN(size_t n) { return (n + 2) / 3 * 4 + 1; }
// Inputs of this many bytes or more are refused.
constexpr size_t PL_BASE64_MAX_IN = 0xffffffffu / 4;

// Length of the text written to out (NUL added), or -1 (soft check) when data
// or out is missing, len >= PL_BASE64_MAX_IN or out_size is below
// PL_BASE64_ENCODE_LEN(len).
ssize_t str_base64_encode_imp(const void *data, size_t len, char *out, size_t out_size, int url);
ssize_t str_base64_encode(const void *data, size_t len, char *out, size_t out_size);
ssize_t str_base64_encode_url(const void *data, size_t len, char *out, size_t out_size);

// Encodes strlen(text) + 1 bytes; returns out, emptied on failure.
char *str_base64_encode_buf_imp(const char *text, char *out, size_t out_size, int url);
char *str_base64_encode_buf(const char *text, char *out, size_t out_size);
char *str_base64_encode_url_buf(const char *text, char *out, size_t out_size);

char *str_base64_encode_alloc(const void *data, size_t len);
char *str_base64_encode_url_alloc(const void *data, size_t len);

// Bytes written (no NUL added), or -1 for no text or out, a character outside
// both alphabets (logged) or data that does not fit out_size. Part of out may
// be written before a failure.
ssize_t str_base64_decode(const char *text, void *out, size_t out_size);
// A block of strlen(text) bytes (at least one) decoded into; the count goes
// to out_len. None when decoding fails. text and out_len must be given.
void *str_base64_decode_alloc(const char *text, size_t *out_len);
// Decodes into the zeroed out; returns out, which is empty on failure and
// also when the data fills it with no NUL among them.
char *str_base64_decode_buf(const char *text, char *out, size_t out_size);
