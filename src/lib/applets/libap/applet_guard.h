// Scope guards of the applet library: what a die unwinding through a frame
// must still give back (pool texts, directory readers, streams).
#pragma once

#include <dirent.h>

#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_xfuncs.h"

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

// A stream of the stream layer, closed when the scope ends (kx_stdin stays
// open).
struct stream_closer {
    kxfile *stream;
    explicit stream_closer(kxfile *f) : stream(f) {}
    stream_closer(const stream_closer &) = delete;
    stream_closer &operator=(const stream_closer &) = delete;
    ~stream_closer()
    {
        if (stream)
            close_unless_stdin(stream);
    }
};
