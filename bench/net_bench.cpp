// Network channels against plain socket loops on loopback: 64 KiB writes
// and reads of a TCP channel opened by URL against blocking send and recv,
// lines read with net_gets against a read + memchr loop, and the connect
// time through each proxy (tinyproxy, microsocks, dante) against a direct
// connect. The peers run on threads and processes of the bench's own.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench_dir.h"
#include "liblog/log_conf.h"
#include "libnet/libnet.h"
#include "libnet/sock_cli.h"
#include "support/net_peer.h"

namespace {

constexpr size_t k_piece = 65536;

// The log at err for a bench, as in a program whose console log is off.
struct quiet_log {
    int old;
    quiet_log() : old(log2_get_level(nullptr)) { log2_set_level(nullptr, LOG2_ERR); }
    ~quiet_log() { log2_set_level(nullptr, old); }
};

// A connected pair over loopback: a channel opened by URL and the plain
// blocking socket of the other side; plus a plain blocking client for the
// baselines.
struct link {
    TcpListener listener;
    net_channel nc{};
    int peer = -1;

    link()
    {
        errp e{};
        std::string url = "tcp://127.0.0.1:" + std::to_string(listener.port()) + "?read_timeout=30";
        if (net_open2(&nc, url.c_str(), &e) != 0)
            abort();
        peer = listener.accept_one();
    }
    ~link()
    {
        net_close(&nc);
        close(peer);
    }
};

struct plain_link {
    TcpListener listener;
    int client = -1, peer = -1;

    plain_link()
    {
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(listener.port()));
        a.sin_addr.s_addr = htonl(0x7f000001);
        if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            abort();
        peer = listener.accept_one();
    }
    ~plain_link()
    {
        close(client);
        close(peer);
    }
};

