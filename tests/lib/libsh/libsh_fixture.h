// Shared by the shell library's tests: a shell context whose channel is one
// end of a socket pair, so that everything a command prints can be read back
// byte for byte; a small program command table; writable argument vectors;
// and a runner for code that ends its process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libsh/libsh.h"

namespace shtest {

// Words a test command was called with, in call order.
inline std::vector<std::vector<std::string>> &calls()
{
    static std::vector<std::vector<std::string>> c;
    return c;
}

// Prints its arguments as "[a|b]" and records the call.
inline int cmd_record(libsh_ctx *ctx, int argc, char **argv)
{
    calls().emplace_back(argv, argv + argc);
    std::string text = "[";
    for (int i = 1; i < argc; i++)
        text += std::string(i > 1 ? "|" : "") + argv[i];
    text += "]\n";
    if (ctx)
        ctx->write_fn(ctx->channel, text.c_str());
    return 0;
}

inline int cmd_fail(libsh_ctx *, int, char **) { return -3; }

inline const libsh_cmd k_test_cmds[] = {
    {"tcmd", cmd_record, nullptr, "Test command"},
    {"tfail", cmd_fail, nullptr, "Failing command"},
    {nullptr, nullptr, nullptr, nullptr},
};

// A writable argument vector ending with none.
class Argv {
public:
    Argv(std::initializer_list<const char *> words)
    {
        for (const char *w : words)
            store_.emplace_back(w, w + strlen(w) + 1);
        for (auto &s : store_)
            ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;
    int argc() const { return (int)store_.size(); }
    char **argv() { return ptrs_.data(); }

private:
    std::vector<std::vector<char>> store_;
    std::vector<char *> ptrs_;
};

// Everything that can be read from fd now (the fd is non-blocking).
inline std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

inline void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A NET_MODE context over a socket pair; output() is what reached the peer.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        set_nonblock(fds_[0]);
        set_nonblock(fds_[1]);
        libsh_set_app_cmds(k_test_cmds);
        libsh_init(nullptr);
        ASSERT_EQ(libsh_loop_ctx_init(&ctx_, &nc_, LIBSH_NET_MODE, fds_[0] + 1), 0);
        calls().clear();
    }
    void TearDown() override
    {
        libsh_exit();
        libsh_set_app_cmds(nullptr);
        libsh_set_exit_hook(nullptr);
        g_libsh.exit_hook_ran = 0;
        close(fds_[0]);
        close(fds_[1]);
    }
    int run(const std::string &line) { return libsh_exec_line(&ctx_, line.c_str()); }
    std::string output() { return drain(fds_[1]); }
    // The output of one line.
    std::string run_out(const std::string &line, int *rc = nullptr)
    {
        int r = run(line);
        if (rc)
            *rc = r;
        return output();
    }

    libsh_ctx ctx_{};
    net_channel nc_{};
    int fds_[2] = {-1, -1};
};

struct ChildResult {
    std::string out;
    int status;  // exit status, or 1000 + signal
};

// Runs body in a child whose standard input gives input and whose standard
// output is collected; body may end the process itself.
inline ChildResult run_child(const std::string &input, const std::function<void()> &body)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return {"", -1};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        body();
        fflush(stdout);
        _exit(99);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != (ssize_t)input.size())
        ADD_FAILURE() << "short write to the child";
    close(in[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        r.out.append(buf, (size_t)n);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    return r;
}

// The text with every NUL shown as "<0>".
inline std::string show_nul(const std::string &s)
{
    std::string r;
    for (char c : s)
        r += c ? std::string(1, c) : std::string("<0>");
    return r;
}

}  // namespace shtest
