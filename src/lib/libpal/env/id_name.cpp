/*
 * Looks up rows of id-to-name tables in both directions. Lookups by id go through find_row, which
 * tries the row at index id and then searches by bisection or from the start. Lookups by name or
 * pointer scan from the start. A missing id yields a formatted per-thread text, a missing name or
 * word -1.
 */
#include "libpal/env/id_name.h"

#include <cstring>

#include "libpal/basic/sort.h"
#include "libpal/string/str_safe.h"

namespace {

int cmp_row_id(const void *a, const void *b)
{
    int32_t x = static_cast<const id_name *>(a)->id, y = static_cast<const id_name *>(b)->id;
    // Subtracting could overflow for ids of opposite sign; the comparisons give -1, 0 or 1.
    return (x > y) - (x < y);
}

const char *miss_text(int id)
{
    thread_local char buf[32];
    str_sprintf_s(buf, sizeof buf, "unkown(%d)", id);
    return buf;
}

// The row holding id: the direct row when it matches, else a search.
const id_name *find_row(int id, const id_name *table, int count, bool sorted)
{
    if (!table || count <= 0)
        return nullptr;
    // With duplicate ids the row at its own index wins: for rows with ids {1, 1}, id 1 gives row
    // 1, though a scan would give row 0.
    if (id >= 0 && id < count && table[id].id == id)
        return &table[id];
    if (!sorted) {
        for (int i = 0; i < count; i++)
            if (table[i].id == id)
                return &table[i];
        return nullptr;
    }
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (table[mid].id == id)
            return &table[mid];
        if (table[mid].id < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

}  // namespace

const char *id_2_name_imp(int id, const id_name *table, int count, int bsearch)
{
    const id_name *row = find_row(id, table, count, bsearch != 0);
    // A row found with a null name returns null, not the miss text.
    return row ? row->name : miss_text(id);
}

const char *id_2_name(int id, const id_name *table, int count) { return id_2_name_imp(id, table, count, 0); }

const char *id_2_name_bsearch(int id, const id_name *table, int count)
{
    return id_2_name_imp(id, table, count, 1);
}

int id_2_name_set(int id, id_name *table, int count, const void *word)
{
    auto *row = const_cast<id_name *>(find_row(id, table, count, false));
    if (!row)
        return -1;
    row->name = static_cast<const char *>(word);
    return 0;
}

int name_2_id(const char *name, const id_name *table, int count)
{
    if (!name || !table)
        return -1;
    for (int i = 0; i < count; i++)
        if (table[i].name && strcmp(table[i].name, name) == 0)
            return table[i].id;
    return -1;
}

int value_2_id(const void *word, const id_name *table, int count)
{
    if (!table)
        return -1;
    // A null word is accepted and finds the first row whose name is null.
    for (int i = 0; i < count; i++)
        if (table[i].name == word)
            return table[i].id;
    return -1;
}

void id_name_sort(id_name *table, int count)
{
    if (table && count > 1)
        pl_sort(table, static_cast<size_t>(count), sizeof *table, cmp_row_id);
}
