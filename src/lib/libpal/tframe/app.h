// The application frame: the fixed skeleton that starts and stops a program
// built on the platform library. The program's main fills g_app (identity and
// callbacks) and app_options (flags), calls app_start, runs its loop and
// calls app_exit; everything else is driven by the callbacks and options.
//
// g_app also carries the host identity, filled by the library's start-up,
// which the crash road and the record log read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/os/posix/os_panic.h"

constexpr size_t APP_CMDLINE_SIZE = 4096;
constexpr size_t APP_HOST_NAME_SIZE = 128;

struct app_frame {
    const char *app_name;
    const char *app_ver;
    const char *app_ver_date;
    const char *app_desc;
    const char *app_notice;  // optional line under the banner
    char cmdline[APP_CMDLINE_SIZE];
    const char *os_name;
    const char *arch_name;
    uint64_t machine_id;  // first adapter's MAC address
    uint64_t boot_id;     // boot time in seconds
    uint64_t start_clock;  // monotonic ms at library start
    char host_name[APP_HOST_NAME_SIZE];
    uint64_t start_time;  // realtime seconds at library start
    uint16_t app_id;
    uint8_t os_id;
    uint8_t arch_id;
    uint32_t app_ver_num;  // one byte per version part, the first one highest
    const char *app_conf_file;
    int32_t stop_flag;
    int32_t exit_on_signal;  // 1 once the host identity is filled

    void (*shell_stdio_loop)(void *arg);
    void (*shell_connet_cmd)(const char *arg1, void *arg2, const char *cmd);
    int (*opt_get_proc)(int argc, char **argv);
    int (*conf_load_proc)(const char *conf_path);
    char *(*conf_dump_proc)(void);
    void (*pre_start_proc)(void);
    int (*start_proc)(void);
    os_stop_proc_fn user_stop_proc;
    int (*init_proc)(void);
    int (*exit_proc)(void);
};

// Options filled by the program's option parser and applied by app_opt_set.
// Texts are owned copies, freed by app_exit.
struct app_options {
    void *os_opts;
    char *conf_path;
    char *log_level_name;
    char *log_file_path;
    char *syslog_url;
    int32_t daemon;
    int32_t quiet;
    int32_t dump_conf;
    int32_t need_root;
    int32_t log_cmdline;
    int32_t log_baner;
    int32_t chdir_exe;
    char *connect_cmd;
    void *stdio_arg;
    void *connect_arg2;
    char *connect_arg1;
    char *dump_dir;
};

extern app_frame g_app;
extern app_options g_app_options;

// The whole start: library, thread name, environment, init callback, command
// line, option parser and app_opt_set.
void app_start(int argc, char **argv);
// What follows the option parser; 0 when it returns (several branches end the
// process).
int app_opt_set(void);
// The banner line, the notice and the daemon note on standard error.
void app_baner(void);
// The whole stop: the exit callback (once), the option texts, the platform
// library; safe to call more than once.
void app_exit(void);
