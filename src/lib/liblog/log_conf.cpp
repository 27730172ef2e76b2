/*
 * Turns settings into changes on a log context, whether they come from an ini section, a direct
 * call or the shell variable. The init calls pick or create a context, load the ini text and run
 * its keys through a fixed table, mostly as log2_ioctl commands; that function resolves the
 * context and hands file, UDP and syslog settings to their own modules. Level and flag names are
 * translated by small tables kept here. The first init call configures the process-wide context,
 * and later ones get a new context.
 */
#include "liblog/log_conf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libconf/conf.h"
#include "liblog/log2_ctx.h"
#include "libpal/env/id_name.h"
#include "libpal/env/malloc.h"
#include "libpal/os/os_exe.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_size.h"

namespace {

constexpr id_name k_level_names[] = {
    {8, "verb"}, {7, "dbg"}, {6, "info"}, {5, "noti"}, {4, "warn"}, {3, "err"}, {2, "crit"},
};
constexpr id_name k_prefix_names[] = {
    {8, "VERB"}, {7, "DEBUG"}, {6, "INFO"}, {5, "NOTI"}, {4, "WARN"}, {3, "ERROR"}, {2, "CRIT"},
};
// These names are coarser: 4 and 5 both give "warning", so a name from this table cannot be turned
// back into a level.
constexpr id_name k_std_names[] = {
    {8, "debug"}, {7, "debug"}, {6, "info"}, {5, "warning"}, {4, "warning"}, {3, "error"}, {2, "error"},
};
constexpr int k_levels = sizeof k_level_names / sizeof k_level_names[0];
constexpr char k_level_choices[] = "verb|dbg|info|noti|warn|err|crit";

constexpr int k_min_file_size = 2048;

struct flag_tag {
    const char *tag;
    uint32_t set;
    uint32_t clear;
};
constexpr flag_tag k_flag_tags[] = {
    {"no_colour", 0, LOG2_P_COLOR},
    {"time", LOG2_P_TIME, 0},
    {"time_ms", LOG2_P_TIME_MS, LOG2_P_TIME},
    {"func", LOG2_P_FUNC, 0},
    {"tid", LOG2_P_TID, 0},
    {"tid_name", LOG2_P_TNAME, 0},
    {"file", LOG2_P_FILE | LOG2_P_BASENAME, 0},
};

// Keeps the low byte only, so marker bits in a level word do not matter: 0x407 looks up 7, which
// is "dbg" in the level table.
const char *name_of(int level, const id_name *table) { return id_2_name(level & 0xff, table, k_levels); }

// Level of a name, or -1 after the message that names the table's kind.
int level_of(const char *name, const id_name *table, const char *what)
{
    int id = name ? name_2_id(name, table, k_levels) : -1;
    if (id < 0)
        fprintf(stderr, "error: invalid %s [%s]\n", what, name ? name : "");
    return id;
}

// An ini text as the trace shows it: the value of key= masked.
char *masked_ini(const char *conf)
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    for (const char *p = conf; *p;) {
        const char *end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p + 1) : strlen(p);
        const char *k = p + strspn(p, " \t");
        // Only a line whose name is exactly key, blanks aside, is masked: "key = abc" becomes "key
        // =***", while "keyboard=1" passes unchanged because no = follows key.
        if (k < p + n && strncmp(k, "key", 3) == 0) {
            const char *eq = k + 3 + strspn(k + 3, " \t");
            if (eq < p + n && *eq == '=') {
                str_buf_add(b, p, (size_t)(eq - p + 1));
                str_buf_adds(b, end ? "***\n" : "***");
                p += n;
                continue;
            }
        }
        str_buf_add(b, p, n);
        p += n;
    }
    return str_buf_detach2(b);
}

// The keys of a log section, in the order they are applied: the directory
// before the file, the file before pruning and before its size.
enum class key_kind { debug, text, mode, number, key, size };
struct conf_key {
    const char *name;
    key_kind kind;
    int cmd;
    int on_cmd;  // switches the output on after cmd
};
// file_mode comes before file because log_file_open reads the mode, and key comes after it because
// the key is put on the stream that is already open. max_num_file needs the pattern and name that
// opening the file leaves behind.
constexpr conf_key k_conf_keys[] = {
    {"debug", key_kind::debug, 0, 0},
    {"level", key_kind::text, LOG2_IOC_LEVEL_STR, 0},
    {"flags", key_kind::text, LOG2_IOC_FLAGS_STR, 0},
    {"syslog", key_kind::text, LOG2_IOC_SYSLOG_URL, LOG2_IOC_SYSLOG_ON},
    {"bsvlog", key_kind::text, LOG2_IOC_BSVLOG_URL, 0},
    {"file_dir", key_kind::text, LOG2_IOC_FILE_DIR, 0},
    {"file_mode", key_kind::mode, 0, 0},
    {"file", key_kind::text, LOG2_IOC_FILE_OPEN, LOG2_IOC_FILE_ON},
    {"max_num_file", key_kind::number, LOG2_IOC_FILE_DEL_OLD, 0},
    {"key", key_kind::key, LOG2_IOC_FILE_KEY, 0},
    {"file_size", key_kind::size, LOG2_IOC_FILE_MAX_SIZE, 0},
};