// Reads and drops everything until the socket closes.
std::thread drain(int fd)
{
    return std::thread([fd] {
        static char buf[k_piece];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
}

// Sends piece after piece until stop is set.
std::thread flood(int fd, const char *piece, size_t n, std::atomic<bool> &stop)
{
    return std::thread([fd, piece, n, &stop] {
        while (!stop) {
            if (send(fd, piece, n, MSG_NOSIGNAL) <= 0)
                return;
        }
    });
}

void BM_ChannelWrite(benchmark::State &state)
{
    link l;
    std::thread t = drain(l.peer);
    static char piece[k_piece];
    for (auto _ : state) {
        if (net_write(&l.nc, piece, int(k_piece)) != int(k_piece))
            state.SkipWithError("short write");
    }
    shutdown(int(l.nc.handle) - 1, SHUT_WR);
    t.join();
    state.SetBytesProcessed(int64_t(state.iterations() * k_piece));
}
BENCHMARK(BM_ChannelWrite)->UseRealTime();

void BM_PlainWrite(benchmark::State &state)
{
    plain_link l;
    std::thread t = drain(l.peer);
    static char piece[k_piece];
    for (auto _ : state) {
        for (size_t off = 0; off < k_piece;) {
            ssize_t n = send(l.client, piece + off, k_piece - off, MSG_NOSIGNAL);
            if (n <= 0)
                abort();
            off += size_t(n);
        }
    }
    shutdown(l.client, SHUT_WR);
    t.join();
    state.SetBytesProcessed(int64_t(state.iterations() * k_piece));
}
BENCHMARK(BM_PlainWrite)->UseRealTime();

void BM_ChannelRead(benchmark::State &state)
{
    link l;
    static char piece[k_piece], buf[k_piece];
    std::atomic<bool> stop{false};
    std::thread t = flood(l.peer, piece, sizeof piece, stop);
    for (auto _ : state) {
        if (net_read(&l.nc, buf, int(k_piece)) != int(k_piece))
            state.SkipWithError("short read");
    }
    stop = true;
    shutdown(l.peer, SHUT_RDWR);
    t.join();
    state.SetBytesProcessed(int64_t(state.iterations() * k_piece));
}
BENCHMARK(BM_ChannelRead)->UseRealTime();

void BM_PlainRead(benchmark::State &state)
{
    plain_link l;
    static char piece[k_piece], buf[k_piece];
    std::atomic<bool> stop{false};
    std::thread t = flood(l.peer, piece, sizeof piece, stop);
    for (auto _ : state) {
        for (size_t off = 0; off < k_piece;) {
            ssize_t n = recv(l.client, buf + off, k_piece - off, 0);
            if (n <= 0)
                abort();
            off += size_t(n);
        }
    }
    stop = true;
    shutdown(l.peer, SHUT_RDWR);
    t.join();
    state.SetBytesProcessed(int64_t(state.iterations() * k_piece));
}
BENCHMARK(BM_PlainRead)->UseRealTime();

// A block of 64-byte lines.
const std::string &line_block()
{
    static std::string block = [] {
        std::string b;
        while (b.size() + 64 <= k_piece)
            b += std::string(62, 'l') + "\r\n";
        return b;
    }();
    return block;
}

void BM_ChannelGets(benchmark::State &state)
{
    link l;
    std::atomic<bool> stop{false};
    std::thread t = flood(l.peer, line_block().data(), line_block().size(), stop);
    char line[256];
    for (auto _ : state) {
        if (net_gets(&l.nc, line, sizeof line) != 62)
            state.SkipWithError("bad line");
    }
    stop = true;
    shutdown(l.peer, SHUT_RDWR);
    t.join();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ChannelGets)->UseRealTime();

// read into a buffer, memchr for each line end, copy the line out.
void BM_PlainReadMemchr(benchmark::State &state)
{
    plain_link l;
    std::atomic<bool> stop{false};
    std::thread t = flood(l.peer, line_block().data(), line_block().size(), stop);
    static char buf[k_piece];
    size_t pos = 0, len = 0;
    char line[256];
    for (auto _ : state) {
        size_t used = 0;
        for (;;) {
            if (pos == len) {
                ssize_t n = recv(l.client, buf, sizeof buf, 0);
                if (n <= 0)
                    abort();
                pos = 0;
                len = size_t(n);
            }
            const char *nl = static_cast<const char *>(memchr(buf + pos, '\n', len - pos));
            size_t take = nl ? size_t(nl - (buf + pos)) : len - pos;
            size_t keep = take < sizeof line - used ? take : sizeof line - used;
            memcpy(line + used, buf + pos, keep);
            used += keep;
            pos += take + (nl ? 1 : 0);
            if (nl)
                break;
        }
        benchmark::DoNotOptimize(line);
    }
    stop = true;
    shutdown(l.peer, SHUT_RDWR);
    t.join();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PlainReadMemchr)->UseRealTime();

// One connect (through the proxy when one is given) and close per round.
void connect_rounds(benchmark::State &state, int protocol, int proxy_port)
{
    quiet_log quiet;
    static TcpServer target([](int) {});
    auto o = std::make_unique<sock_tcp_opts>();
    o->connect_timeout = 5000;
    o->proxy.protocol = protocol;
    strcpy(o->proxy.ip, "127.0.0.1");
    o->proxy.port = proxy_port;
    errp e{};
    for (auto _ : state) {
        int s = sock_tcp_connect("127.0.0.1", target.port(), o.get(), &e);
        if (!s) {
            state.SkipWithError(e.text);
            break;
        }
        sock_close(s);
    }
}

// A directory of the bench's own for the proxies' files, removed at exit.
const std::string &proxy_dir()
{
    static bench_dir d{"kx_net_bench"};
    return d.path;
}

void BM_ConnectDirect(benchmark::State &state) { connect_rounds(state, 0, 0); }
BENCHMARK(BM_ConnectDirect)->Iterations(500);

void BM_ConnectHttpTinyproxy(benchmark::State &state)
{
    static auto proxy = start_tinyproxy(proxy_dir());
    connect_rounds(state, 1, proxy->port());
}
BENCHMARK(BM_ConnectHttpTinyproxy)->Iterations(500);

void BM_ConnectSocks5Microsocks(benchmark::State &state)
{
    static auto proxy = start_microsocks();
    connect_rounds(state, 3, proxy->port());
}
BENCHMARK(BM_ConnectSocks5Microsocks)->Iterations(500);

void BM_ConnectSocks4Dante(benchmark::State &state)
{
    static auto proxy = start_danted(proxy_dir());
    connect_rounds(state, 2, proxy->port());
}
BENCHMARK(BM_ConnectSocks4Dante)->Iterations(500);

}  // namespace
