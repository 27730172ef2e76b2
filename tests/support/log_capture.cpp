/*
 * Points the log's print hooks at a static function that appends each line to the capture in
 * g_active. The constructor reads the current settings before set changes them, and the destructor
 * passes them back through the same set with a null hook.
 */
#include "support/log_capture.h"

#include "liblog/log_conf.h"

namespace {
// The hook receives no object pointer, so it finds the live capture through this global.
LogCapture *g_active;
}

LogCapture::LogCapture(uint32_t prefix_flags, int level)
{
    log2_info was{};
    log2_get_info(nullptr, &was);
    old_flags_ = was.flags;
    old_level_ = was.level;
    old_console_ = was.console_on;
    g_active = this;
    set(prefix_flags, level, 0, on_line);
}

LogCapture::~LogCapture()
{
    set(old_flags_, old_level_, old_console_, nullptr);
    g_active = nullptr;
}

void LogCapture::set(uint32_t flags, int level, int console_on, log2_print_fn hook)
{
    log2_ioctl_int(nullptr, LOG2_IOC_FLAGS, (int)flags);
    log2_ioctl_int(nullptr, LOG2_IOC_LEVEL, level);
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, console_on);
    log2_set_print_hooks(nullptr, hook, hook);
}

void LogCapture::on_line(int level, const char *tag, const char *line, int len)
{
    if (g_active)
        g_active->lines_.push_back({level, tag ? tag : "", std::string(line, len)});
}

std::string LogCapture::text() const
{
    std::string all;
    for (const LogLine &l : lines_)
        all += l.text;
    return all;
}

bool LogCapture::contains(const std::string &piece) const
{
    return text().find(piece) != std::string::npos;
}