// Runs the table over section sec. A missing or empty key is skipped, so the context keeps its
// present setting, and a bad value does not stop the keys after it.
void apply_section(log2_ctx *c, conf_handle *h, const char *sec)
{
    for (const conf_key &k : k_conf_keys) {
        const char *v = conf_get_str(h, sec, k.name, "");
        if (k.kind == key_kind::key)
            log_dbg_printf("log.%s=%s\n", k.name, *v ? "(set)" : "");  // never the key itself
        else if (k.kind != key_kind::mode)
            log_dbg_printf("log.%s=%s\n", k.name, v);
        if (!*v)
            continue;
        switch (k.kind) {
        case key_kind::debug:
            if (strcmp(v, "1") == 0)
                g_log_dbg = true;
            break;
        case key_kind::mode:
            log_file_set_mode(&c->log_file, v);
            break;
        case key_kind::text:
        case key_kind::key:
            log2_ioctl_ptr(c, k.cmd, v);
            if (k.on_cmd)
                log2_ioctl_int(c, k.on_cmd, 1);
            break;
        case key_kind::number:
            log2_ioctl_int(c, k.cmd, atoi(v));
            break;
        case key_kind::size: {
            int size = (int)str_size_atoll(v);
            // A size under 2048 is refused with a warning and the former limit stays.
            if (size < k_min_file_size) {
                LOG2(LOG2_WARN, "tag", "log2_ioctl log.file_size=%d (must>=%d error)\n", size, k_min_file_size);
            } else {
                log_dbg_printf("log2_ioctl log.file_size=%d\n", size);
                log2_ioctl_int(c, k.cmd, size);
            }
            break;
        }
        }
    }
}

}  // namespace

// The command number decides how arg is read: as an int, as text, as a function address or as a
// place to store a result. Returns -1 when there is no context or the command is unknown; file,
// UDP and syslog settings return their module's result.
int log2_ioctl(log2_ctx *ctx, int cmd, intptr_t arg, int arg_len)
{
    log2_ctx *c = log2_get_ctx(ctx);
    if (!c)
        return -1;
    const char *text = reinterpret_cast<const char *>(arg);
    int value = (int)arg;
    int level;
    switch (cmd) {
    case LOG2_IOC_LEVEL:
        log2_ctx_set_level(c, value);
        return 0;
    case LOG2_IOC_FLAGS:
        c->flags = (uint32_t)value;
        return 0;
    case LOG2_IOC_LEVEL_STR:
        // An unknown name leaves the level as it was and the command still returns 0;
        // log_level_2_int has already written the message.
        if ((level = log_level_2_int(text)) >= 0)
            log2_ctx_set_level(c, level);
        return 0;
    case LOG2_IOC_CONSOLE_LEVEL_STR:
        if ((level = log_level_2_int(text)) >= 0)
            c->console_level = level;
        return 0;
    case LOG2_IOC_FLAGS_STR:
        c->flags = log_flags_2_int(text);
        return 0;
    case LOG2_IOC_PRINT_HI:
        c->print_hi = reinterpret_cast<log2_print_fn>(arg);
        return 0;
    case LOG2_IOC_PRINT_LO:
        c->print_lo = reinterpret_cast<log2_print_fn>(arg);
        return 0;
    case LOG2_IOC_GET_LEVEL:
        // The caller must state the size of its int in arg_len; log2_ioctl_ptr passes 0 by
        // default, which ends here with -1.
        if (arg_len < (int)sizeof(int) || !arg)
            return -1;
        *reinterpret_cast<int *>(arg) = c->level;
        return 0;
    case LOG2_IOC_FILE_OPEN:
        return log_file_open(&c->log_file, text);
    case LOG2_IOC_FILE_DIR:
        return log_file_set_dir(&c->log_file, text);
    case LOG2_IOC_FILE_MAX_SIZE:
        return log_file_set_max_size(&c->log_file, value);
    case LOG2_IOC_FILE_DEL_OLD:
        return log_file_del_old(&c->log_file, value);
    case LOG2_IOC_FILE_KEY:
        return log_file_set_key(&c->log_file, text);
    case LOG2_IOC_BSVLOG_URL:
        return log_bsv_udp_open(&c->log_bsv, text);
    case LOG2_IOC_SYSLOG_URL:
        return log_net_open(&c->log_net, text);
    case LOG2_IOC_CONSOLE_ON:
        c->console_on = (value & 0xff) != 0;
        return 0;
    case LOG2_IOC_FILE_ON:
        c->file_on = (value & 0xff) != 0;
        return 0;
    case LOG2_IOC_SYSLOG_ON:
        c->syslog_on = (value & 0xff) != 0;
        return 0;
    default:
        fprintf(stderr, "Invalid command code=%d\n", cmd);
        return -1;
    }
}

