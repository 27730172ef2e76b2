#include "libpal/os/os_sysinfo.h"

const char *os_name(void) { return "linux"; }

const char *os_arch_name(void)
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i386";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "arm";
#elif defined(__mips__)
    return "mips";
#elif defined(__riscv)
    return "riscv";
#elif defined(__powerpc__)
    return "powerpc";
#else
    return "unknown";
#endif
}
