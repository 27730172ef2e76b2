/*
 * Packs an accepted log message once into a stack buffer and offers the same bytes to a file hook,
 * the channel's readers and, wrapped in a sender frame, a network hook. The two hooks are plain
 * globals read without a lock, so they have to be in place before messages flow. The emitter looks
 * for takers first and packs after that.
 */
#include "libbsv/bsv_log.h"

#include <cstdint>
#include <cstring>

#include "libbsv/bsv_channel.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"
#include "libpal/env/log2_entry.h"

#ifndef KX_SOURCE_PREFIX
#define KX_SOURCE_PREFIX ""
#endif

namespace {

struct net_hook {
    bsv_net_hook_fn fn;
    void *ctx;
};
struct file_hook {
    bsv_file_hook_fn fn;
    void *ctx;
};

net_hook g_net;
file_hook g_file;

constexpr char k_prefix[] = KX_SOURCE_PREFIX;
constexpr size_t k_prefix_len = sizeof k_prefix - 1;

bool is_tag(const char *tag, const char *name) { return tag && strcmp(tag, name) == 0; }

}  // namespace

const char *bsv_log_file_name(const char *file)
{
    // The result points into file itself and lives as long as it does. With the prefix "src/",
    // "src/a/b.c" gives "a/b.c".
    if (file && k_prefix_len && strncmp(file, k_prefix, k_prefix_len) == 0)
        return file + k_prefix_len;
    return file;
}

void bsv_log_write(int word, const char *tag, const char *file, int line, const char *func, const char *msg)
{
    if (is_tag(tag, "bsv") || is_tag(tag, "net"))
        return;
    bsv_log_type_id();
    bool to_net = g_net.fn && (word & (LOG2_RECORD | LOG2_RECORD_ONLY));
    bool to_readers = bsv_log_has_readers();
    if (!to_net && !g_file.fn && !to_readers)
        return;
    // 1472 bytes hold the longest log record, 21 + 1449 = 1470.
    uint8_t rec[BSV_FRAME_MAX];
    int len = bsv_log_pack(rec, log2_level_of(word), tag, bsv_log_file_name(file), line, func, msg);
    if (len < 0)
        return;
    if (to_net) {
        uint8_t frame[BSV_FRAME_MAX];
        // A frame that cannot be built costs only the network hook this message; the others still
        // get the record.
        int n = bsv_net_pack_sender(frame, 0, rec, len);
        if (n > 0)
            g_net.fn(word, frame, n, g_net.ctx);
    }
    if (g_file.fn)
        g_file.fn(word, rec, len, g_file.ctx);
    if (to_readers)
        bsv_log_push(rec, len);
}

void bsv_set_net_hook(bsv_net_hook_fn fn, void *ctx) { g_net = net_hook{fn, fn ? ctx : nullptr}; }

void bsv_set_file_hook(bsv_file_hook_fn fn, void *ctx) { g_file = file_hook{fn, fn ? ctx : nullptr}; }

void *bsv_net_hook_ctx(void) { return g_net.fn ? g_net.ctx : nullptr; }

void *bsv_file_hook_ctx(void) { return g_file.fn ? g_file.ctx : nullptr; }