// Returns the context even when the configuration cannot be loaded, so a non-null result does not
// prove that the settings were applied. Null means that no context could be had.
log2_ctx *log2_init_imp(const char *type, const char *conf, const char *name)
{
    if (os_getenv_int("KX_LOG_DBG") != 0)
        g_log_dbg = true;
    log2_ctx *c = log2_get_ctx(nullptr);
    if (!c) {
        // The process-wide context could not be made; nothing to configure.
        g_log2_conf_state = 2;
        return nullptr;
    }
    uint8_t one = 1;
    // State 1 is moved to 2 and the process-wide context is used. If the exchange fails because
    // the state is already 2, that context has been configured before and a new one is made; state
    // 0 takes the else branch as 1 does.
    if (!g_log2_conf_state.compare_exchange_strong(one, 2) && g_log2_conf_state.load() == 2) {
        if (!(c = log2_new()))
            return nullptr;
    } else {
        g_log2_conf_state = 2;
    }
    if (!conf) {
        log_dbg_printf("conf=[%s]\n", "");
        return c;
    }
    bool is_str = type && strcmp(type, "ini_str") == 0;
    // The text may hold the file key, so the trace gets a masked copy, built only while the debug
    // flag is set. If the copy cannot be made, an empty text is shown.
    char *shown = is_str && g_log_dbg ? masked_ini(conf) : nullptr;
    log_dbg_printf("conf=[%s]\n", shown ? shown : is_str ? "" : conf);

    conf_handle *h = nullptr;
    if (type && strcmp(type, "ini_file") == 0) {
        if (!(h = conf_load(conf))) {
            log_dbg_printf("conf_load [%s] failed\n", conf);
            return c;
        }
    } else if (is_str) {
        h = conf_load_str(conf, 0);
        if (!h)
            log_dbg_printf("conf_load_str [%s] failed\n", shown ? shown : "");
        os_free(shown);
        if (!h)
            return c;
    } else {
        log_dbg_printf("type [%s] error\n", type ? type : "");
        return c;
    }
    char sec[256] = "log";
    if (name && *name)
        str_sprintf_s(sec, sizeof sec, "log_%s", name);
    apply_section(c, h, sec);
    conf_free(h);
    return c;
}

log2_ctx *log2_init_file(const char *path, const char *name) { return log2_init_imp("ini_file", path, name); }

log2_ctx *log2_init_str(const char *text, const char *name) { return log2_init_imp("ini_str", text, name); }

// Moves the sink's filter and the console's level together, whereas LOG2_IOC_LEVEL leaves
// console_level alone. The given level is returned even when there is no context.
int log2_set_level(log2_ctx *ctx, int level)
{
    log2_ctx *c = log2_get_ctx(ctx);
    if (c) {
        log2_ctx_set_level(c, level);
        c->console_level = level;
    }
    return level;
}

int log2_set_level_str(log2_ctx *ctx, const char *name)
{
    // Looks the name up directly instead of through log_level_2_int, so a bad name prints nothing
    // here and the caller reports it, as log_level_var_set does.
    int level = name ? name_2_id(name, k_level_names, k_levels) : -1;
    if (level < 0)
        return -1;
    log2_set_level(ctx, level);
    return 0;
}

int log2_get_level(log2_ctx *ctx)
{
    log2_ctx *c = log2_get_ctx(ctx);
    return c ? c->level : 0;
}

const char *log2_get_level_str(log2_ctx *ctx) { return log_level_2_str(log2_get_level(ctx)); }

int log2_set_file(log2_ctx *ctx, const char *name)
{
    log2_ioctl_ptr(ctx, LOG2_IOC_FILE_OPEN, name);
    log2_ioctl_int(ctx, LOG2_IOC_FILE_ON, 1);
    return 0;
}

::log_file *log2_get_file(log2_ctx *ctx)
{
    log2_ctx *c = log2_get_ctx(ctx);
    return c ? &c->log_file : nullptr;
}

int log2_file_fd(log2_ctx *ctx)
{
    log2_ctx *c = log2_get_ctx(ctx);
    return c ? log_file_fd(&c->log_file) : -1;
}

