#include "libpal/os/os_system.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "libpal/env/malloc.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "liblog/log2.h"

namespace {

// system() decoded into an exit code, or its negative result.
int run_decoded(const char *cmd)
{
    int ret = os_system1(cmd);
    if (ret < 0)
        return ret;
    return os_waitpid_status_2_eno(0, ret, cmd);
}

}  // namespace

int os_system(const char *cmd) { return os_system1(cmd); }

int os_system1(const char *cmd)
{
    int ret = system(cmd);
    if (ret == -1)
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "system [%s] error: ", cmd != nullptr ? cmd : "");
    return ret;
}

int os_system_fmt(const char *fmt, ...)
{
    char cmd[OS_SYSTEM_CMD_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int len = str_vsprintf_s(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    if (len < 0 || static_cast<size_t>(len) >= sizeof cmd) {
        errno = ERANGE;
        return -1;
    }
    return run_decoded(cmd);
}

int os_system_timeout(const char *cmd, int timeout_ms)
{
    (void)timeout_ms;
    return run_decoded(cmd);
}

int os_system_capture(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    return os_popen_run(cmd, OS_POPEN_ARGV, out, err);
}

int os_system_capture_sh(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    return os_popen_run(cmd, OS_POPEN_SHELL, out, err);
}

int os_system_output_alloc(const char *cmd, int unused, char **out, char **err)
{
    return os_system_capture(cmd, unused, out, err);
}

int os_system_output(const char *cmd, int unused, char *out, size_t *size, char *err)
{
    char *out_text = nullptr;
    char *err_text = nullptr;
    int ret = os_system_capture(cmd, unused, &out_text, &err_text);
    if (out != nullptr && size != nullptr && *size > 0) {
        str_safecopy(out, *size, out_text != nullptr ? out_text : "");
        *size = strlen(out) + 1;
    }
    if (err != nullptr) {
        str_safecopy(err, OS_SYSTEM_ERR_SIZE, err_text != nullptr ? err_text : "");
        str_trim(err);
    }
    os_free(out_text);
    os_free(err_text);
    return ret;
}

int os_system_dbg(const char *cmd)
{
    char *out = nullptr;
    char *err = nullptr;
    int ret = os_system_capture(cmd, 0, &out, &err);
    LOG2(LOG2_DBG, "pal", "cmd=[%s] ret=%d\n", cmd != nullptr ? cmd : "", ret);
    if (out != nullptr)
        LOG2(LOG2_DBG, "pal", "info=[%s]\n", out);
    if (err != nullptr)
        LOG2(LOG2_DBG, "pal", "err=[%s]\n", err);
    os_free(out);
    os_free(err);
    return ret;
}
