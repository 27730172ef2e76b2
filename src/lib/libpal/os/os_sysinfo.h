// Host and system information.
#pragma once

// The OS and architecture names of the build target ("linux", "x86_64", ...).
const char *os_name(void);
const char *os_arch_name(void);
