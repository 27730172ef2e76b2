/*
 * Brings the platform library up and down and records the host's identity in g_app. One flag,
 * g_started, pairs pl_init with pl_exit, so repeated calls of either skip the main work.
 */
#include "libpal/libpal.h"

#include <cstring>

#include "liblog/log_conf.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/env/tid_name.h"
#include "libpal/memory/memory.h"
#include "libpal/os/os_exe.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/os/os_mac.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/kxfile.h"

namespace {
uint8_t g_started;
}

void os_host_info_init(void)
{
    g_app.os_name = os_name();
    g_app.arch_name = os_arch_name();
    g_app.os_id = (uint8_t)os_id();
    g_app.arch_id = (uint8_t)os_arch_id();
    g_app.machine_id = os_mac_u64();
    os_hostname(g_app.host_name, sizeof g_app.host_name);
    g_app.boot_id = (uint64_t)os_boot_time();
    os_time now;
    os_time_get(&now);
    g_app.start_time = (uint64_t)now.sec;
    g_app.start_clock = os_clock_ms();
    g_app.exit_on_signal = 1;
}

int pl_init(void)
{
    // This and the log line run on each call, ahead of the check.
    os_std_fds_init();
    LOG2(LOG2_VERB, "pal", "==>\n");
    if (g_started)
        return 0;
    g_started = 1;
    // Applied before the remaining steps so that their log output already follows the chosen
    // level.
    if (const char *level = os_getenv("KX_LOG_LEVEL"))
        log2_set_level_str(nullptr, level);
    os_lib_init();
    // A failure here is only logged; start-up goes on and still returns 0.
    if (!os_socket_init_env())
        LOG2(LOG2_ERR, "pal", "os_socket_init_env failed\n");
    mem_init();
    os_vfd_init();
    kxfile_init();
    os_host_info_init();
    return 0;
}

int pl_exit(void)
{
    if (!g_started)
        return 0;
    // Clearing the flag lets a later pl_init run the full sequence again.
    g_started = 0;
    os_lib_exit();
    os_thread_name_exit();
    log2_exit(nullptr);
    kxfile_exit();
    os_vfd_exit();
    log2_exit(nullptr);
    return 0;
}
