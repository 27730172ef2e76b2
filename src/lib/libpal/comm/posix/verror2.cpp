#include "libpal/comm/posix/verror2.h"

#include <cerrno>
#include <cstring>

#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer, returns 0); take the text from either.
[[maybe_unused]] const char *strerror_text(const char *text, const char *) { return text; }
[[maybe_unused]] const char *strerror_text(int rc, const char *buf) { return rc == 0 ? buf : ""; }

}  // namespace

char *os_errno_str(int eno, char *buf, size_t size)
{
    char tmp[256];
    const char *text = eno == 0 ? "ok" : strerror_text(strerror_r(eno, tmp, sizeof(tmp)), tmp);
    // A bad buffer has been reported by the copy and is left alone.
    if (str_safecopy2(buf, size, text) != 0)
        return buf;
    if (*str_trim(buf) == '\0')
        str_sprintf_s(buf, size, "unkown os_errno=%u (0x%x)", static_cast<unsigned>(eno),
                      static_cast<unsigned>(eno));
    return buf;
}

const char *os_last_error_str(void)
{
    return os_error_str(errno);
}

const char *os_error_str(int eno)
{
    return eno == 0 ? "ok" : strerror(eno);
}