// file_name and bsvlog_url point into the context's own buffers, so they last only as long as the
// context and change when the output is reopened or closed.
int log2_get_info(log2_ctx *ctx, log2_info *info)
{
    log2_ctx *c = log2_get_ctx(ctx);
    if (!c || !info)
        return -1;
    *info = log2_info{c->level,
                      c->flags,
                      c->console_on,
                      c->file_on,
                      log_file_name(&c->log_file),
                      log_file_max_size(&c->log_file),
                      c->syslog_on,
                      log_net_url(&c->log_net),
                      log_bsv_udp_url(&c->log_bsv)};
    return 0;
}

// Returns null without a context or a buffer; otherwise the caller owns the text. The buffer q can
// be reused because each value is formatted into b before the next is quoted.
char *log2_info_str(log2_ctx *ctx)
{
    log2_info in;
    if (log2_get_info(ctx, &in) < 0)
        return nullptr;
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    char q[PL_MAX_PATH + 3];
    str_buf_printf(b, "log_level=%s\n", log_level_2_str(in.level));
    str_buf_printf(b, "log_shell_enale_out=%d\n", in.console_on);
    str_buf_printf(b, "log_file_enale_out=%d\n", in.file_on);
    str_buf_printf(b, "log_file_name=%s\n", str_quote_sq(in.file_name, q, sizeof q));
    str_buf_printf(b, "log_file_max_size=%d\n", in.file_max_size);
    str_buf_printf(b, "log_syslog_enale_out=%d\n", in.syslog_on);
    str_buf_printf(b, "log_syslog_url=%s\n", str_quote_sq(in.syslog_url, q, sizeof q));
    str_buf_printf(b, "log_bsvlog_url=%s\n", str_quote_sq(in.bsvlog_url, q, sizeof q));
    return str_buf_detach(b);
}

void log2_output_line(log2_ctx *ctx, int level_word, const char *tag, const char *line, int len)
{
    log2_output(ctx, level_word, tag, line, len, nullptr);
}

int log_level_2_int(const char *name) { return level_of(name, k_level_names, "level"); }
const char *log_level_2_str(int level) { return name_of(level, k_level_names); }
int log_prefix_2_int(const char *name) { return level_of(name, k_prefix_names, "prefix"); }
const char *log_prefix_2_str(int level) { return name_of(level, k_prefix_names); }
const char *log_level_2_std_str(int level) { return name_of(level, k_std_names); }
const char *log_level_names(void) { return k_level_choices; }

const char *log_level_values_str(void)
{
    // Filled on the first call and kept for later ones, so the caller must not free or change the
    // text.
    static char text[128];
    if (!*text)
        snprintf(text, sizeof text, "log.verb=%d\nlog.dbg=%d\nlog.info=%d\nlog.noti=%d\nlog.warn=%d\nlog.err=%d\nlog.crit=%d",
                 8, 7, 6, 5, 4, 3, 2);
    return text;
}

// Colour is on at the start and tags apply from left to right: "time|time_ms" ends with colour and
// the millisecond bit, because time_ms clears the plain time bit, while "time_ms|time" ends with
// both time bits. Null or empty text gives colour alone.
uint32_t log_flags_2_int(const char *tags)
{
    uint32_t flags = LOG2_P_COLOR;
    for (const char *p = tags ? tags : ""; *p;) {
        size_t n = strcspn(p, "|");
        if (n) {
            const flag_tag *hit = nullptr;
            // The length is compared first, so "time" cannot match the start of "time_ms".
            for (const flag_tag &t : k_flag_tags)
                if (strlen(t.tag) == n && memcmp(t.tag, p, n) == 0)
                    hit = &t;
            if (hit)
                flags = (flags | hit->set) & ~hit->clear;
            else
                fprintf(stderr, "Invalid tags: [%.*s]\n", (int)n, p);
        }
        p += n;
        if (*p)
            p++;
    }
    log_dbg_printf("log_flags_2_int=%s 0x%x\n", tags ? tags : "", flags);
    return flags;
}

int log_level_var_get(char *buf, size_t size)
{
    str_safecopy2(buf, size, log2_get_level_str(nullptr));
    return 0;
}

int log_level_var_set(const char *text, char *err)
{
    if (log2_set_level_str(nullptr, text) == 0)
        return 0;
    if (err)
        snprintf(err, DVAR_ERR_SIZE, "invalid param [%s]\n", text ? text : "");
    return -1;
}

int log_level_var_add(dvar_mgr *m)
{
    // The manager is handed the row's address, so the row is static; a null name marks it as not
    // filled yet.
    static dvar_def row;
    if (!row.name)
        row = dvar_def{"log.level", DVAR_KIND_ENUM, k_level_choices, "Set log output level",
                       log_level_var_set, log_level_var_get, {}};
    return dvar_mgr_add(m, &row);
}
