// The record frame reader and the log record reader behind it, over any
// datagram: a frame is checked (and deciphered when it says so), its sender
// header and record are read, and every text read lies inside the frame.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"

namespace {

bsv_value *g_sender;
bsv_value *g_log;

void inside(const void *p, const std::vector<uint8_t> &frame)
{
    const auto *c = static_cast<const uint8_t *>(p);
    if (!c)
        abort();
    if (!*c)
        return;  // the empty text may be a static one
    if (c < frame.data() || c + strlen((const char *)c) >= frame.data() + frame.size())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_log();
    g_sender = bsv_type_open_value(BSV_TYPE_SENDER);
    g_log = bsv_type_open_value(BSV_TYPE_LOG);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> frame(data, data + size);
    int type = bsv_parse_net_type(frame.data(), (int)frame.size());
    if (type < 0)
        return 0;
    bsv_sender_view v;
    if (bsv_net_unpack_sender(frame.data(), (int)frame.size(), g_sender, &v) != 0)
        return 0;
    inside(v.hostname, frame);
    if (v.data_len < 0 || v.data < frame.data() || v.data + v.data_len > frame.data() + frame.size())
        abort();
    // The record alone, in a block of its own size, so a read past it shows.
    std::vector<uint8_t> rec(v.data, v.data + v.data_len);
    bsv_log_view lv;
    if (bsv_log_unpack(rec.data(), rec.size(), g_log, &lv) == 0)
        for (const char *t : {lv.tag, lv.tid_name, lv.file, lv.line, lv.func, lv.msg})
            inside(t, rec);
    value2 out;
    bsv_value_get_by_name(g_log, rec.data(), rec.size(), "level", &out);
    return 0;
}
