// Runs test code as the body of a small applet of the test's own, through
// run_applet, so that dies, messages and statuses show as they do in a real
// applet; and writable argument vectors for the applet routines.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "applets/libap/applet_run.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxopen.h"

inline std::function<int()> g_applet_body;

inline int applet_body_main(int, char **) { return g_applet_body(); }

// The run's status: what body returns, or the status of its die.
inline int run_main(const char *name, std::function<int()> body)
{
    g_applet_body = std::move(body);
    char *argv[] = {const_cast<char *>(name), nullptr};
    return run_applet(applet_body_main, name, 1, argv);
}

// 0 when body comes back, else the status of its die.
inline int run_body(const char *name, const std::function<void()> &body)
{
    return run_main(name, [&body] {
        body();
        return 0;
    });
}

// A writable argument vector ending with none; the words live as long as it.
class Args {
public:
    Args(std::initializer_list<std::string> words) : words_(words) { link(); }
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) { link(); }
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    char **argv() { return ptrs_.data(); }
    int argc() const { return int(words_.size()); }
    // The words in their current order (the parser may reorder them).
    std::vector<std::string> now() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < words_.size(); i++)
            out.emplace_back(ptrs_[i]);
        return out;
    }

private:
    void link()
    {
        for (std::string &w : words_)
            ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    std::vector<std::string> words_;
    std::vector<char *> ptrs_;
};

// Standard input (descriptor 0 and kx_stdin) reads the given text until the
// standard objects get their own procedures back (os_vfd_set_std_procs, as
// StdCapture's tear-down does).
inline std::string g_stdin_text;
inline size_t g_stdin_pos;

inline ssize_t stdin_feed_read(intptr_t, void *buf, size_t len)
{
    size_t n = std::min(len, g_stdin_text.size() - g_stdin_pos);
    memcpy(buf, g_stdin_text.data() + g_stdin_pos, n);
    g_stdin_pos += n;
    return ssize_t(n);
}

inline void feed_stdin(std::string text)
{
    g_stdin_text = std::move(text);
    g_stdin_pos = 0;
    os_file_set_std_fd_proc(os_vfd_std(0), os_vfd_std(0)->handle, stdin_feed_read, nullptr);
    KXLOCK(kx_stdin);
    kx_stdin->rpos = kx_stdin->rend;
    kx_stdin->flags &= ~(KXF_EOF | KXF_ERR);
    KXUNLOCK(kx_stdin);
}
