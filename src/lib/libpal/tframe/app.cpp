/*
 * Starts and stops a program around two shared records: g_app with its identity and callbacks, and
 * g_app_options with its parsed options. app_start brings up the platform library, runs the init
 * callback and the option parser, then hands over to app_opt_set. That sets up logging, loads the
 * configuration, prints the banner and either serves a one-shot request and ends the process or
 * runs the start callbacks and turns into a daemon. app_exit undoes this, with the library closed
 * last.
 */
#include "libpal/tframe/app.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "liblog/log_conf.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/pl_check.h"
#include "libpal/env/tid_name.h"
#include "libpal/libpal.h"
#include "libpal/os/os_chdir.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/os_opt.h"
#include "libpal/os/os_time_f.h"
#include "libpal/os/posix/os_daemon.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

// Static storage starts zeroed, so a callback that the program did not set is null; the optional
// ones are tested before each call.
app_frame g_app;
app_options g_app_options;

namespace {

constexpr const char *k_tag = "pal";

// Replaces an owned option text by a copy of text.
void set_owned(char **slot, const char *text)
{
    // The copy is made before the old text is freed, so text may point into the old one. A null
    // text just clears the slot.
    char *copy = text ? os_strdup(text) : nullptr;
    os_free(*slot);
    *slot = copy;
}

void app_init_env(char *exe_dir, size_t size)
{
    // An empty exe_dir marks the directory as unknown, and later steps test for that. A failed
    // change of directory is logged and the start goes on.
    if (os_exe_get_dir(exe_dir, size) < 0)
        *exe_dir = '\0';
    if (g_app_options.chdir_exe && *exe_dir && os_chdir(exe_dir) < 0)
        LOG2(LOG2_ERR | LOG2_ERRNO, k_tag, "os_chdir(%s) error: ", exe_dir);
}

[[noreturn]] void app_conf_dump(void)
{
    if (g_app.conf_dump_proc) {
        char *text = g_app.conf_dump_proc();
        printf("%s", text ? text : "");
        // The callback hands over ownership, so its text must come from the platform allocator.
        os_free(text);
    } else {
        LOG2(LOG2_ERR, k_tag, "g_app.conf_dump_proc = NULL!\n");
    }
    os_exit(0);
}

}  // namespace

void app_start(int argc, char **argv)
{
    pl_init();
    os_thread_name_set("main");
    char now[256];
    // Both variables are set before init_proc, so that callback can already read them.
    os_setenv("proc_start_time", os_time_now_str(6, now, sizeof now), 1);
    os_setenv_fmt("pid", "%u", (unsigned)os_getpid());
    if (g_app.init_proc)
        g_app.init_proc();
    if (argv) {
        char line[APP_CMDLINE_SIZE];
        str_argv_join(argc, argv, line, sizeof line);
        str_safecopy2(g_app.cmdline, sizeof g_app.cmdline, line);
    }
    // Without an option parser the start ends here and app_opt_set is not run.
    if (!g_app.opt_get_proc)
        return;
    g_app.opt_get_proc(argc, argv);
    app_opt_set();
}

