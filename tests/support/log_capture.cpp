#include "log_capture.h"

namespace {
LogCapture *g_active;
}

LogCapture::LogCapture(uint32_t prefix_flags, int level)
{
    log2_ctx *ctx = log2_get_ctx(nullptr);
    old_flags_ = ctx->flags;
    old_level_ = ctx->level;
    old_console_ = ctx->console_on;
    old_hi_ = ctx->print_hi;
    old_lo_ = ctx->print_lo;
    g_active = this;
    ctx->flags = prefix_flags;
    log2_ctx_set_level(ctx, level);
    ctx->console_on = 0;
    ctx->print_hi = on_line;
    ctx->print_lo = on_line;
}

LogCapture::~LogCapture()
{
    log2_ctx *ctx = log2_get_ctx(nullptr);
    ctx->flags = old_flags_;
    log2_ctx_set_level(ctx, old_level_);
    ctx->console_on = old_console_;
    ctx->print_hi = old_hi_;
    ctx->print_lo = old_lo_;
    g_active = nullptr;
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
