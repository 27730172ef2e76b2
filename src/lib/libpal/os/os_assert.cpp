#include "libpal/env/pl_check.h"

#include <csignal>
#include <unistd.h>

#include "libpal/os/posix/os_panic.h"

void pl_dump_stack(void) { LOG2(LOG2_ERR, "pal", "[%s]\n", os_stack_info()); }

void pl_assert_abort(void)
{
    sig_panic_handler(SIGSEGV);
    // The crash road may return (a configured core dump); a hard check never does.
    _exit(OS_EXIT_CRASH);
}
