// Static {id, name} tables: level names, application, OS and architecture
// ids, comparator tables. A table is an array with a known row count and no
// end row. Lookups take the direct row (row i holds id i) when it matches.
#pragma once

#include <cstdint>

struct id_name {
    int32_t id;
    const char *name;  // or any pointer-sized word, in tables that reuse the form
};

// The name of id, or the miss text "unkown(%d)" (a per-thread buffer, valid
// until the same thread's next miss).
const char *id_2_name(int id, const id_name *table, int count);
// As id_2_name, falling back to a binary search over rows sorted by id.
const char *id_2_name_bsearch(int id, const id_name *table, int count);
const char *id_2_name_imp(int id, const id_name *table, int count, int bsearch);
// Stores word as the name of the row with id; 0, or -1 when none has it.
int id_2_name_set(int id, id_name *table, int count, const void *word);
// The id of the first row named name; -1 when none is.
int name_2_id(const char *name, const id_name *table, int count);
// The id of the first row whose name field is that very pointer; -1.
int value_2_id(const void *word, const id_name *table, int count);
// Sorts the rows by id, ascending.
void id_name_sort(id_name *table, int count);
