// Shared by the fuzz targets of the applet library: a quiet set-up (no
// messages on standard error, a quiet log) and a run of test code as an
// applet, so that a die ends only that run and the pool goes with it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "applets/libap/libap.h"
#include "fuzz_input.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"

inline void fuzz_applet_init()
{
    fuzz_quiet_log();
    os_vfd_init();
    kxfile_init();
    applet_logmode = 0;
}

inline std::function<void()> g_fuzz_body;

inline int fuzz_applet_main(int, char **)
{
    applet_logmode = 0;
    g_fuzz_body();
    return 0;
}

// The body's status: 0, or that of its die.
inline int fuzz_as_applet(std::function<void()> body)
{
    g_fuzz_body = std::move(body);
    char name[] = "fz";
    char *argv[] = {name, nullptr};
    return run_applet(fuzz_applet_main, name, 1, argv);
}

// A binary stream holding the bytes, positioned at the start.
inline kxfile *fuzz_stream(const std::string &bytes)
{
    kxfile *f = kxfile_tmpfile();
    if (!f)
        abort();
    kxfile_write(bytes.data(), 1, bytes.size(), f);
    kxfile_rewind(f);
    return f;
}

// Descriptor 1 onto /dev/null, for targets whose runs write output.
inline void fuzz_stdout_to_null()
{
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    close(fd);
}

// Writes the bytes as the file /tmp/fuzz_TAG.PID (one per target process);
// its name.
inline std::string fuzz_data_file(const char *tag, const std::string &bytes)
{
    static const std::string path = std::string("/tmp/fuzz_") + tag + "." + std::to_string(getpid());
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
    return path;
}

// A tokenising line reader over the bytes, closed (with its stream) when
// the holder goes; only inside an applet run.
struct fuzz_tokline {
    tokline_parser *p;
    explicit fuzz_tokline(const std::string &bytes)
        : p(static_cast<tokline_parser *>(xzalloc(sizeof(tokline_parser))))
    {
        p->stream = fuzz_stream(bytes);
    }
    ~fuzz_tokline() { tokline_close(p); }
    fuzz_tokline(const fuzz_tokline &) = delete;
    fuzz_tokline &operator=(const fuzz_tokline &) = delete;
};
