// Log configuration: the control entry with numbered commands, set-up of a
// context from an ini section, level and flag names, setters and getters, a
// text report of the settings, and the settable shell variable "log.level".
// ctx none means the process-wide context throughout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblog/log2.h"
#include "libpal/value/dvar.h"

struct log_file;

// Commands of log2_ioctl.
enum {
    LOG2_IOC_LEVEL = 1,
    LOG2_IOC_FLAGS = 2,
    LOG2_IOC_LEVEL_STR = 3,
    LOG2_IOC_CONSOLE_LEVEL_STR = 4,
    LOG2_IOC_FLAGS_STR = 5,
    LOG2_IOC_PRINT_HI = 6,
    LOG2_IOC_PRINT_LO = 7,
    LOG2_IOC_GET_LEVEL = 8,
    LOG2_IOC_FILE_OPEN = 20,
    LOG2_IOC_FILE_DIR = 21,
    LOG2_IOC_FILE_MAX_SIZE = 22,
    LOG2_IOC_FILE_DEL_OLD = 23,
    LOG2_IOC_FILE_KEY = 24,
    LOG2_IOC_BSVLOG_URL = 30,
    LOG2_IOC_SYSLOG_URL = 31,
    LOG2_IOC_CONSOLE_ON = 40,
    LOG2_IOC_FILE_ON = 42,
    LOG2_IOC_SYSLOG_ON = 43,
};

// The argument is an int (passed as intptr_t) or a pointer as the command needs.
int log2_ioctl(log2_ctx *ctx, int cmd, intptr_t arg, int arg_len);
inline int log2_ioctl_int(log2_ctx *ctx, int cmd, int v) { return log2_ioctl(ctx, cmd, v, 0); }
inline int log2_ioctl_ptr(log2_ctx *ctx, int cmd, const void *p, int len = 0)
{
    return log2_ioctl(ctx, cmd, reinterpret_cast<intptr_t>(p), len);
}
// Both print hooks at once; none for both switches them off.
inline void log2_set_print_hooks(log2_ctx *ctx, log2_print_fn hi, log2_print_fn lo)
{
    log2_ioctl(ctx, LOG2_IOC_PRINT_HI, reinterpret_cast<intptr_t>(hi), 0);
    log2_ioctl(ctx, LOG2_IOC_PRINT_LO, reinterpret_cast<intptr_t>(lo), 0);
}

log2_ctx *log2_init_imp(const char *type, const char *conf, const char *name);
log2_ctx *log2_init_file(const char *path, const char *name);
log2_ctx *log2_init_str(const char *text, const char *name);
// Configures ctx itself (none: the process-wide one, also after it was
// configured once) from the section of type "ini_file" or "ini_str": 0, or
// -1 when the configuration cannot be read.
int log2_conf_ctx(log2_ctx *ctx, const char *type, const char *conf, const char *name);

int log2_set_level(log2_ctx *ctx, int level);
int log2_set_level_str(log2_ctx *ctx, const char *name);
int log2_get_level(log2_ctx *ctx);
const char *log2_get_level_str(log2_ctx *ctx);
int log2_set_file(log2_ctx *ctx, const char *name);
::log_file *log2_get_file(log2_ctx *ctx);
int log2_file_fd(log2_ctx *ctx);

struct log2_info {
    int level;
    uint32_t flags;
    int console_on;
    int file_on;
    const char *file_name;
    int file_max_size;
    int syslog_on;
    const char *syslog_url;
    const char *bsvlog_url;
};
int log2_get_info(log2_ctx *ctx, log2_info *info);
char *log2_info_str(log2_ctx *ctx);
void log2_output_line(log2_ctx *ctx, int level_word, const char *tag, const char *line, int len);

int log_level_2_int(const char *name);
const char *log_level_2_str(int level);
int log_prefix_2_int(const char *name);
const char *log_prefix_2_str(int level);
const char *log_level_2_std_str(int level);
const char *log_level_names(void);
const char *log_level_values_str(void);
uint32_t log_flags_2_int(const char *tags);

int log_level_var_add(dvar_mgr *m);
int log_level_var_get(char *buf, size_t size);
int log_level_var_set(const char *text, char *err);