int app_opt_set(void)
{
    // These four texts go into the banner, so a missing one stops the start early.
    PL_ASSERT(k_tag, g_app.app_name != NULL, "g_app.app_name!=NULL");
    PL_ASSERT(k_tag, g_app.app_desc != NULL, "g_app.app_desc!=NULL");
    PL_ASSERT(k_tag, g_app.app_ver != NULL, "g_app.app_ver!=NULL");
    PL_ASSERT(k_tag, g_app.app_ver_date != NULL, "g_app.app_ver_date!=NULL");
    app_options &o = g_app_options;

    char exe_dir[PL_MAX_PATH];
    app_init_env(exe_dir, sizeof exe_dir);
    // Order matters: built-in defaults first, then log2_init_file, then the file, syslog and level
    // options, so that what the user chose is applied last.
    log2_ioctl_ptr(nullptr, LOG2_IOC_LEVEL_STR, "info");
    log2_ioctl_ptr(nullptr, LOG2_IOC_FLAGS_STR, "time|tid|func");
    if (!o.conf_path || !*o.conf_path) {
        PL_ASSERT(k_tag, g_app.app_conf_file != NULL, "g_app.app_conf_file!=NULL");
        char path[PL_MAX_PATH];
        set_owned(&o.conf_path, *exe_dir ? path_build2(path, sizeof path, exe_dir, g_app.app_conf_file)
                                         : g_app.app_conf_file);
    }
    log2_init_file(o.conf_path, nullptr);
    if (o.log_file_path)
        log2_set_file(nullptr, o.log_file_path);
    if (o.syslog_url) {
        log2_ioctl_ptr(nullptr, LOG2_IOC_SYSLOG_URL, o.syslog_url);
        log2_ioctl_int(nullptr, LOG2_IOC_SYSLOG_ON, 1);
    }
    if (o.log_level_name)
        log2_set_level_str(nullptr, o.log_level_name);
    // A path that does not exist, whether given as an option or built above, is replaced by the
    // plain app_conf_file. If that is relative, it is looked up from the current directory.
    if (access(o.conf_path, F_OK) != 0) {
        LOG2(LOG2_VERB, k_tag, "Load default %s\n", g_app.app_conf_file);
        set_owned(&o.conf_path, g_app.app_conf_file);
    }
    if (g_app.conf_load_proc)
        g_app.conf_load_proc(o.conf_path);
    // Applied after conf_load_proc has run, then freed and cleared at once, because app_exit does
    // not free os_opts.
    if (o.os_opts) {
        os_opt_apply(static_cast<os_opt *>(o.os_opts));
        os_opt_free(static_cast<os_opt *>(o.os_opts));
        o.os_opts = nullptr;
    }
    app_baner();

    // Comes after the configuration is loaded, so the dump can show the loaded values. The dump
    // goes to standard output and the banner to standard error, which keeps them apart.
    if (o.dump_conf)
        app_conf_dump();
    if (o.stdio_arg) {
        PL_ASSERT(k_tag, g_app.shell_stdio_loop != NULL, "g_app.shell_stdio_loop!=NULL");
        g_app.shell_stdio_loop(o.stdio_arg);
        os_exit(0);
    }
    // A one-shot command: console logging is switched off to keep its output clear, unless
    // KX_SH_DBG is set to a non-zero number. The process ends before pre_start_proc and
    // start_proc.
    if (o.connect_cmd) {
        if (os_getenv_int("KX_SH_DBG") == 0)
            log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
        PL_ASSERT(k_tag, g_app.shell_connet_cmd != NULL, "g_app.shell_connet_cmd!=NULL");
        g_app.shell_connet_cmd(o.connect_arg1, o.connect_arg2, o.connect_cmd);
        os_exit(0);
    }
    if (g_app.pre_start_proc)
        g_app.pre_start_proc();
    // Only a negative result stops the program; pre_start_proc has no way to do so.
    if (g_app.start_proc && g_app.start_proc() < 0)
        os_exit(1);
    // Missing root rights give a warning only.
    if (o.need_root && !os_is_root())
        LOG2(LOG2_WARN, k_tag, "%s privileges are required to run the program\n", "root");
    if (o.dump_dir && *o.dump_dir && !path_is_absolute(o.dump_dir)) {
        char path[8192];
        str_sprintf_s2(path, sizeof path, "%s%s", exe_dir, o.dump_dir);
        set_owned(&o.dump_dir, path);
    }
    os_painc_set_dump_dir(o.dump_dir, g_app.app_name);
    if (o.daemon) {
        os_daemonize();
        os_thread_name_set("main");
    }
    return 0;
}

void app_baner(void)
{
    char baner[256];
    str_sprintf_s(baner, sizeof baner, "%s-%s-%s v%s (%s) - %s", g_app.app_name, g_app.os_name, g_app.arch_name,
                  g_app.app_ver, g_app.app_ver_date, g_app.app_desc);
    const app_options &o = g_app_options;
    // The log and the screen are separate choices: quiet silences standard error, yet a daemon
    // still logs its banner. The command line is logged only together with the banner.
    if (o.daemon || o.log_baner) {
        LOG2(LOG2_DBG, k_tag, "%s\n", baner);
        if (o.log_cmdline)
            LOG2(LOG2_DBG | LOG2_RECORD, k_tag, "cmdline=[%s] os=[%s]\n", g_app.cmdline, os_info_str());
    }
    if (o.quiet)
        return;
    fprintf(stderr, "%s\n", baner);
    if (g_app.app_notice)
        fprintf(stderr, "%s\n", g_app.app_notice);
    if (o.daemon)
        fprintf(stderr, "daemon startup is complete, press any key to continue\n");
    fflush(stderr);
}

void app_exit(void)
{
    if (int (*proc)(void) = g_app.exit_proc) {
        // Cleared before the call, so the callback runs once even if it calls app_exit itself.
        g_app.exit_proc = nullptr;
        proc();
    }
    app_options &o = g_app_options;
    for (char **text : {&o.conf_path, &o.log_level_name, &o.log_file_path, &o.syslog_url, &o.connect_cmd,
                        &o.connect_arg1, &o.dump_dir})
        os_free(*text);
    // Resetting the options drops the freed pointers, so a second call does not free them again.
    // os_opts, stdio_arg and connect_arg2 are not freed here, only forgotten.
    o = app_options{};
    pl_exit();
}
