// sleep: seconds (or "inf..." for ever). A SIGINT (^C at the prompt) ends
// the sleep, not the shell: the run gives 130 and the next command follows.
#include <signal.h>
#include <strings.h>
#include <time.h>

#include <cstdint>

#include "applets/libap/applet_text.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_xnum.h"
#include "applets/textutils/textutils.h"
#include "libpal/env/os_proc.h"

namespace {

volatile sig_atomic_t g_interrupted;

void on_interrupt(int) { g_interrupted = 1; }

// The shell's SIGINT handling while a sleep runs, put back afterwards (also
// when a die unwinds the run).
class interrupt_guard {
public:
    interrupt_guard()
    {
        g_interrupted = 0;
        struct sigaction sa = {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_);
    }
    ~interrupt_guard() { sigaction(SIGINT, &old_, nullptr); }
    interrupt_guard(const interrupt_guard &) = delete;
    interrupt_guard &operator=(const interrupt_guard &) = delete;

private:
    struct sigaction old_;
};

uint64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace

int sleep_main(int, char **argv)
{
    char **args = skip_double_dash(argv);
    if (!*args)
        ap_show_usage();
    bool forever = strncasecmp(*args, "inf", 3) == 0;
    uint32_t seconds = forever ? UINT32_MAX : xnum_uint(*args);
    bool endless = forever || seconds == UINT32_MAX;  // all bits set: os_sleep's sleep without end
    interrupt_guard guard;
    uint64_t deadline = now_ms() + uint64_t(seconds) * 1000;
    while (!g_interrupted) {
        uint64_t now = now_ms();
        if (!endless && now >= deadline)
            break;
        // Pieces of at most a second: a signal that is not SIGINT does not end the sleep.
        uint64_t left = endless ? 1000 : deadline - now;
        os_sleep_ms(uint32_t(left < 1000 ? left : 1000));
    }
    return g_interrupted ? 130 : 0;
}
