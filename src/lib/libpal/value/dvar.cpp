/*
 * Keeps a table of named variables that can be set and read as text, and renders the table as a
 * list, as name=value lines or as JSON. A row works through its own set and get callbacks when it
 * has them, else through its typed value. dvar_set finds the row by name first; both dumps read
 * each row through dvar_mgr_get.
 */
#include "libpal/value/dvar.h"

#include "libpal/string/str_buf.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/var_rows.h"

namespace {

// Passing null for a %s is undefined, so optional texts go through here.
const char *or_empty(const char *s) { return s ? s : ""; }

// The int itself for type 22; for type 23 the whole pointer.
bool has_value(const dvar_def *row)
{
    if (row->value.type == VT_PINT)
        return row->value.v.pi != nullptr;
    return row->value.v.u32 != 0;
}

// One JSON object per row, each ended by ','.
int add_json_row(str_buf *sb, dvar_def *row, char *buf)
{
    buf[0] = 0;
    dvar_mgr_get(row, buf);
    bool is_enum = row->kind == DVAR_KIND_ENUM;
    if (str_buf_printf(sb, "{\"desc\":\"%s\",\"name\":\"%s\",\"value\":\"%s\",\"type\":\"%s\"", or_empty(row->desc),
                       row->name, buf, is_enum ? "enum" : "string") < 0)
        return -1;
    if (is_enum) {
        // buf is free again, as the value is already in sb. Working on a copy leaves the row's own
        // range intact while on|off becomes on/off.
        str_safecopy(buf, DVAR_VALUE_SIZE, or_empty(row->range));
        for (char *p = buf; *p; p++)
            if (*p == '|')
                *p = '/';
        if (str_buf_printf(sb, ",\"range\":\"%s\"", buf) < 0)
            return -1;
    }
    return str_buf_adds(sb, "},");
}

}  // namespace

dvar_mgr *dvar_mgr_init(void) { return var_rows_new<dvar_mgr>(); }

int dvar_mgr_exit(dvar_mgr *m) { return var_rows_free(m); }

int dvar_mgr_add(dvar_mgr *m, dvar_def *row)
{
    // A row counts as settable with a set callback or a value of its own; testing row first keeps
    // a null from being dereferenced.
    return var_rows_add(m, row, row && (row->set || has_value(row)), "var=%s set error\n");
}

dvar_def *dvar_find(dvar_mgr *m, const char *name) { return var_rows_find<dvar_def>(m, name); }

int dvar_exists(dvar_mgr *m, const char *name) { return dvar_find(m, name) != nullptr; }

int dvar_set(dvar_mgr *m, const char *name, const char *value, char *err)
{
    dvar_def *row = dvar_find(m, name);
    if (!row) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "The set variable '%s' does not exist", or_empty(name));
        return -12;
    }
    // The callback takes precedence over the typed value, and its result is passed on as it is.
    // err is written here only for an unknown name; otherwise filling it is up to the callback.
    if (row->set)
        return row->set(value, err);
    if (has_value(row))
        return value2_set_str(&row->value, value);
    return -1;
}

int dvar_mgr_get(dvar_def *row, char *buf)
{
    if (row->get)
        return row->get(buf, DVAR_VALUE_SIZE);
    if (has_value(row))
        return value2_get_str(&row->value, buf, DVAR_VALUE_SIZE);
    // The dumps ignore the result, so this text appears there as the variable's value.
    str_safecopy(buf, DVAR_VALUE_SIZE, "error: not support");
    LOG2(LOG2_ERR, "pal", "error: var.name %s get=NULL error\n", row->name);
    return -1;
}

str_array *dvar_range(dvar_mgr *m, const char *name)
{
    dvar_def *row = dvar_find(m, name);
    if (!row)
        return nullptr;
    // A known variable without a range asks for an empty array, which sets it apart from the null
    // for an unknown name.
    if (!row->range || !row->range[0])
        return str_array_new(0, STR_ARRAY_OWN);
    return str_array_split(row->range, "|");
}

char *dvar_list(dvar_mgr *m)
{
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    for (uint32_t i = 0; i < m->rows.items.count; i++) {
        const dvar_def *row = var_rows_at<dvar_def>(m, i);
        if (str_buf_printf(sb, "set %s [%s] -- %s\n", row->name, or_empty(row->range), or_empty(row->desc)) < 0) {
            str_buf_free(sb);
            return nullptr;
        }
    }
    return str_buf_detach(sb);
}

str_array *dvar_names(dvar_mgr *m) { return var_rows_names<dvar_def>(m); }

char *dvar_dump_str(dvar_mgr *m)
{
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    char value[DVAR_VALUE_SIZE];
    char quoted[DVAR_VALUE_SIZE];
    for (uint32_t i = 0; i < m->rows.items.count; i++) {
        dvar_def *row = var_rows_at<dvar_def>(m, i);
        // Cleared for each row, so a get callback that writes nothing yields an empty text and not
        // the previous row's value.
        value[0] = 0;
        dvar_mgr_get(row, value);
        str_quote_sq(value, quoted, sizeof quoted);
        if (str_buf_printf(sb, "%s=%s\n", row->name, quoted) < 0) {
            str_buf_free(sb);
            return nullptr;
        }
    }
    return str_buf_detach(sb);
}

char *dvar_dump_json(dvar_mgr *m)
{
    str_buf *sb = str_buf_new();
    if (!sb)
        return nullptr;
    char value[DVAR_VALUE_SIZE];
    bool ok = str_buf_addc(sb, '[') == 0;
    for (uint32_t i = 0; ok && i < m->rows.items.count; i++)
        ok = add_json_row(sb, var_rows_at<dvar_def>(m, i), value) == 0;
    // Each row ends with a comma, and the last one becomes a blank before the bracket closes. With
    // no rows the length is 1, the opening bracket stays and the result is [].
    if (ok && sb->len > 1)
        sb->data[sb->len - 1] = ' ';
    if (!ok || str_buf_addc(sb, ']') < 0) {
        str_buf_free(sb);
        return nullptr;
    }
    return str_buf_detach(sb);
}
