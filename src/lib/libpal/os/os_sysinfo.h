// Host and system information.
#pragma once

// The OS and architecture of the build target, by the names and ids of the
// record header's tables ("linux" 2; "x86" 1, "x64" 2, "arm64" 10, "armv4tl"
// 12, "mips" 20, "loongarch32" 24, "loongarch64" 25).
const char *os_name(void);
const char *os_arch_name(void);
int os_id(void);
int os_arch_id(void);
