/*
 * Runs named procedures on request, leaving storage, lookup and freeing of the rows to the shared
 * templates in var_rows.h.
 */
#include "libpal/value/fvar.h"

#include "libpal/string/str_buf.h"
#include "libpal/value/var_rows.h"

fvar_mgr *fvar_mgr_init(void) { return var_rows_new<fvar_mgr>(); }

int fvar_mgr_exit(fvar_mgr *m) { return var_rows_free(m); }

int fvar_mgr_add(fvar_mgr *m, fvar_def *row)
{
    // row is tested here because this argument is evaluated before var_rows_add makes its own null
    // check.
    return var_rows_add(m, row, row && row->proc, "var=%s init error\n");
}

fvar_def *fvar_find(fvar_mgr *m, const char *name) { return var_rows_find<fvar_def>(m, name); }

int fvar_exists(fvar_mgr *m, const char *name) { return fvar_find(m, name) != nullptr; }

int fvar_call(fvar_mgr *m, const char *name, void *sh, int argc, char **argv)
{
    fvar_def *row = fvar_find(m, name);
    // A procedure may return -12 itself, so a caller that must tell the two cases apart asks
    // fvar_exists.
    return row ? row->proc(sh, argc, argv) : -12;
}

char *fvar_list(fvar_mgr *m, const char *lead)
{
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    for (uint32_t i = 0; i < m->rows.items.count; i++) {
        const fvar_def *row = var_rows_at<fvar_def>(m, i);
        if (str_buf_printf(sb, "%s %s -- %s\n", lead ? lead : "", row->name, row->desc ? row->desc : "") < 0) {
            str_buf_free(sb);
            return nullptr;
        }
    }
    return str_buf_detach(sb);
}

str_array *fvar_names(fvar_mgr *m) { return var_rows_names<fvar_def>(m); }
