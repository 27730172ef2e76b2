// The frame around the applets: the runner, the fatal-error return, the
// process-wide applet state and the applet pool.
//
// An applet is an entry function (argc, argv) -> status that runs inside the
// shell's process. A die anywhere below it (applet_die_jump) throws an
// ap_die that only the two runners catch, so destructors run on the way out
// and the run yields a status instead of ending the process. Rules for code
// that can die: never let a die cross a C library callback frame (qsort
// comparators, Lua C functions), and never catch (...) without rethrowing.
// A die with no run active is a programming error and ends the process.
//
// Every run starts and ends with no die hook, writes nothing of its own and
// flushes kx_stdout and kx_stderr when it ends. run_applet also sets bit 0 of
// applet_logmode back and, outside an in-process pipeline, destroys the pool
// when it ends; the pipeline hooks keep one pool for all of its stages.
//
// Everything here is process-wide and unlocked: applets run on the program's
// one thread, one at a time. Memory from the applet pool is valid until the
// pool is destroyed; state that outlives a run must register a drop hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct lbuf;

using applet_main_fn = int (*)(int argc, char **argv);
using applet_hook_fn = void (*)(void);

// What applet_die_jump throws; caught only by the runners.
struct ap_die {
    int status;
};

constexpr size_t APPLET_WORK_AREA_SIZE = 4096;

extern const char *cur_applet_name;  // "" until the first run; kept after a run
extern uint8_t applet_exit_status;   // status of a run that dies; 1 at each run_applet start
extern applet_hook_fn applet_die_hook;
alignas(std::max_align_t) extern unsigned char applet_work_area[APPLET_WORK_AREA_SIZE];
extern lbuf *applet_pool;

// Runs main with the command's words. "-h" or "--help" as argv[1] shows the
// usage instead (status 1). A die yields applet_exit_status.
int run_applet(applet_main_fn main, const char *name, int argc, char **argv);
// For the text interfaces: no status reset, no help check, no log-mode reset
// and the pool stays; a die yields 255.
int run_applet_nohelp(applet_main_fn main, const char *name, int argc, char **argv);

// Clears the die hook, calls it when one was set, and leaves the run.
[[noreturn]] void applet_die_jump(void);
// For a forked child: from now on a die calls the hook and then ends the
// process at once with status, never returning into the parent's frames.
// -1 turns it off.
void applet_die_set_exit(int status);

// Flushes kx_stdout and leaves the run with status (its low 8 bits); a failed
// flush dies with "standard output" and the error text instead.
[[noreturn]] void applet_flush_exit(int status);
[[noreturn]] void applet_flush_exit_ok(void);

void applet_work_area_clear(void);
// The work area as an applet's run state.
template <class T>
T *applet_work_state()
{
    static_assert(sizeof(T) <= APPLET_WORK_AREA_SIZE && alignof(T) <= alignof(std::max_align_t));
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return reinterpret_cast<T *>(applet_work_area);
}

// The pool "libap", created on demand; none when it cannot be created.
lbuf *libap_pool_get(void);
// Runs the drop hooks, then destroys the pool and all left in it; what
// lbuf_destroy gives, or 0 when there is no pool.
int libap_pool_free(void);
// fn runs just before every destruction of the pool, so that state kept in it
// is forgotten. A hook registered twice runs once. 0, or -1 when full.
int libap_pool_on_free(applet_hook_fn fn);

int libap_init(void);
int libap_exit(void);
int applets_init(void);
int applets_exit(void);
// Pipeline hooks: before the first stage and after the last one.
void applets_pool_enter(void);
void applets_pool_leave(void);
