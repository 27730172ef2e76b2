/*
 * Routes configuration calls to a format driver and builds typed reads, lists, maps and file
 * merging on top of them. Opening picks a driver from the g_drivers table by file name or type id
 * and wraps the driver's own handle together with its operations table, through which later calls
 * go. The typed and path calls end in conf_get_str and conf_set_str, while lists are read whole,
 * changed in memory and written back. The driver table and g_builtin_done are shared by the whole
 * process.
 */
#include "libconf/conf.h"

#include <cstdio>
#include <cstring>

#include "libconf/ini/ini.h"
#include "libpal/env/malloc.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"

namespace {

// Passed as the default to tell a missing key from a stored value; a stored text equal to it
// counts as missing too.
constexpr char k_not_found[] = "NOT_FOUND";
constexpr char k_error_val[] = "ERROR VAL!!!";
constexpr size_t k_section_max = 8192;

// Slot order is search order: a driver registered before the first open stands ahead of the
// built-in one and is asked first.
const conf_ops *g_drivers[CONF_MAX_DRIVERS];
bool g_builtin_done;

void register_builtin()
{
    if (g_builtin_done) return;
    g_builtin_done = true;
    conf_register(&ini_conf_ops);
}

// Takes over drv_handle: on success the new handle owns it, and when the allocation fails it is
// freed here. A null drv_handle means a failed load and gives null.
conf_handle *new_handle(void *drv_handle, const conf_ops *ops)
{
    if (!drv_handle) return nullptr;
    auto *h = static_cast<conf_handle *>(os_zalloc(sizeof(conf_handle)));
    if (!h) {
        ops->free(drv_handle);
        return nullptr;
    }
    h->drv_handle = drv_handle;
    h->ops = ops;
    return h;
}

// Splits "section" TAB "key" (or "section:key" without a TAB); false when
// the path has neither separator.
bool split_path(const char *path, char *sec, const char **key)
{
    if (!path) return false;
    // The TAB is looked for first, so a section may hold colons: "a:b" TAB "c" gives section "a:b"
    // and key "c", while "a:b:c" is cut at its first colon into "a" and "b:c". The key points into
    // path and is not copied.
    const char *sep = strchr(path, '\t');
    if (!sep) sep = strchr(path, ':');
    if (!sep) return false;
    size_t n = size_t(sep - path);
    // The callers' sec buffers hold k_section_max bytes, so a longer section name is cut to 8191
    // characters plus the terminator.
    if (n > k_section_max - 1) n = k_section_max - 1;
    memcpy(sec, path, n);
    sec[n] = '\0';
    *key = sep + 1;
    return true;
}

// An empty name passes as well, since strspn then stops on the terminator at once.
bool all_digits(const char *s) { return s[strspn(s, "0123456789")] == '\0'; }

// Deletes every all-digit key, then writes the list as "0" .. n-1.
int list_write(conf_handle *h, const char *sec, const str_vector *list)
{
    // Clearing first removes keys beyond the new length: three entries rewritten as two would
    // otherwise keep the old "2". It drops the stored values, so list must not point into the
    // handle.
    if (conf_list_clear(h, sec) < 0) return -1;
    int rc = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        char key[16];
        snprintf(key, sizeof key, "%u", i);
        // A failed entry makes the result -1, but the remaining ones are still written.
        if (conf_set_str(h, sec, key, list->items[i]) < 0) rc = -1;
    }
    return rc;
}

}  // namespace

int conf_register(const conf_ops *ops)
{
    if (!ops) return -1;
    for (auto &slot : g_drivers) {
        if (!slot) {
            slot = ops;
            return 0;
        }
    }
    return -1;
}

conf_handle *conf_open(const char *path, int create)
{
    if (!path) return nullptr;
    register_builtin();
    // The first driver that matches decides; when its load fails, no other driver is tried.
    for (const conf_ops *ops : g_drivers)
        if (ops && ops->match(path) == 0) return new_handle(ops->load(path, create), ops);
    return nullptr;
}

conf_handle *conf_load(const char *path) { return conf_open(path, 0); }

conf_handle *conf_create_load(const char *path) { return conf_open(path, 1); }

conf_handle *conf_load_str(const char *text, int type)
{
    if (!text) return nullptr;
    register_builtin();
    for (const conf_ops *ops : g_drivers)
        if (ops && ops->type_id == type) return new_handle(ops->load_str(text, type), ops);
    return nullptr;
}

int conf_free(conf_handle *h)
{
    if (!h) return 0;
    // The operations table is reached through h, so h itself is freed last.
    h->ops->free(h->drv_handle);
    os_free(h);
    return 0;
}

