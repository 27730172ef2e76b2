// Runs test code as the body of a small applet of the test's own, through
// run_applet, so that dies, messages and statuses show as they do in a real
// applet; and writable argument vectors for the applet routines.
#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "applets/libap/applet_run.h"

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
