// Configuration layer: reads and writes configuration files without knowing
// their format. A file is opened by the first registered driver whose name
// pattern matches it; a text is parsed by the driver of a type id. Every
// further call goes to the driver's operations table. The built-in ini
// driver is registered on the first open.
//
// Ownership: handles are the caller's (conf_free); texts from the get calls
// are owned by the handle; string vectors (str_vector_free) and maps
// (str_map_free) are the caller's. No locks: a handle belongs to one thread
// at a time, and the registry is filled on the first open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/string/str_map.h"
#include "libpal/string/str_vector.h"

struct conf_ops {
    int type_id;
    int (*match)(const char *path);  // 0 when the driver handles the name
    void *(*load)(const char *path, int create);
    void *(*load_str)(const char *text, int type);
    void (*free)(void *h);
    const char *(*get_str)(void *h, const char *sec, const char *key, const char *def);
    int (*set_str)(void *h, const char *sec, const char *key, const char *val);
    str_vector *(*sections)(void *h);
    str_vector *(*keys)(void *h, const char *sec);
    int (*del_section)(void *h, const char *sec);
    int (*del_key)(void *h, const char *sec, const char *key);
    int (*rename_section)(void *h, const char *old_name, const char *new_name);
    int (*rename_key)(void *h, const char *sec, const char *old_name, const char *new_name);
    int (*dump)(void *h);
    int (*save)(void *h);
};

struct conf_handle {
    void *drv_handle;
    const conf_ops *ops;
};

constexpr int CONF_MAX_DRIVERS = 4;

// Puts a driver into the first free slot; 0, or -1 when all are taken.
int conf_register(const conf_ops *ops);

conf_handle *conf_open(const char *path, int create);
conf_handle *conf_load(const char *path);
conf_handle *conf_create_load(const char *path);
conf_handle *conf_load_str(const char *text, int type);
int conf_free(conf_handle *h);

const char *conf_get_str(conf_handle *h, const char *sec, const char *key, const char *def);
int conf_set_str(conf_handle *h, const char *sec, const char *key, const char *val);
str_vector *conf_get_sections(conf_handle *h);
str_vector *conf_get_keys(conf_handle *h, const char *sec);
int conf_del_section(conf_handle *h, const char *sec);
int conf_del_key(conf_handle *h, const char *sec, const char *key);
int conf_rename_section(conf_handle *h, const char *old_name, const char *new_name);
int conf_rename_key(conf_handle *h, const char *sec, const char *old_name, const char *new_name);
int conf_dump(conf_handle *h);
int conf_save(conf_handle *h);

int conf_get_int(conf_handle *h, const char *sec, const char *key, int def);
int conf_set_int(conf_handle *h, const char *sec, const char *key, int v);
// path: "section" TAB "key", or "section:key" when it holds no TAB.
const char *conf_path_get_str(conf_handle *h, const char *path, const char *def);
int conf_path_get_int(conf_handle *h, const char *path, int def);
uint32_t conf_path_get_size(conf_handle *h, const char *path, uint32_t def);
int conf_path_set_str(conf_handle *h, const char *path, const char *val);
int conf_path_set_int(conf_handle *h, const char *path, int v);
int conf_has_section(conf_handle *h, const char *sec);
int conf_has_key(conf_handle *h, const char *sec, const char *key);
// patterns: '|'-separated globs, case-sensitive.
str_vector *conf_get_sections_match(conf_handle *h, const char *patterns);

// Lists: the values of keys named by digits only ("0", "1", ...).
str_vector *conf_get_list(conf_handle *h, const char *sec);
str_map *conf_get_map(conf_handle *h, const char *sec);
int conf_list_add(conf_handle *h, const char *sec, const char *val);
int conf_list_del(conf_handle *h, const char *sec, const char *val);
int conf_list_clear(conf_handle *h, const char *sec);

// One-shot reads of a file; the buffer is returned.
char *conf_file_get_str(const char *file, const char *path, const char *def, char *buf, size_t size);
int conf_file_get_int(const char *file, const char *path, int def);
// Copies into target every value of a key it shares with source, then saves
// target if anything was copied; 0 or -1.
int conf_file_update(const char *target, const char *source);
