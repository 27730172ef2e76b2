// cat: the named files ("-" is standard input) one after another onto
// descriptor 1.
#include <unistd.h>

#include "applets/coreutils/coreutils.h"
#include "applets/libap/applet_fdio.h"
#include "applets/libap/applet_getopt.h"

int cat_main(int, char **argv)
{
    applet_getopt(argv, "u");  // -u: output is never held back anyway
    return cat_files(argv + optind);
}
