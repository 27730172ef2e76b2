// Scope guards of the applet library: what a die unwinding through a frame
// must still give back (pool texts, directory readers, input streams).
#pragma once

#include <dirent.h>

#include "applets/libap/applet_xfuncs.h"
#include "libpal/vfile/kxopen.h"

// A pool text, given back when the scope ends.
struct pool_text {
    char *text;
    explicit pool_text(char *t) : text(t) {}
    pool_text(const pool_text &) = delete;
    pool_text &operator=(const pool_text &) = delete;
    ~pool_text() { ap_free(text); }
};

// A C library directory reader, closed when the scope ends.
struct dir_reader {
    DIR *dir;
    explicit dir_reader(DIR *d) : dir(d) {}
    dir_reader(const dir_reader &) = delete;
    dir_reader &operator=(const dir_reader &) = delete;
    ~dir_reader()
    {
        if (dir)
            closedir(dir);
    }
};

// A stream the applet opened, closed when the scope ends; a standard stream
// or none is left alone. release() hands the stream back for a checked close.
struct owned_stream {
    kxfile *f;
    explicit owned_stream(kxfile *s) : f(s) {}
    owned_stream(const owned_stream &) = delete;
    owned_stream &operator=(const owned_stream &) = delete;
    ~owned_stream()
    {
        if (f && f != kx_stdin && f != kx_stdout && f != kx_stderr)
            kxfile_close(f);
    }
    kxfile *release()
    {
        kxfile *s = f;
        f = nullptr;
        return s;
    }
};
