// Variable expansion: a new text with each $NAME, ${NAME} (shell style) or
// %NAME% (percent style) replaced by what a lookup supplies, the process
// environment by default.
//
// An undefined variable stays visible: the shell style writes it as
// "${NAME}" (and logs it), the percent style keeps "%NAME%". An unclosed
// "${" is logged and kept. Results are new texts freed with os_free (an
// empty result is an empty text); none only when memory is short. The _buf
// forms copy strictly into the caller's buffer. No state, no locks: the
// lookup decides what it reads.
#pragma once

#include <cstddef>

#include "libpal/string/str_buf.h"

// A new text for name (freed by the caller), or none when it is not defined.
using str_var_lookup_fn = char *(*)(const char *name, void *user);

char *str_expand_vars_imp(const char *text, str_var_lookup_fn lookup, void *user);
char *str_expand_vars(const char *text);
char *str_expand_vars_buf(const char *text, char *buf, size_t size);
// Every variable becomes the glob "?*".
char *str_expand_vars_wild(const char *text);
char *str_expand_vars_wild_buf(const char *text, char *buf, size_t size);

char *str_expand_pct_vars(const char *text, str_var_lookup_fn lookup, void *user);
char *str_expand_pct_vars_env(const char *text);
char *str_expand_pct_vars_buf(const char *text, char *buf, size_t size);

// Appends the value of name to out, or "${name}" (logged with the whole
// text) when it is not defined. 0, or -1 when memory is short.
int str_var_get(const char *whole, str_buf *out, str_var_lookup_fn lookup, const char *name, void *user);
