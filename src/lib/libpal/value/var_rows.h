// The part the three variable registries share: a record around a pointer
// array of rows whose first field is the name, looked up in registration
// order by exact name. Used only by rvar, fvar and dvar.
#pragma once

#include <cstring>

#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/memory/memory.h"
#include "libpal/string/str_array.h"

template <typename Mgr>
Mgr *var_rows_new()
{
    auto *m = (Mgr *)os_zalloc(sizeof(Mgr));
    if (m && ptr_array_init(&m->rows) < 0) {
        os_free(m);
        return nullptr;
    }
    return m;
}

template <typename Mgr>
int var_rows_free(Mgr *m)
{
    if (m) {
        ptr_array_exit(&m->rows);
        os_free(m);
    }
    return 0;
}

template <typename Row, typename Mgr>
Row *var_rows_at(Mgr *m, uint32_t i)
{
    return (Row *)m->rows.items.data[i];
}

template <typename Row, typename Mgr>
Row *var_rows_find(Mgr *m, const char *name)
{
    if (!m || !name)
        return nullptr;
    for (uint32_t i = 0; i < m->rows.items.count; i++) {
        Row *row = var_rows_at<Row>(m, i);
        if (strcmp(row->name, name) == 0)
            return row;
    }
    return nullptr;
}

// usable is false for a row that lacks what its registry needs; refused then
// with refusal ("var=%s init error\n" or "var=%s set error\n").
template <typename Row, typename Mgr>
int var_rows_add(Mgr *m, Row *row, bool usable, const char *refusal)
{
    PL_CHECK("pal", m != nullptr && row != nullptr && row->name != nullptr, "m!=NULL && row!=NULL", -1);
    if (var_rows_find<Row>(m, row->name)) {
        LOG2(LOG2_ERR, "pal", "error: var=%s already exists\n", row->name);
        return -1;
    }
    if (!usable) {
        LOG2(LOG2_ERR, "pal", refusal, row->name);
        return -1;
    }
    return ptr_array_add(&m->rows, row);
}

// The rows' names themselves, in a string array of the row count.
template <typename Row, typename Mgr>
str_array *var_rows_names(Mgr *m)
{
    uint32_t count = m->rows.items.count;
    str_array *names = str_array_new(count, STR_ARRAY_PTR);
    if (!names)
        return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        if (str_array_add(names, var_rows_at<Row>(m, i)->name) < 0) {
            str_array_free(names);
            return nullptr;
        }
    }
    return names;
}
