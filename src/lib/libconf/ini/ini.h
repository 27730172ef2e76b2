// Ini files: a dictionary of entries in file order, a line parser that keeps
// comment and blank lines with the entry that follows them, a writer that
// gives the file back with its comments, and the ini driver of the
// configuration layer.
//
// Entries: a section is stored under its name with no value; a key under
// "section" TAB "key" (the empty section name before the first section).
// Names keep their case and compare exactly. The entries stay in file order
// in their slots; a hash index from name to slot makes every lookup, and so
// a load, cost the same whatever the dictionary's size.
//
// Ownership: dictionaries from dict_new / ini_load_* are the caller's, freed
// with ini_free; texts returned by lookups are owned by the dictionary. No
// locks: a dictionary or a handle belongs to one thread at a time; the decode
// hook and the error printer are process-wide and set before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libconf/conf.h"
#include "libpal/basic/dict.h"

struct kxfile;

struct dictionary {
    int n;            // entries
    int size;         // slots
    char **val;       // none for a section entry
    char **key;       // none marks an empty slot
    char **comment;   // the comment and blank lines before the entry, or none
    char *tail;       // comment and blank lines after the last entry, or none
    dict *index;      // entry name (the slot's own key text) -> slot + 1
};

constexpr int DICT_MIN_SIZE = 128;

dictionary *dict_new(int size);
void dictionary_del(dictionary *d);
uint32_t dict_hash(const char *key);
const char *dictionary_get(const dictionary *d, const char *key, const char *def);
const char *dictionary_get_comment(const dictionary *d, const char *key);
// 0, or -1 (no dictionary or key, no memory).
int dict_set_entry(dictionary *d, const char *key, const char *val, const char *comment);
int dictionary_set(dictionary *d, const char *key, const char *val);
void dictionary_set_tail(dictionary *d, const char *text);
// 0, or -1 when the key is missing.
int dictionary_unset(dictionary *d, const char *key);
// 0, or -2 when nothing was removed.
int dictionary_unset_section(dictionary *d, const char *sec);
// 0, -1 when the new name exists, -2 when no entry had the old name.
int dictionary_secrename(dictionary *d, const char *old_name, const char *new_name);
void dictionary_dump(const dictionary *d, kxfile *out);

// Error printer: gets the formatted text; none restores the default
// (standard error).
using ini_error_fn = int (*)(const char *fmt, ...);
void ini_set_error_callback(ini_error_fn fn);
// Decodes a "*.dat" buffer in place; none (the default) refuses such files.
using ini_decode_fn = void (*)(char *buf, size_t len);
void ini_set_decode_hook(ini_decode_fn fn);
ini_decode_fn ini_get_decode_hook(void);

dictionary *ini_load_file(const char *path);
dictionary *ini_load_str(const char *text);
dictionary *ini_parse_all(kxfile *in);
void ini_free(dictionary *d);

int ini_get_nsec(const dictionary *d);
const char *ini_get_secname(const dictionary *d, int n);
int ini_get_sec_nkeys(const dictionary *d, const char *sec);
// keys holds at least ini_get_sec_nkeys entries; none when the section is missing.
const char **ini_get_sec_keys(const dictionary *d, const char *sec, const char **keys);
const char *ini_get_str(const dictionary *d, const char *key, const char *def);
int ini_get_int(const dictionary *d, const char *key, int def);
long ini_get_long(const dictionary *d, const char *key, long def);
double ini_get_double(const dictionary *d, const char *key, double def);
int ini_get_bool(const dictionary *d, const char *key, int def);
int ini_find_entry(const dictionary *d, const char *key);
// Refuses (-1) a CR or LF in key or value, and a value that needs quotes
// but holds both kinds of quote (it could not be written back).
int ini_set(dictionary *d, const char *key, const char *val);
int ini_unset(dictionary *d, const char *key);
int ini_unset_section(dictionary *d, const char *sec);
int ini_rename_section(dictionary *d, const char *old_name, const char *new_name);

void ini_dump(const dictionary *d, kxfile *out);
void ini_dump_section(const dictionary *d, const char *sec, int index, kxfile *out);
void ini_dump_file(const dictionary *d, kxfile *out);

size_t ini_strip(char *s);
char *ini_strlcpy(const char *src, char *dst, size_t size);

// The ini driver: handles of {path copy (none for parsed text), dictionary}.
struct ini_conf {
    char *path;
    dictionary *dict;
};

int ini_conf_match(const char *path);
void *ini_conf_load(const char *path, int create);
void *ini_conf_load_str(const char *text, int type);
void ini_conf_free(void *h);
const char *ini_conf_get_str(void *h, const char *sec, const char *key, const char *def);
int ini_conf_set_str(void *h, const char *sec, const char *key, const char *val);
str_vector *ini_conf_sections(void *h);
str_vector *ini_conf_keys(void *h, const char *sec);
int ini_conf_del_section(void *h, const char *sec);
int ini_conf_del_key(void *h, const char *sec, const char *key);
int ini_conf_rename_section(void *h, const char *old_name, const char *new_name);
int ini_conf_rename_key(void *h, const char *sec, const char *old_name, const char *new_name);
int ini_conf_dump(void *h);
// Writes a temporary file beside the target and renames it over; 0 or -1
// (the old file intact).
int ini_conf_save(void *h);

extern const conf_ops ini_conf_ops;
