// Captures what the log sink writes, through its two print hooks, so tests
// can check log lines. While a capture lives, the process-wide log has the
// given level and prefix flags and its console is off; level, flags and
// console are restored when the capture ends and the print hooks are none
// again. One capture at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "liblog/log2.h"

struct LogLine {
    int level;
    std::string tag;
    std::string text;  // the whole line, prefix and newline included
};

class LogCapture {
public:
    explicit LogCapture(uint32_t prefix_flags = 0, int level = LOG2_VERB);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<LogLine> &lines() const { return lines_; }
    std::string text() const;  // every line, in order
    bool contains(const std::string &piece) const;
    void clear() { lines_.clear(); }

private:
    static void on_line(int level, const char *tag, const char *line, int len);
    static void set(uint32_t flags, int level, int console_on, log2_print_fn hook);

    std::vector<LogLine> lines_;
    uint32_t old_flags_;
    int old_level_;
    int old_console_;
};
