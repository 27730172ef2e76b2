// Path texts: one form for paths written with '/' or '\', doubled
// separators, "file://" or a drive letter; their name, directory and
// extension; joining; and "."/".." resolved as text, without touching the
// file system.
//
// A separator is '/' or '\' throughout. Paths are at most PL_MAX_PATH bytes,
// NUL included: operations that work on a copy use a buffer of that size and
// the strict copy, so a longer path becomes empty there (with the copy's err
// line). Every operation works on the caller's memory or its own stack,
// except path_dir_cstr (one static buffer, not re-entrant). No locks.
#pragma once

#include <cstddef>
#include <cwchar>

constexpr size_t PL_MAX_PATH = 4096;

// Forms. Each returns its path (or buffer).

// '\' to '/', a leading "file://" removed, runs of '/' to one.
char *path_to_unix(char *path);
// Strict copy into buf, then path_to_unix.
char *path_to_unix_buf(const char *path, char *buf, size_t size);
// path holds PL_MAX_PATH bytes. '\' to '/', runs of '/' to one, trailing '/'
// removed (except for "/"); then "/c:..." becomes "/c_..." and "c:..."
// becomes "/c_...".
char *path_to_posix(char *path);
char *path_to_posix_buf(const char *path, char *buf, size_t size);
// path holds PL_MAX_PATH bytes: "c:/x" becomes "/c_/x".
char *path_drive_prefix(char *path);
// The other separator becomes sep ('/' or '\'), then runs of sep become one.
char *path_squeeze_sep(char *path, int sep);
char *path_squeeze_slash(char *path);
// '/' to '\' and runs of '\' to one, on a wide text.
wchar_t *path_wide_to_backslash(wchar_t *path);
// Double quotes around a path holding a blank, tab or ';'. In place (path
// holds PL_MAX_PATH bytes), or into out.
char *path_quote_dq(char *path);
char *path_quote_dq_buf(const char *path, char *out, size_t size);

// Parts of a path.

// The text after the last separator, or the whole path.
const char *path_name(const char *path);
inline char *path_name(char *path) { return const_cast<char *>(path_name(static_cast<const char *>(path))); }
// Cut at the last separator, the separator too; unchanged without one.
char *path_strip_name(char *path);
// Up to and including the last separator; empty without one.
char *path_dir(char *path);
// path_dir of a copy, in one static buffer.
const char *path_dir_cstr(const char *path);
// In the last component, cut at its last '.'.
char *path_strip_ext(char *path);
// One trailing '/' removed unless the path is one character long.
char *path_del_sep_tail(char *path);
int path_sep_count(const char *path);
int path_has_sep_tail(const char *path);
int path_has_sep_head(const char *path);
int path_has_no_sep(const char *path);
// 1 for a leading separator, a drive letter and ':', "://" or ":\\"
// anywhere; no path is a soft check giving 0.
int path_is_absolute(const char *path);
// 1 for "\", "\\", "\\\", "\\.\" and "\\?\" (with '/' taken as '\').
int path_is_root(const char *path);
// 1 when equal after path_to_unix of copies.
int path_equal(const char *a, const char *b);
// 1 when the path_dir parts are equal after path_to_unix.
int path_dir_equal(const char *a, const char *b);

// Joining and resolving.

// opath = path, one '/' unless path ends with a separator, then file without
// one leading separator; strict, so opath is empty when it does not fit.
// No opath, path or file ends the process. Returns opath.
char *path_build2(char *opath, size_t size, const char *path, const char *file);
// path_build2 with PL_MAX_PATH.
char *path_build(char *opath, const char *path, const char *file);
// The same join in place; path holds PL_MAX_PATH bytes.
char *path_cat(char *path, const char *name);
// An empty path becomes "/"; one not ending with a separator gets '/' when
// it fits PL_MAX_PATH (else logged and unchanged).
char *path_add_sep_not_exist_tail(char *path);
// opath (PL_MAX_PATH bytes) = path joined with the C-escaped name unescaped;
// the name's bytes may hold any value. Empty (and logged) when too long.
char *path_build_unescape_name(char *opath, const char *path, const char *escape_name);
// Textual resolution of "." and ".." of path, taken relative to base (or to
// the working directory when base is none) unless absolute, into out
// (PL_MAX_PATH bytes). Returns out.
char *path_normalize(const char *path, const char *base, char *out);
// realpath into out (PL_MAX_PATH bytes); its result.
char *path_real(const char *path, char *out);
// out (PL_MAX_PATH bytes) = the text of a new GUID; path is not used.
char *path_guid_name(const char *path, char *out);
