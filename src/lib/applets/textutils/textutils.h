// The text utilities: entry functions of od, cut, split, tr, uniq, cmp,
// sleep and sort, and the parsers of their option texts that the fuzz
// targets drive. Each entry runs inside the shell's process through
// run_applet (argv[0] is the command word, the vector ends with none) and
// returns its exit status; a die ends only the run. Memory comes from the
// applet pool.
#pragma once

#include <cstddef>
#include <cstdint>

int od_main(int argc, char **argv);
int cut_main(int argc, char **argv);
int split_main(int argc, char **argv);
int tr_main(int argc, char **argv);
int uniq_main(int argc, char **argv);
int cmp_main(int argc, char **argv);
int sleep_main(int argc, char **argv);
int sort_main(int argc, char **argv);

// tr: the bytes a set text stands for (escapes, ranges, classes, [=c=]), in
// a pool block of *len bytes.
unsigned char *tr_expand_set(const char *text, size_t *len);

// sort: one -k text parsed into a key record (dies as sort does on a bad
// one).
struct sort_key_spec {
    sort_key_spec *next;
    uint32_t start_field, start_char, end_field, end_char;  // 1-based; 0: not given
    uint32_t flags;                                         // the key's own modifiers; 0: the global ones
};
sort_key_spec *sort_parse_key(const char *text);
