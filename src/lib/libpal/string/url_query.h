// Options in the query of a URL ("?a=1&b=2"): reading one value, changing a
// URL text's query in place under one of the STR_KV_* modes, and turning a
// query into a string map.
//
// Values are stored percent-escaped as query arguments unless written raw;
// keys are never escaped. A URL that is changed lives in a caller's buffer
// of URL_BUF_SIZE bytes; a change that fails leaves it as it was. Only the
// setters report errors (one err line, the URL's password masked); the
// readers fall back to their defaults. No state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/string/str_kv.h"
#include "libpal/string/str_map.h"
#include "libpal/string/url.h"

// mode is one of STR_KV_SET_ALWAYS, STR_KV_SET_NOT_EXIST, STR_KV_SET_EXIST,
// STR_KV_DEL_EXIST. 0, or -1 with a message and url unchanged.
int url_set_query(char *url, const char *key, const char *val, int escape, int mode);
int url_set_query_esc(char *url, const char *key, const char *val, int mode);
// Escaped, mode STR_KV_SET_ALWAYS.
int url_set_query_str(char *url, const char *key, const char *val);
// Raw (the value must not hold '&'), mode STR_KV_SET_ALWAYS.
int url_set_query_raw(char *url, const char *key, const char *val);
int url_set_query_int(char *url, const char *key, int val, int mode);
int url_set_query_i64(char *url, const char *key, int64_t val, int mode);
// The Base64 of text with its NUL (standard or URL-safe alphabet) set with
// url_set_query_str; -1 when the encoding does not fit URL_BUF_SIZE.
int url_set_query_b64(char *url, const char *key, const char *text);
int url_set_query_b64url(char *url, const char *key, const char *text);
// kv is "key=value", split at the first '=' (the value may hold '='); -1
// when there is no '=' or a side is longer than URL_BUF_SIZE - 1.
int url_set_query_kv(char *url, const char *kv);
int url_set_query_kv_raw(char *url, const char *kv);
int url_del_query(char *url, const char *key);
// Appends "&text", or "?text" when url has no '?' (strict); 0, or -1 when it
// does not fit.
int url_add_query_text(char *url, const char *text);
// Inserts a path piece before the query, with a '/' before it when it
// begins with neither '/' nor '\'; without a query it is appended as it is.
// 0, or -1 when it does not fit (url unchanged).
int url_add_path(char *url, const char *path);

// The query is what follows the first '?', or the whole text without one.
// The unescaped value of key into buf, else the default (none: empty).
// Returns buf.
char *url_get_query_val(const char *url, const char *key, const char *def, char *buf, size_t size);
// The same (at most 4095 characters) as a new text; none when memory is short.
char *url_get_query_dup(const char *url, const char *key, const char *def);
// An absent key and an empty value give the default.
int url_get_query_int(const char *url, const char *key, int def);
int64_t url_get_query_i64(const char *url, const char *key, int64_t def);
// A size with a unit suffix ("256k").
uint64_t url_get_query_size(const char *url, const char *key, uint64_t def);
// 1 when key is present (after '?', or in the whole text without '?').
int url_has_query(const char *url, const char *key);
// 1 when url has a '?' and key is present after it.
int url_has_query2(const char *url, const char *key);
// The query as a new map of copied keys and unescaped values (free with
// str_map_free); an item without '=' ends it early (logged). None without a
// query or when memory is short.
str_map *url_get_query_map(const char *url);
