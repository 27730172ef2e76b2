// The program's entry: identity and callbacks for the application frame, the
// three ways in (prompt, -e string, direct command), and the program's own
// command table.
#include "opt/kxsh/main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "applets/coreutils/coreutils.h"
#include "applets/editors/awk.h"
#include "applets/editors/sed.h"
#include "applets/findutils/findutils.h"
#include "applets/libap/applet_run.h"
#include "applets/miscutils/crond.h"
#include "applets/miscutils/tree.h"
#include "applets/textutils/textutils.h"
#include "liblog/log_conf.h"
#include "liblue/luabox_main.h"
#include "libnet/libnet.h"
#include "libpal/env/malloc.h"
#include "libpal/libpal.h"
#include "libpal/os/os_exe.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/kxfile.h"
#include "libsh/libsh.h"
#include "libvfs/libvfs.h"

namespace {

// A macro and not a function, so that file, line and function name are those of the calling place.
#define MAIN_LOG(...) log2_printf(nullptr, LOG2_DBG, "tag", __FILE__, __LINE__, __func__, __VA_ARGS__)

constexpr char k_version[] = "1.0.2.0";
constexpr char k_usage[] =
    "Usage: kxsh [opt] [arguments] ...\n"
    "\t-e [\"cmd;...\"] execute string 'cmd'\n"
    "\t-c [config_file]  set config file\n"
    "\t-o [log_file]     set output log file\n"
    "\t-l [log_level] set log level: verb, dbg, info, warn, err\n"
    "\t-v show version\n"
    "\t-h display this help\n";

// Each applet row hands its words to the applet runner under the row's name.
#define APP_CMD(name)                                          \
    int app_cmd_##name(libsh_ctx *, int argc, char **argv)     \
    {                                                          \
        return run_applet(name##_main, #name, argc, argv);     \
    }

// APP_CMD(cat) defines app_cmd_cat, which passes cat_main and "cat" to run_applet. A new applet
// needs its line here and a row in g_app_cmds.
APP_CMD(cat)
APP_CMD(cp)
APP_CMD(mv)
APP_CMD(rm)
APP_CMD(rmdir)
APP_CMD(ln)
APP_CMD(link)
APP_CMD(od)
APP_CMD(cut)
APP_CMD(split)
APP_CMD(tr)
APP_CMD(sort)
APP_CMD(cmp)
APP_CMD(uniq)
APP_CMD(sed)
APP_CMD(grep)
APP_CMD(awk)
APP_CMD(ls)
APP_CMD(du)
APP_CMD(tree)
APP_CMD(find)
APP_CMD(sleep)
APP_CMD(crond)

int app_cmd_lua(libsh_ctx *, int argc, char **argv) { return luabox_lua_main(argc, argv); }

// The program's commands beside the shell's own; rows join as their
// commands are built.
const libsh_cmd g_app_cmds[] = {
    {"cat", app_cmd_cat, nullptr, "Concatenate and display files"},
    {"cp", app_cmd_cp, nullptr, "Copy files and directories"},
    {"mv", app_cmd_mv, nullptr, "Move (rename) files"},
    {"rm", app_cmd_rm, nullptr, "Remove files"},
    {"rmdir", app_cmd_rmdir, nullptr, "Remove empty directories"},
    {"ln", app_cmd_ln, nullptr, "Create hard and symbolic links"},
    {"link", app_cmd_link, nullptr, "Create a hard link"},
    {"od", app_cmd_od, nullptr, "Dump files in octal and other formats"},
    {"cut", app_cmd_cut, nullptr, "cut selects parts of lines."},
    {"split", app_cmd_split, nullptr, "Split a file into pieces"},
    {"tr", app_cmd_tr, nullptr, "Translate or delete characters"},
    {"sort", app_cmd_sort, nullptr, "Sort lines of text files"},
    {"cmp", app_cmd_cmp, nullptr, "Compare two files byte by byte"},
    {"uniq", app_cmd_uniq, nullptr, "Report or omit repeated lines"},
    {"sed", app_cmd_sed, nullptr, "Stream editor for filtering and transforming text"},
    {"grep", app_cmd_grep, nullptr, "Search for patterns in files"},
    {"awk", app_cmd_awk, nullptr, "Pattern scanning and processing language"},
    {"ls", app_cmd_ls, nullptr, "List directory contents"},
    {"du", app_cmd_du, nullptr, "Estimate file space usage"},
    {"tree", app_cmd_tree, nullptr, "Display directories as trees"},
    {"find", app_cmd_find, nullptr, "Search for files in a directory hierarchy"},
    {"sleep", app_cmd_sleep, nullptr, "Delay for a specified time"},
    {"crond", app_cmd_crond, nullptr, "Unix scheduler for automating tasks"},
    {"lua", app_cmd_lua, nullptr, "lua shell"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Keeps a private copy in the slot, so a repeated option replaces the earlier value and the last
// one counts.
void set_option(char **slot, const char *value)
{
    // The old string is freed before value is copied, so value must not point into it.
    os_free(*slot);
    *slot = safe_strdup(value);
}

// The text goes to standard error for -h as well; the status tells a request (0) from a bad option
// (1).
[[noreturn]] void usage_exit(int status)
{
    app_baner();
    fputs(k_usage, stderr);
    fflush(stderr);
    exit(status);
}

// The -e string: the log as the options before it ask, then its fields.
[[noreturn]] void run_cmd_string(const char *cmds)
{
    MAIN_LOG("cmd=[%s]\n", cmds);
    app_options &o = g_app_options;
    // The config file is loaded first and the -o and -l values are applied after it, in whatever
    // order the options stood on the command line.
    if (o.conf_path)
        log2_init_file(o.conf_path, nullptr);
    if (o.log_file_path)
        log2_set_file(nullptr, o.log_file_path);
    if (o.log_level_name)
        log2_set_level_str(nullptr, o.log_level_name);
    libsh_loop_cmds(cmds);  // ends the process: 0, or 1 when output was lost
}

// kxsh CMD ARGS...: the command's result is the exit status, 1 when its
// output could not be written.
[[noreturn]] void run_direct(int argc, char **argv)
{
    if (const char *conf = os_getenv("KX_LOG_CONF")) {
        MAIN_LOG("log_conf=[%s]\n", conf);
        log2_init_file(conf, nullptr);
        // Unset after the last use of conf, whose text may live in the environment itself;
        // programs started later then do not inherit the setting.
        os_unsetenv("KX_LOG_CONF");
    }
    if (const char *file = os_getenv("KX_LOG_FILE")) {
        MAIN_LOG("log_file=[%s]\n", file);
        log2_set_file(nullptr, file);
        os_unsetenv("KX_LOG_FILE");
    }
    // Must come before the command runs, or the log lines of its start would miss the console.
    app_cmd_log_switch(argv[1]);
    // The program's own name is dropped: kxsh ls -l arrives with argc 3 and runs as two words,
    // "ls" and "-l".
    int rc = libsh_exec_argv(argc - 1, argv + 1);
    if (libsh_output_errno())
        rc = 1;  // its output was lost
    app_exit();
    // An exit status has eight bits, so a result of -1 is seen as 255 and 256 as 0.
    exit(rc & 0xff);
}

}  // namespace

void app_cmd_log_switch(const char *name)
{
    // A result of 0 means the name is in the list. This undoes the switch-off in main for these
    // two commands; for others the console setting stays as it was.
    if (str_in_list(name, "lua|crond", '|') == 0)
        log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 1);
}

int app_opt_get(int argc, char **argv)
{
    // The first word decides before getopt sees anything, so a command keeps its own options: in
    // kxsh ls -l the -l belongs to ls and is not taken for a log level.
    if (argc >= 2 && argv[1][0] != '-')
        run_direct(argc, argv);
    app_options &o = g_app_options;
    int c;
    // '+': stop at the first operand, as the target's C library does.
    while ((c = getopt(argc, argv, "+c:e:o:l:vh")) != -1) {
        switch (c) {
        case 'c':
            set_option(&o.conf_path, optarg);
            break;
        case 'e':
            // Does not return, which is why no break follows. Options after -e are not parsed, so
            // -c, -o and -l have to stand before it to have an effect.
            run_cmd_string(optarg);
        case 'o':
            set_option(&o.log_file_path, optarg);
            break;
        case 'l':
            // The level takes effect at once; the name is kept too, so that run_cmd_string can set
            // it again after loading the config file.
            log2_set_level_str(nullptr, optarg);
            set_option(&o.log_level_name, optarg);
            break;
        case 'v':
            printf("%s\n", k_version);
            // Flushed before the status is chosen, because a write error may not show until the
            // buffered text goes out.
            libsh_flush_std();
            exit(libsh_output_errno() ? 1 : 0);
        case 'h':
            usage_exit(0);
        // getopt returns '?' for an unknown option or a missing argument, and both end here.
        default:
            usage_exit(1);
        }
    }
    return 0;
}

int app_conf_loaded(const char *) { return 0; }

int app_stop_server(void)
{
    MAIN_LOG("==>\n");
    // Only 0 is replaced, so a different nonzero value already stored is kept.
    if (g_app.stop_flag == 0)
        g_app.stop_flag = 1;
    return 0;
}

// Runs inside the signal handler: ends at once, without the library's
// teardown, which the interrupted code may be in the middle of.
void app_sig_stop_handler(int)
{
    MAIN_LOG("stop_server ==>\n");
    app_stop_server();
    _exit(0);
}

// Brings up the layers from the bottom: library and applets first, then the file layer with its
// volume driver, then the shell that runs commands on top of them. The command table and the hooks
// are handed over once libsh_init has run.
int app_shell_init(void)
{
    pl_init();
    applets_init();
    // 0x200000 bytes are 2 MiB.
    kxfile_set_rw_bsize(0x200000);
    // volume paths ("0:/x") and paths through archives reach the mounts
    kxfile_vfs_set_drv(vfs_kxfile_drv());
    libsh_setup setup{">"};
    libsh_init(&setup);
    libsh_set_app_cmds(g_app_cmds);
    // The shell can end the process by itself, as libsh_loop_cmds does, and main's own app_exit
    // call is not reached then; the hook gives the shell the frame's exit to run.
    libsh_set_exit_hook(app_exit);
    // The two hooks form a pair: applets run between enter and leave share one pool.
    libsh_set_system_hooks(applets_pool_enter, applets_pool_leave);
    return 0;
}

// Takes down the shell first, since its commands use the layers below, and the applets last, as
// they were set up before it.
int app_shell_exit(void)
{
    libsh_exit();
    libvfs_uninit();
    libnet_exit();
    applets_exit();
    return 0;
}

int app_stdio_loop(void) { return libsh_loop(); }

// Fills in the frame's identity, callbacks and options before app_start, which gets the command
// line. A direct command or an -e string ends the process inside app_opt_get, so the libsh_loop
// call below serves the prompt alone.
int main(int argc, char **argv)
{
    g_app.app_name = "kxsh";
    g_app.app_ver = k_version;
    // One byte for each part of k_version: 01 00 02 00 stands for 1.0.2.0. Change the two
    // together.
    g_app.app_ver_num = 0x01000200;
    g_app.app_ver_date = "2025-7-12";
    g_app.app_desc = "KEXON Shell Tool";
    g_app.app_notice = "Commands, file and text utilities and a Lua host in one program; `help` lists them.";
    g_app.app_conf_file = "kxsh.ini";
    g_app.opt_get_proc = app_opt_get;
    g_app.conf_load_proc = app_conf_loaded;
    g_app.user_stop_proc = app_sig_stop_handler;
    g_app.init_proc = app_shell_init;
    g_app.exit_proc = app_shell_exit;
    g_app_options.need_root = 0;
    g_app_options.log_cmdline = 0;
    g_app_options.log_baner = 1;
    g_app_options.chdir_exe = 1;

    // Done before app_start, so the console is already quiet during start-up. A nonzero KX_SH_DBG
    // leaves it alone, and app_cmd_log_switch may turn it on again later.
    if (os_getenv_int("KX_SH_DBG") == 0)
        log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
    app_start(argc, argv);
    libsh_loop();
    app_exit();
    return 0;
}
