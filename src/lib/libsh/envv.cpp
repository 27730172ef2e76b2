/*
 * Holds the shell's own list of NAME=VALUE texts as a null-terminated pointer array, filled from a
 * given environment and edited in place. Reading, setting and deleting start with envv_find, whose
 * result for a missing name is the index of the terminator. Callers therefore test the array and
 * then the slot to tell a hit from a miss.
 */
#include "libsh/envv.h"

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/string/str_safe.h"

char **envv;

namespace {

// Equal first len bytes prove that the entry is at least that long, so entry[len] can be read. The
// '=' test keeps "PATH" from matching "PATHX=1".
bool entry_matches(const char *entry, const char *name, size_t len)
{
    return strncmp(entry, name, len) == 0 && entry[len] == '=';
}

}  // namespace

void init_envv(char *const *env)
{
    if (!env)
        return;
    free_envv();
    size_t n = 0;
    while (env[n])
        n++;
    // The zeroed array is already terminated after the last copied text, so stopping early still
    // leaves a valid list.
    envv = static_cast<char **>(os_zalloc((n + 1) * sizeof(char *)));
    if (!envv)
        return;
    for (size_t i = 0; i < n; i++) {
        envv[i] = os_strdup(env[i]);
        if (!envv[i]) {
            LOG2(LOG2_ERR, "mish", "strdup error\n");
            return;
        }
    }
}

void free_envv(void)
{
    if (!envv)
        return;
    for (char **p = envv; *p; p++)
        os_free(*p);
    os_free(envv);
    envv = nullptr;
}

int envv_count(void)
{
    int n = 0;
    while (envv && envv[n])
        n++;
    return n;
}

int envv_find(const char *name)
{
    size_t len = strlen(name);
    int i = 0;
    for (; envv && envv[i]; i++) {
        if (entry_matches(envv[i], name, len))
            return i;
    }
    return i;
}

const char *envv_get(const char *name)
{
    PL_CHECK("mish", name != nullptr, "name!=NULL", nullptr);
    int i = envv_find(name);
    return envv && envv[i] ? envv[i] + strlen(name) + 1 : nullptr;
}

int envv_set(const char *name, const char *value)
{
    PL_CHECK("mish", name != nullptr, "name!=NULL", -1);
    char *entry = nullptr;
    // The new text is complete before anything is freed, so value may point into the entry being
    // replaced.
    if (os_asprintf(&entry, "%s=%s", name, value ? value : "") < 0)
        return -1;
    int i = envv_find(name);
    if (envv && envv[i]) {
        os_free(envv[i]);
        envv[i] = entry;
        return 0;
    }
    // Room for the i existing entries, the new one and the terminator: with three entries, five
    // slots are made and the new text goes into slot 3.
    auto *grown = static_cast<char **>(os_zalloc((size_t)(i + 2) * sizeof(char *)));
    if (!grown) {
        os_free(entry);
        return -1;
    }
    if (envv)
        memcpy(grown, envv, (size_t)i * sizeof(char *));
    grown[i] = entry;
    os_free(envv);
    envv = grown;
    return 0;
}

int envv_del(const char *name)
{
    PL_CHECK("mish", name != nullptr, "name!=NULL", 0);
    int i = envv_find(name);
    if (!envv || !envv[i])
        return 0;
    // Counted before the removal. With n = 5 and i = 2 the move takes three pointers, from slots 3
    // and 4 and the terminator in slot 5.
    int n = envv_count();
    os_free(envv[i]);
    // The later entries and the terminating none move up one slot.
    memmove(&envv[i], &envv[i + 1], (size_t)(n - i) * sizeof(char *));
    return 1;
}

int envv_parse_assign(const char *text)
{
    PL_CHECK("mish", text != nullptr, "text!=NULL", -1);
    const char *eq = strchr(text, '=');
    if (!eq)
        return -1;
    size_t name_len = (size_t)(eq - text);
    const char *value = eq + 1;
    size_t value_len = strlen(value);
    // Either side being empty or too long is refused before the name is copied, so it fits the
    // buffer with its terminator. "A=" is therefore no assignment here, though envv_set can store
    // an empty value.
    if (name_len == 0 || name_len > ENVV_PART_MAX || value_len == 0 || value_len > ENVV_PART_MAX)
        return -1;
    if (memchr(text, ' ', name_len) || memchr(text, '\t', name_len) || strchr(value, '='))
        return -1;
    char name[ENVV_PART_MAX + 1];
    memcpy(name, text, name_len);
    name[name_len] = 0;
    if (envv_set(name, value) < 0)
        LOG2(LOG2_ERR, "mish", "envv_set [%s] error: out of memory\n", name);
    return 0;
}
