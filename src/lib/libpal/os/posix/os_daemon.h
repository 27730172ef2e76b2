// Turns the calling process into a daemon: two forks around setsid, SIGHUP
// ignored, the standard streams on /dev/null. The umask and the working
// directory are kept. No state.
#pragma once

// 0 in the detached grandchild (the caller and the first child end with
// status 0); -1 when a fork fails.
int os_daemonize(void);
