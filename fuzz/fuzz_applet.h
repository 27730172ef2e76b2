// Shared by the fuzz targets of the applet library: a quiet set-up (no
// messages on standard error, a quiet log) and a run of test code as an
// applet, so that a die ends only that run and the pool goes with it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "applets/libap/libap.h"
#include "fuzz_input.h"
#include "libpal/os/os_file2.h"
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

// The bytes as the whole file.
inline void fuzz_write_file(const std::string &path, const std::string &bytes)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
}

// Writes the bytes as the file /tmp/fuzz_TAG.PID (one per target process);
// its name.
inline std::string fuzz_data_file(const char *tag, const std::string &bytes)
{
    static const std::string path = std::string("/tmp/fuzz_") + tag + "." + std::to_string(getpid());
    fuzz_write_file(path, bytes);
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

// Standard output (descriptor 1 and kx_stdout) into a text.
inline std::string g_fuzz_out;

inline ssize_t fuzz_out_keep(intptr_t, const void *buf, size_t len)
{
    g_fuzz_out.append(static_cast<const char *>(buf), len);
    return ssize_t(len);
}

// What body writes to standard output; standard output goes back to its
// descriptor afterwards.
inline std::string fuzz_capture_stdout(const std::function<void()> &body)
{
    g_fuzz_out.clear();
    os_file_set_std_fd_proc(os_vfd_std(1), os_vfd_std(1)->handle, nullptr, fuzz_out_keep);
    body();
    kxfile_flush(kx_stdout);
    os_vfd_set_std_procs();
    return g_fuzz_out;
}

// A new directory under /tmp, removed with what is in it when the process
// ends.
inline std::string fuzz_temp_dir(const char *prefix)
{
    static std::vector<std::string> s_dirs;
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    if (s_dirs.empty())
        atexit([] {
            for (const std::string &d : s_dirs)
                std::filesystem::remove_all(d);
        });
    s_dirs.push_back(tmpl);
    return tmpl;
}

