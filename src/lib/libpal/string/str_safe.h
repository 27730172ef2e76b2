// Bounded text functions and allocations that must not fail.
//
// Each bounded operation has a strict form (a text that does not fit is an
// error: one err line with the needed and the given size, an empty result,
// ERANGE) and a truncating form ending in 2 (the text is cut, no error).
// Sizes count the terminating NUL. Copy and concatenation return 0 or a
// positive C error number (EINVAL 22, ERANGE 34), also stored in errno;
// the formatted forms return a length.
//
// The safe_ allocations never return a failure: they log a crit line, which
// ends the process with status 1. Their results are freed with os_free.
#pragma once

#include <cstdarg>
#include <cstddef>

int str_safecopy_imp(char *dst, size_t size, const char *src, int strict);
int str_safecat_imp(char *dst, size_t size, const char *src, int strict);
int str_vsprintf_s_imp(char *buf, size_t size, const char *fmt, va_list ap, int strict);
int strcat_vprintf(char *buf, size_t size, const char *fmt, va_list ap, int strict);

int str_safecopy(char *dst, size_t size, const char *src);
int str_safecopy2(char *dst, size_t size, const char *src);
// Truncating copy; the length now in dst, or size when the copy failed.
size_t str_safecopy_len(char *dst, const char *src, size_t size);
int str_safecat(char *dst, size_t size, const char *src);
int str_safecat2(char *dst, size_t size, const char *src);
int str_catchr(char *dst, size_t size, int c);

// Strict: the length; on overflow the buffer is empty and the result is the
// needed length (at least size). Truncating: the length written.
int str_vsprintf_s(char *buf, size_t size, const char *fmt, va_list ap);
int str_vsprintf_s2(char *buf, size_t size, const char *fmt, va_list ap);
int str_sprintf_s(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int str_sprintf_s2(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Append formatted: the new length, or -1 (the old text stays).
int strcat_printf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int strcat_printf2(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// The first blen-1 characters of text, line breaks dropped; returns buf.
char *str_get_head(const char *text, char *buf, size_t blen);

void *safe_malloc(size_t size);  // zero-filled
void *safe_calloc(size_t count, size_t size);
void *safe_realloc(void *block, size_t size);
char *safe_strdup(const char *text);
int safe_vasprintf(char **out, const char *fmt, va_list ap);
int safe_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
