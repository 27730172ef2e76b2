/*
 * Answers the host queries from constants fixed at build time, so they describe the target
 * compiled for, and an unlisted architecture stops the build.
 */
#include "libpal/os/os_sysinfo.h"

namespace {

struct target_arch {
    int id;
    const char *name;
};

// 64-bit LoongArch is tested first, since its compilers define __loongarch__ too.
constexpr target_arch k_arch =
#if defined(__x86_64__)
    {2, "x64"};
#elif defined(__i386__)
    {1, "x86"};
#elif defined(__aarch64__)
    {10, "arm64"};
#elif defined(__arm__)
    {12, "armv4tl"};
#elif defined(__mips__)
    {20, "mips"};
#elif defined(__loongarch64)
    {25, "loongarch64"};
#elif defined(__loongarch__)
    {24, "loongarch32"};
#else
#error "unknown build target"
#endif

}  // namespace

const char *os_name(void) { return "linux"; }
int os_id(void) { return 2; }
const char *os_arch_name(void) { return k_arch.name; }
int os_arch_id(void) { return k_arch.id; }
