// The application frame: the one record that the program fills and the
// platform reads (version text for crash reports, the stop procedure for
// stop signals).
#pragma once

#include "libpal/os/posix/os_panic.h"

struct app_frame {
    const char *app_ver;  // version text, none until the program sets it
    os_stop_proc_fn user_stop_proc;
    int exit_on_signal;  // 1 once the host identity is filled
};

extern app_frame g_app;
