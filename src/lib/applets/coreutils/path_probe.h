// Existence probes of cp and mv: whether a path exists and is a directory,
// in one result. No state.
#pragma once

#include <sys/stat.h>

using stat_fn = int (*)(const char *path, struct stat *st);

// 3 a directory, 1 anything else, 0 missing (silently); -1 after the report
// "can't stat '%s'" with the error text. Bit 1 (value 2) is "a directory".
int path_probe_with(const char *path, struct stat *st, stat_fn fn);
// With stat.
int path_probe(const char *path, struct stat *st);