const char *conf_get_str(conf_handle *h, const char *sec, const char *key, const char *def)
{
    return h ? h->ops->get_str(h->drv_handle, sec, key, def) : def;
}

int conf_set_str(conf_handle *h, const char *sec, const char *key, const char *val)
{
    return h ? h->ops->set_str(h->drv_handle, sec, key, val) : -1;
}

str_vector *conf_get_sections(conf_handle *h) { return h ? h->ops->sections(h->drv_handle) : nullptr; }

str_vector *conf_get_keys(conf_handle *h, const char *sec) { return h ? h->ops->keys(h->drv_handle, sec) : nullptr; }

int conf_del_section(conf_handle *h, const char *sec) { return h ? h->ops->del_section(h->drv_handle, sec) : -1; }

int conf_del_key(conf_handle *h, const char *sec, const char *key)
{
    return h ? h->ops->del_key(h->drv_handle, sec, key) : -1;
}

int conf_rename_section(conf_handle *h, const char *old_name, const char *new_name)
{
    return h ? h->ops->rename_section(h->drv_handle, old_name, new_name) : -1;
}

int conf_rename_key(conf_handle *h, const char *sec, const char *old_name, const char *new_name)
{
    return h ? h->ops->rename_key(h->drv_handle, sec, old_name, new_name) : -1;
}

int conf_dump(conf_handle *h) { return h ? h->ops->dump(h->drv_handle) : -1; }

int conf_save(conf_handle *h) { return h ? h->ops->save(h->drv_handle) : -1; }

int conf_get_int(conf_handle *h, const char *sec, const char *key, int def)
{
    const char *v = conf_get_str(h, sec, key, k_not_found);
    if (!v || strcmp(v, k_not_found) == 0) return def;
    return str_atoi(v);
}

int conf_set_int(conf_handle *h, const char *sec, const char *key, int v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", v);
    return conf_set_str(h, sec, key, buf);
}

const char *conf_path_get_str(conf_handle *h, const char *path, const char *def)
{
    char sec[k_section_max];
    const char *key;
    if (!split_path(path, sec, &key)) return def;
    return conf_get_str(h, sec, key, def);
}

int conf_path_get_int(conf_handle *h, const char *path, int def)
{
    char sec[k_section_max];
    const char *key;
    if (!split_path(path, sec, &key)) return def;
    return conf_get_int(h, sec, key, def);
}

uint32_t conf_path_get_size(conf_handle *h, const char *path, uint32_t def)
{
    const char *v = conf_path_get_str(h, path, k_not_found);
    if (!v || strcmp(v, k_not_found) == 0) return def;
    // The return type keeps the low 32 bits: a parsed 4294967296 comes out as 0.
    return uint32_t(str_size_atoll(v));
}

int conf_path_set_str(conf_handle *h, const char *path, const char *val)
{
    char sec[k_section_max];
    const char *key;
    if (!split_path(path, sec, &key)) return -1;
    return conf_set_str(h, sec, key, val);
}

int conf_path_set_int(conf_handle *h, const char *path, int v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", v);
    return conf_path_set_str(h, path, buf);
}

int conf_has_section(conf_handle *h, const char *sec)
{
    str_vector *v = conf_get_sections(h);
    int found = v && sec && str_vector_find_case(v, sec) >= 0;
    str_vector_free(v);
    return found;
}

int conf_has_key(conf_handle *h, const char *sec, const char *key)
{
    str_vector *v = conf_get_keys(h, sec);
    int found = v && key && str_vector_find_case(v, key) >= 0;
    str_vector_free(v);
    return found;
}

str_vector *conf_get_sections_match(conf_handle *h, const char *patterns)
{
    str_vector *all = conf_get_sections(h);
    if (!all) return nullptr;
    str_vector *out = str_vector_new(STR_VECTOR_OWN | STR_VECTOR_NO_EMPTY | STR_VECTOR_UNIQUE);
    // A failed push frees out and sets it to null, which ends the loop; null therefore means
    // failure, while no match gives an empty vector.
    for (uint32_t i = 0; out && i < all->count; i++) {
        if (pl_glob_match_list_case(all->items[i], patterns) && str_vector_push_back(out, all->items[i]) < 0) {
            str_vector_free(out);
            out = nullptr;
        }
    }
    str_vector_free(all);
    return out;
}

