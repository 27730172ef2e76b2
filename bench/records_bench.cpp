// Records: rule-set evaluation and frame encoding and decoding per record,
// each beside a hand-written equivalent; the ring under one writer and one
// reader thread; the emitter into the UDP record log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "libbsv/bsv_channel.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"
#include "liblog/log_conf.h"
#include "libpal/memory/rbuf.h"
#include "libpal/qexpr/qexpr.h"

namespace {

// One log record as a plain struct, for the hand-written baselines.
struct plain_log {
    uint64_t sec;
    uint32_t usec, pid, tid;
    uint8_t level;
    char tag[16], tid_name[32], file[64], line[8], func[32], msg[128];
};

uint8_t g_rec[BSV_LOG_REC_MAX];
int g_rec_len;

void make_record()
{
    if (!g_rec_len)
        g_rec_len = bsv_log_pack(g_rec, 6, "app", "lib/libsh/libsh_loop.cpp", 146, "libsh_loop_imp",
                                 "ret=6 cmd=[echo a] the disk is almost full on /dev/sda1\n");
}

void quiet_log()
{
    log2_print_fn quiet = [](int, const char *, const char *, int) {};
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
    log2_set_print_hooks(nullptr, quiet, quiet);
}

// One rule set over the log record, read through the field reader.
void rule_set_per_record(benchmark::State &state, const char *rules)
{
    make_record();
    qexpr *q = qexpr_init(nullptr);
    char err[QPARSER_ERR_SIZE];
    qexpr_load_rules_str(q, rules, err);
    bsv_value *v = bsv_type_open_value(BSV_TYPE_LOG);
    for (auto _ : state)
        benchmark::DoNotOptimize(bsv_filter_record(v, g_rec, g_rec_len, q));
    bsv_value_exit(v);
    qexpr_exit(q);
}

void BM_RuleSetPerRecord(benchmark::State &state) { rule_set_per_record(state, "level <= 4; tag == lua; msg find disk"); }
BENCHMARK(BM_RuleSetPerRecord);

void BM_RuleSetMatchPerRecord(benchmark::State &state) { rule_set_per_record(state, "msg match full.*sda[0-9]"); }
BENCHMARK(BM_RuleSetMatchPerRecord);

// The same decision written by hand over the record's bytes.
void BM_RuleByHandPerRecord(benchmark::State &state)
{
    make_record();
    for (auto _ : state) {
        const char *tag = (const char *)g_rec + BSV_LOG_HEAD;
        const char *p = tag;
        for (int i = 0; i < 5; i++)
            p += strlen(p) + 1;
        bool keep = g_rec[20] <= 4 || strcasecmp(tag, "lua") == 0 || strcasestr(p, "disk");
        benchmark::DoNotOptimize(keep);
    }
}
BENCHMARK(BM_RuleByHandPerRecord);

void BM_FrameEncodePerRecord(benchmark::State &state)
{
    make_record();
    uint8_t frame[BSV_FRAME_MAX];
    for (auto _ : state)
        benchmark::DoNotOptimize(bsv_net_pack_sender(frame, 0, g_rec, g_rec_len));
}
BENCHMARK(BM_FrameEncodePerRecord);

void BM_FrameDecodePerRecord(benchmark::State &state)
{
    make_record();
    uint8_t sent[BSV_FRAME_MAX], frame[BSV_FRAME_MAX];
    int len = bsv_net_pack_sender(sent, 0, g_rec, g_rec_len);
    bsv_value *sender = bsv_type_open_value(BSV_TYPE_SENDER);
    bsv_value *log = bsv_type_open_value(BSV_TYPE_LOG);
    for (auto _ : state) {
        memcpy(frame, sent, (size_t)len);
        bsv_sender_view sv;
        bsv_log_view lv;
        bsv_parse_net_type(frame, len);
        bsv_net_unpack_sender(frame, len, sender, &sv);
        bsv_log_unpack(sv.data, (size_t)sv.data_len, log, &lv);
        benchmark::DoNotOptimize(lv.msg);
    }
    bsv_value_exit(log);
    bsv_value_exit(sender);
}
BENCHMARK(BM_FrameDecodePerRecord);

// A hand-written struct copy: the fields swapped into a buffer and back.
void BM_StructCopyPerRecord(benchmark::State &state)
{
    plain_log in{1752314400, 5, 100, 101, 6, "app", "main_1a2b_100", "lib/libsh/libsh_loop.cpp", "146",
                 "libsh_loop_imp", "ret=6 cmd=[echo a] the disk is almost full on /dev/sda1\n"};
    uint8_t buf[sizeof(plain_log)];
    for (auto _ : state) {
        plain_log x = in;
        x.sec = __builtin_bswap64(x.sec);
        x.usec = __builtin_bswap32(x.usec);
        x.pid = __builtin_bswap32(x.pid);
        x.tid = __builtin_bswap32(x.tid);
        memcpy(buf, &x, sizeof x);
        plain_log y;
        memcpy(&y, buf, sizeof y);
        y.sec = __builtin_bswap64(y.sec);
        y.usec = __builtin_bswap32(y.usec);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_StructCopyPerRecord);

// One writer thread and the reader (this one): the time per record through.
void BM_RingWriterReaderPerRecord(benchmark::State &state)
{
    make_record();
    rbuf *r = rbuf_init(1 << 20, BSV_FRAME_MAX);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        while (!stop) {
            if (rbuf_write_wait(r, g_rec, (uint32_t)g_rec_len, 10) == 0)
                written++;
        }
    });
    uint8_t buf[BSV_FRAME_MAX + 4];
    int64_t got = 0;
    for (auto _ : state) {
        while (rbuf_read_wait(r, buf, sizeof buf, 100) <= 0) {
        }
        got++;
    }
    stop = true;
    writer.join();
    state.SetItemsProcessed(got);
    state.counters["dropped"] = (double)rbuf_get_drop_count(r);
    rbuf_exit(r);
}
BENCHMARK(BM_RingWriterReaderPerRecord)->UseRealTime();

// The emitter: a record-log message packed, framed and sent to a collector
// socket on 127.0.0.1 that nobody reads (the kernel drops what overflows).
void BM_EmitterIntoUdpLog(benchmark::State &state)
{
    quiet_log();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, url.c_str());
    usleep(100000);  // the opener thread connects
    for (auto _ : state)
        LOG2(LOG2_INFO | LOG2_RECORD, "bench", "value=%d name=%s", 42, "x");
    state.SetItemsProcessed(state.iterations());
    log2_ioctl_ptr(nullptr, LOG2_IOC_BSVLOG_URL, "");
    log2_set_print_hooks(nullptr, nullptr, nullptr);
    close(fd);
}
BENCHMARK(BM_EmitterIntoUdpLog);

// The same message without the record log, for the emitter's share.
void BM_LogWithoutRecordLog(benchmark::State &state)
{
    quiet_log();
    for (auto _ : state)
        LOG2(LOG2_INFO | LOG2_RECORD, "bench", "value=%d name=%s", 42, "x");
    log2_set_print_hooks(nullptr, nullptr, nullptr);
}
BENCHMARK(BM_LogWithoutRecordLog);

}  // namespace
