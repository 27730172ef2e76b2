// Test harness of the line editor: a child process reads lines with the
// editor on a pseudo-terminal, the test types keys into the master side and
// watches a small VT100 screen model fed with what the child prints.
//
// The slave starts without canonical mode, echo and signal keys, so keys
// typed ahead are neither echoed nor turned into signals while the editor
// handles the previous one. Each line the child reads comes back through a
// pipe as "L<text>", or "N<eof flag>" for none. The child starts with an
// empty history.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lined/lined.h"

// Cursor, grid and the few sequences the editor and "clear" emit.
class Screen {
public:
    Screen(int rows, int cols) { resize(rows, cols); }

    void resize(int rows, int cols)
    {
        rows_ = rows;
        cols_ = cols;
        grid_.resize(rows);
        for (auto &line : grid_)
            line.resize(cols, ' ');
        row_ = std::min(row_, rows - 1);
        col_ = std::min(col_, cols - 1);
        wrap_ = false;
    }

    void feed(const std::string &bytes)
    {
        for (char c : bytes)
            put(c);
    }

    // Row r without trailing blanks.
    std::string row(int r) const
    {
        std::string s = grid_[r];
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    std::string text() const
    {
        std::string all;
        for (int r = 0; r < rows_; r++)
            all += row(r) + "\n";
        return all;
    }
    bool contains(const std::string &s) const { return text().find(s) != std::string::npos; }
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    int scrolled() const { return scrolled_; }

private:
    void line_feed()
    {
        wrap_ = false;
        if (row_ + 1 < rows_) {
            row_++;
            return;
        }
        grid_.erase(grid_.begin());
        grid_.push_back(std::string(cols_, ' '));
        scrolled_++;
    }

    void put(char c)
    {
        if (esc_) {
            escape(c);
            return;
        }
        unsigned char u = (unsigned char)c;
        if (c == '\033') {
            esc_ = true;
            seq_.clear();
        } else if (c == '\r') {
            col_ = 0;
            wrap_ = false;
        } else if (c == '\n') {
            line_feed();
        } else if (c == '\b') {
            if (col_ > 0 && !wrap_)
                col_--;
            wrap_ = false;
        } else if (u >= 0x20 && u < 0x7f) {
            if (wrap_) {
                col_ = 0;
                line_feed();
            }
            grid_[row_][col_] = c;
            if (col_ + 1 < cols_)
                col_++;
            else
                wrap_ = true;
        }
    }

    int param(size_t i, int def) const
    {
        std::vector<int> ps;
        std::string cur;
        for (char c : seq_.substr(1, seq_.size() - 2) + ";") {
            if (c == ';') {
                ps.push_back(cur.empty() ? -1 : atoi(cur.c_str()));
                cur.clear();
            } else if (c >= '0' && c <= '9') {
                cur += c;
            }
        }
        return i < ps.size() && ps[i] > 0 ? ps[i] : def;
    }

    void escape(char c)
    {
        seq_ += c;
        if (seq_.size() == 1 && c != '[') {
            esc_ = false;  // a two-byte sequence: nothing the model needs
            return;
        }
        if (seq_.size() == 1 || !(c >= 0x40 && c <= 0x7e))
            return;
        esc_ = false;
        if (c == 'm' || c == 'h' || c == 'l')
            return;  // colours and modes keep a pending wrap, as terminals do
        wrap_ = false;
        int n = param(0, 1);
        switch (c) {
        case 'A': row_ = std::max(0, row_ - n); break;
        case 'B': row_ = std::min(rows_ - 1, row_ + n); break;
        case 'C': col_ = std::min(cols_ - 1, col_ + n); break;
        case 'D': col_ = std::max(0, col_ - n); break;
        case 'H':
            row_ = std::min(rows_, param(0, 1)) - 1;
            col_ = std::min(cols_, param(1, 1)) - 1;
            break;
        case 'J':
            if (param(0, 0) == 0) {
                grid_[row_].replace(col_, cols_ - col_, cols_ - col_, ' ');
                for (int r = row_ + 1; r < rows_; r++)
                    grid_[r].assign(cols_, ' ');
            } else {
                for (auto &line : grid_)
                    line.assign(cols_, ' ');
            }
            break;
        case 'K': grid_[row_].replace(col_, cols_ - col_, cols_ - col_, ' '); break;
        default: break;
        }
    }

    int rows_ = 0, cols_ = 0, row_ = 0, col_ = 0, scrolled_ = 0;
    bool wrap_ = false, esc_ = false;
    std::string seq_;
    std::vector<std::string> grid_;
};

struct PtyOptions {
    int rows = 24;
    int cols = 80;
    const char *term = "xterm";
    const char *prompt = "> ";
    int size = 256;
    std::function<void()> setup;  // runs in the child before the first line
    // Runs in the child after each line; its text is added to the report.
    std::function<std::string()> after_line;
    // Replaces the line loop: the child runs it and writes its results to fd.
    std::function<void(int fd)> body;
    bool plain_stdin = false;  // descriptor 0 is a pipe, not the terminal
};

class PtyRun {
public:
    explicit PtyRun(const PtyOptions &opt = {}) : screen_(opt.rows, opt.cols)
    {
        winsize ws = {};
        ws.ws_row = (unsigned short)opt.rows;
        ws.ws_col = (unsigned short)opt.cols;
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, &ws) < 0)
            abort();
        termios t;
        tcgetattr(slave, &t);
        t.c_lflag &= ~(ICANON | ECHO | ISIG);
        tcsetattr(slave, TCSANOW, &t);
        int res[2], in[2] = {-1, -1};
        if (pipe(res) < 0 || (opt.plain_stdin && pipe(in) < 0))
            abort();
        fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(opt.plain_stdin ? in[0] : slave, 0);
            dup2(slave, 1);
            close(slave);
            close(master_);
            close(res[0]);
            if (opt.plain_stdin) {
                close(in[0]);
                close(in[1]);
            }
            if (opt.term)
                setenv("TERM", opt.term, 1);
            else
                unsetenv("TERM");
            lined_history_clear();
            if (opt.setup)
                opt.setup();
            if (opt.body) {
                opt.body(res[1]);
                fflush(stdout);
                _exit(0);
            }
            child_loop(opt, res[1]);
        }
        close(slave);
        close(res[1]);
        result_ = res[0];
        if (opt.plain_stdin) {
            close(in[0]);
            input_ = in[1];
        } else {
            input_ = master_;
        }
        fcntl(master_, F_SETFL, O_NONBLOCK);
        fcntl(result_, F_SETFL, O_NONBLOCK);
    }

    ~PtyRun()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ != master_ && input_ >= 0)
            close(input_);
        if (master_ >= 0)
            close(master_);
        close(result_);
    }

    void type(const std::string &keys)
    {
        if (write(input_, keys.data(), keys.size()) != (ssize_t)keys.size())
            abort();
    }
    // Ends the input the child reads (the pipe in plain mode).
    void close_input()
    {
        if (input_ != master_) {
            close(input_);
            input_ = master_;
        }
    }

    // Closes the master: the child's terminal hangs up.
    void hangup()
    {
        if (input_ == master_)
            input_ = -1;
        close(master_);
        master_ = -1;
    }

    // Reads the child's output until the screen satisfies pred.
    bool wait_for(const std::function<bool(const Screen &)> &pred, int ms = 5000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred(screen_)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            pump(20);
        }
        return true;
    }
    bool wait_text(const std::string &s, int ms = 5000)
    {
        return wait_for([&](const Screen &sc) { return sc.contains(s); }, ms);
    }
    // Lets the output settle: returns once nothing came for ms.
    void settle(int ms = 150)
    {
        while (pump(ms)) {
        }
    }

    // The next line the child read: "L<text>", "N0", "N1", or "" on timeout.
    std::string result(int ms = 5000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl = results_.find('\n');
            if (nl != std::string::npos) {
                std::string r = results_.substr(0, nl);
                results_.erase(0, nl + 1);
                return r;
            }
            if (std::chrono::steady_clock::now() > until)
                return "";
            pump(20);
        }
    }

    void resize(int rows, int cols)
    {
        winsize ws = {};
        ws.ws_row = (unsigned short)rows;
        ws.ws_col = (unsigned short)cols;
        ioctl(master_, TIOCSWINSZ, &ws);
        screen_.resize(rows, cols);
        kill(pid_, SIGWINCH);
    }

    // waitpid with a limit; the raw status, or -1 when the child did not
    // change state in time.
    int wait_child(int options = 0, int ms = 5000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status;
            if (waitpid(pid_, &status, options | WNOHANG) == pid_) {
                if (WIFEXITED(status) || WIFSIGNALED(status))
                    pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > until)
                return -1;
            pump(20);
        }
    }

    // The attributes of the terminal's slave side, as the child left them;
    // false when they cannot be read.
    bool slave_attrs(termios *t) const
    {
        const char *name = ptsname(master_);
        int fd = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        if (fd < 0)
            return false;
        bool ok = tcgetattr(fd, t) == 0;
        close(fd);
        return ok;
    }

    // Waits until the editor reads a key: flow control is off only then, so
    // ^S and ^Q typed earlier would stop or start the output instead.
    bool wait_key_read(int ms = 5000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        termios t;
        while (!slave_attrs(&t) || (t.c_iflag & IXON)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            pump(20);
        }
        return true;
    }

    pid_t pid() const { return pid_; }
    const Screen &screen() const { return screen_; }
    const std::string &output() const { return output_; }

private:
    [[noreturn]] static void child_loop(const PtyOptions &opt, int fd)
    {
        std::vector<char> buf(opt.size);
        for (;;) {
            char *line = lined_readline(opt.prompt, buf.data(), opt.size);
            std::string msg = line ? "L" + std::string(line) : "N" + std::to_string(lined_eof());
            if (opt.after_line)
                msg += opt.after_line();
            msg += "\n";
            if (write(fd, msg.data(), msg.size()) < 0)
                break;
            if (!line && lined_eof())
                break;
        }
        fflush(stdout);
        _exit(0);
    }

    // Waits up to ms for output or results; true when something came.
    bool pump(int ms)
    {
        pollfd fds[2] = {{master_, POLLIN, 0}, {result_, POLLIN, 0}};
        if (poll(fds, 2, ms) <= 0)
            return false;
        bool got = false;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) {
            std::string s(buf, n);
            output_ += s;
            screen_.feed(s);
            got = true;
        }
        while ((n = read(result_, buf, sizeof buf)) > 0) {
            results_.append(buf, n);
            got = true;
        }
        return got;
    }

    Screen screen_;
    int master_ = -1, result_ = -1, input_ = -1;
    pid_t pid_ = -1;
    std::string output_, results_;
};