// Values come in the order in which the driver lists the keys, not sorted by number: if it lists
// "1" before "0", the value of "1" is first.
str_vector *conf_get_list(conf_handle *h, const char *sec)
{
    str_vector *keys = conf_get_keys(h, sec);
    if (!keys) return nullptr;
    str_vector *list = str_vector_new(STR_VECTOR_OWN | STR_VECTOR_NO_EMPTY | STR_VECTOR_UNIQUE);
    for (uint32_t i = 0; list && i < keys->count; i++) {
        if (!all_digits(keys->items[i])) continue;
        if (str_vector_push_back(list, conf_get_str(h, sec, keys->items[i], k_error_val)) < 0) {
            str_vector_free(list);
            list = nullptr;
        }
    }
    str_vector_free(keys);
    return list;
}

str_map *conf_get_map(conf_handle *h, const char *sec)
{
    str_vector *keys = conf_get_keys(h, sec);
    if (!keys) return nullptr;
    str_map *m = str_map_new(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    for (uint32_t i = 0; m && i < keys->count; i++) {
        if (str_map_set(m, keys->items[i], conf_get_str(h, sec, keys->items[i], k_error_val)) < 0) {
            str_map_free(m);
            m = nullptr;
        }
    }
    str_vector_free(keys);
    return m;
}

// Reads the list, appends val and rewrites it all, which also renumbers it: keys "0" and "5" with
// different values plus a new value end as "0", "1", "2". A value that is already there, or a null
// val, writes nothing and gives 0.
int conf_list_add(conf_handle *h, const char *sec, const char *val)
{
    str_vector *list = conf_get_list(h, sec);
    if (!list) return -1;
    int rc = 0;
    if (val && str_vector_find_case(list, val) < 0)
        rc = str_vector_push_back(list, val) < 0 ? -1 : list_write(h, sec, list);
    str_vector_free(list);
    return rc;
}

// Rewrites the list after a removal, so the numbers close up again; a value that is not in the
// list is no error and writes nothing.
int conf_list_del(conf_handle *h, const char *sec, const char *val)
{
    str_vector *list = conf_get_list(h, sec);
    if (!list) return -1;
    int rc = 0;
    if (val && str_vector_del(list, val) == 0) rc = list_write(h, sec, list);
    str_vector_free(list);
    return rc;
}

int conf_list_clear(conf_handle *h, const char *sec)
{
    str_vector *keys = conf_get_keys(h, sec);
    if (!keys) return -1;
    // The key names are a list of their own, apart from the handle, so deleting keys does not
    // disturb this walk.
    for (uint32_t i = 0; i < keys->count; i++)
        if (all_digits(keys->items[i])) conf_del_key(h, sec, keys->items[i]);
    str_vector_free(keys);
    return 0;
}

char *conf_file_get_str(const char *file, const char *path, const char *def, char *buf, size_t size)
{
    if (!buf || size == 0) return buf;
    conf_handle *h = conf_load(file);
    const char *v = h ? conf_path_get_str(h, path, def) : def;
    // Copied before conf_free, because v may be owned by the handle. A null v, as from a missing
    // key with a null def, becomes an empty string.
    str_safecopy2(buf, size, v ? v : "");
    conf_free(h);
    return buf;
}

int conf_file_get_int(const char *file, const char *path, int def)
{
    conf_handle *h = conf_load(file);
    if (!h) return def;
    int v = conf_path_get_int(h, path, def);
    conf_free(h);
    return v;
}

// Target decides which keys count: with a=1, b=2 in target and b=5, c=7 in source under the same
// section, target ends as a=1, b=5. Both files must load, else the result is -1 and nothing is
// written.
int conf_file_update(const char *target, const char *source)
{
    conf_handle *t = conf_load(target);
    conf_handle *s = t ? conf_load(source) : nullptr;
    str_vector *secs = s ? conf_get_sections(t) : nullptr;
    int rc = secs ? 0 : -1;
    int copied = 0;
    for (uint32_t i = 0; secs && i < secs->count; i++) {
        const char *sec = secs->items[i];
        str_vector *keys = conf_get_keys(t, sec);
        for (uint32_t k = 0; keys && k < keys->count; k++) {
            if (!conf_has_key(s, sec, keys->items[k])) continue;
            if (conf_set_str(t, sec, keys->items[k], conf_get_str(s, sec, keys->items[k], "")) == 0) copied++;
        }
        str_vector_free(keys);
    }
    // With nothing copied the file is left untouched and the result stays 0.
    if (copied && conf_save(t) < 0) rc = -1;
    str_vector_free(secs);
    conf_free(s);
    conf_free(t);
    return rc;
}
