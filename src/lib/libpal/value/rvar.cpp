/*
 * Maps names to procedures that return a text, with the shared row templates doing the storage and
 * lookup.
 */
#include "libpal/value/rvar.h"

#include "libpal/string/str_buf.h"
#include "libpal/value/var_rows.h"

rvar_mgr *rvar_mgr_init(void) { return var_rows_new<rvar_mgr>(); }

int rvar_mgr_exit(rvar_mgr *m) { return var_rows_free(m); }

int rvar_mgr_add(rvar_mgr *m, rvar_def *row)
{
    return var_rows_add(m, row, row && row->proc, "var=%s init error\n");
}

rvar_def *rvar_find(rvar_mgr *m, const char *name) { return var_rows_find<rvar_def>(m, name); }

int rvar_exists(rvar_mgr *m, const char *name) { return rvar_find(m, name) != nullptr; }

char *rvar_run(rvar_mgr *m, const char *name)
{
    rvar_def *row = rvar_find(m, name);
    // None can mean an unknown name or an item with nothing to show; rvar_exists tells the two
    // apart.
    return row ? row->proc() : nullptr;
}

char *rvar_list(rvar_mgr *m)
{
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    for (uint32_t i = 0; i < m->rows.items.count; i++) {
        const rvar_def *row = var_rows_at<rvar_def>(m, i);
        if (str_buf_printf(sb, "show %s -- %s\n", row->name, row->desc ? row->desc : "") < 0) {
            // A failed append drops the whole text, so the caller never gets a list cut short.
            str_buf_free(sb);
            return nullptr;
        }
    }
    return str_buf_detach(sb);
}

str_array *rvar_names(rvar_mgr *m) { return var_rows_names<rvar_def>(m); }
