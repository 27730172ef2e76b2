/*
 * Runs an applet's main so that a die below it comes back as a return value, or ends the process
 * once applet_die_set_exit has given a status. Both run functions set up a run_frame and catch the
 * ap_die thrown by applet_die_jump; the frame's destructor flushes the output on return and on a
 * caught die. The pool is created on first use and freed after the outermost run_applet, unless
 * the pipeline hooks keep it until applets_pool_leave.
 */
#include "applets/libap/applet_run.h"

#include <unistd.h>

#include <cstring>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_usage.h"
#include "libpal/env/pl_check.h"
#include "libpal/memory/lbuf.h"
#include "libpal/vfile/kxopen.h"

const char *cur_applet_name = "";
uint8_t applet_exit_status = 1;
applet_hook_fn applet_die_hook;
alignas(std::max_align_t) unsigned char applet_work_area[APPLET_WORK_AREA_SIZE];
lbuf *applet_pool;

namespace {

// Carried by the exception: run_applet_nohelp returns it, while run_applet returns
// applet_exit_status instead.
constexpr int k_die_status = 255;
constexpr size_t k_max_drop_hooks = 8;

int g_run_depth;          // runs in progress; more than 1 only when a run starts another
bool g_in_pipeline;       // between the pipeline hooks
int g_die_exit = -1;      // >= 0: a die ends the process with this status
applet_hook_fn g_drop_hooks[k_max_drop_hooks];

void flush_std(kxfile *f, const char *what)
{
    if (f && kxfile_flush(f) != 0)
        LOG2(LOG2_ERR | LOG2_ERRNO, "tag", "%s: flush of %s failed", cur_applet_name, what);
}

// State of one run, set up on entry and put back on every way out.
class run_frame {
public:
    run_frame(const char *name, bool prompt_run) : prompt_run_(prompt_run)
    {
        // A nested run starts without a hook, and its destructor puts the outer run's back.
        outer_hook_ = g_run_depth ? applet_die_hook : nullptr;
        g_run_depth++;
        applet_die_hook = nullptr;
        if (prompt_run)
            applet_logmode |= 1;
        logmode_ = applet_logmode;
        cur_applet_name = name;
    }
    ~run_frame()
    {
        flush_std(kx_stdout, "standard output");
        flush_std(kx_stderr, "standard error");
        applet_die_hook = outer_hook_;
        applet_logmode = logmode_;
        g_run_depth--;
        // A nested run must not free blocks the outer run still uses, and the runs of a pipeline
        // share one pool.
        if (prompt_run_ && g_run_depth == 0 && !g_in_pipeline)
            libap_pool_free();
    }
    run_frame(const run_frame &) = delete;
    run_frame &operator=(const run_frame &) = delete;

private:
    bool prompt_run_;
    uint8_t logmode_;
    applet_hook_fn outer_hook_;
};

}  // namespace

int run_applet(applet_main_fn main, const char *name, int argc, char **argv)
{
    applet_exit_status = 1;
    run_frame frame(name, true);
    try {
        // Looks at the first argument only; "-l --help" goes to main.
        if (argc > 1 && argv[1] && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
            ap_show_usage();
        return main(argc, argv);
    } catch (const ap_die &) {
        return applet_exit_status;
    }
}

int run_applet_nohelp(applet_main_fn main, const char *name, int argc, char **argv)
{
    run_frame frame(name, false);
    try {
        return main(argc, argv);
    } catch (const ap_die &die) {
        return die.status;
    }
}

void applet_die_jump(void)
{
    applet_hook_fn hook = applet_die_hook;
    // Cleared before the call, so that a die inside the hook does not run it again.
    applet_die_hook = nullptr;
    if (hook)
        hook();
    // _exit runs no destructors, so the flush in run_frame is passed over; applet_flush_exit
    // flushes kx_stdout beforehand.
    if (g_die_exit >= 0)
        _exit(g_die_exit);
    PL_ASSERT("tag", g_run_depth > 0, "applet_die_jump outside an applet run");
    throw ap_die{k_die_status};
}

void applet_die_set_exit(int status) { g_die_exit = status; }

void applet_flush_exit(int status)
{
    if (kxfile_flush(kx_stdout) != 0)
        ap_simple_perror_msg_and_die("standard output");
    applet_exit_status = uint8_t(status);
    applet_die_jump();
}

void applet_flush_exit_ok(void) { applet_flush_exit(0); }

void applet_work_area_clear(void) { memset(applet_work_area, 0, sizeof applet_work_area); }

lbuf *libap_pool_get(void)
{
    if (!applet_pool) {
        lbuf_param param{};
        param.name = "libap";
        applet_pool = lbuf_new(&param);
    }
    return applet_pool;
}

int libap_pool_free(void)
{
    if (!applet_pool)
        return 0;
    // The hooks run while the pool still exists, so they can use its blocks once more. They stay
    // registered for the next pool.
    for (applet_hook_fn fn : g_drop_hooks)
        if (fn)
            fn();
    lbuf *pool = applet_pool;
    applet_pool = nullptr;
    return lbuf_destroy(pool);
}

int libap_pool_on_free(applet_hook_fn fn)
{
    for (applet_hook_fn &slot : g_drop_hooks) {
        // Slots fill from the front and are not emptied, so registering a hook again changes
        // nothing; a ninth different one gets -1.
        if (slot == fn)
            return 0;
        if (!slot) {
            slot = fn;
            return 0;
        }
    }
    LOG2(LOG2_ERR, "tag", "no room for another pool drop hook");
    return -1;
}

int libap_init(void)
{
    libap_pool_get();
    return 0;
}

int libap_exit(void)
{
    libap_pool_free();
    return 0;
}

int applets_init(void) { return libap_init(); }

int applets_exit(void) { return libap_exit(); }

void applets_pool_enter(void)
{
    g_in_pipeline = true;
    libap_pool_get();
}

void applets_pool_leave(void)
{
    libap_pool_free();
    g_in_pipeline = false;
}
