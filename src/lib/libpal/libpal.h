// Start-up and shutdown of the platform library, once per process, in a fixed
// order; the host identity in g_app. Both run on the main thread before other
// threads start and after they end.
#pragma once

// 0 always; a second call while started only logs.
int pl_init(void);
// 0 always; nothing when not started. The host identity stays in g_app.
int pl_exit(void);
// OS and architecture of the build, first MAC address, host name, boot time,
// start time and clock; sets exit_on_signal.
void os_host_info_init(void);
