/*
 * Runs the chosen stat call and folds its outcome into one number, with ENOENT as an ordinary
 * answer and other errors reported.
 */
#include "applets/coreutils/path_probe.h"

#include <cerrno>

#include "applets/libap/applet_msg.h"

int path_probe_with(const char *path, struct stat *st, stat_fn fn)
{
    if (fn(path, st) == 0)
        return S_ISDIR(st->st_mode) ? 3 : 1;
    if (errno == ENOENT)
        return 0;
    ap_perror_msg("can't stat '%s'", path);
    return -1;
}

int path_probe(const char *path, struct stat *st) { return path_probe_with(path, st, stat); }
