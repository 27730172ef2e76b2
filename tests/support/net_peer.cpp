/*
 * Supplies network peers for tests: sockets bound to loopback, a server thread that hands accepted
 * connections to a callback, and external proxy processes. Listeners and receivers bind port 0 and
 * read back the number the kernel chose. A proxy needs its number beforehand, so
 * start_on_free_port picks one, the start function writes it into a configuration or argument
 * list, and PeerProcess tries to connect until the program answers, ends or runs out of time.
 */
#include "support/net_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr int k_start_tries = 3;
constexpr int k_start_ms = 5000;

// Binds fd to host (127.0.0.1 or ::1) on port (0: any); the port bound, or 0.
int bind_loopback(int fd, const char *host, int port)
{
    sockaddr_storage ss{};
    socklen_t len;
    if (strchr(host, ':')) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));
        inet_pton(AF_INET6, host, &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host, &a->sin_addr);
        len = sizeof *a;
    }
    // With port 0 the kernel chooses, so getsockname overwrites ss with the address really bound.
    // If either call fails the result is 0, which is never the number of a bound port.
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return 0;
    return ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// Probes with a real connect, so the program under test sees one short connection that closes
// without sending data.
bool port_listens(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

bool on_path(const std::string &binary)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    size_t start = 0;
    // Walks the colon-separated entries: "/a::/b" gives /a, an empty piece that is skipped, and
    // /b.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + binary).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // A hangup or socket error also counts as readable, because poll reports those unasked; the
    // read that follows then tells them apart from data.
    return poll(&p, 1, ms) == 1;
}

// Starts a proxy on a fresh free port until it listens; make gives the
// process for a port.
template <typename Make>
std::unique_ptr<PeerProcess> start_on_free_port(Make make)
{
    std::unique_ptr<PeerProcess> p;
    for (int i = 0; i < k_start_tries; i++) {
        p = make(free_tcp_port());
        // Another port is tried only when the port may be the cause, for example when it was taken
        // between the check and the bind. A missing binary would fail the same way each time. It
        // is recognised by the word "install" in the PeerProcess message, so the two must change
        // together.
        if (p->started() || p->error().find("install") != std::string::npos)
            break;
    }
    // After the last failed try this is the failed object, not null, so the caller can still read
    // error().
    return p;
}

}  // namespace

int free_tcp_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = bind_loopback(fd, "127.0.0.1", 0);
    close(fd);
    return port;
}

TcpListener::TcpListener(const char *host, int backlog)
{
    fd_ = socket(strchr(host, ':') ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    port_ = bind_loopback(fd_, host, 0);
    // Port 0 marks a listener that could not bind or listen.
    if (!port_ || listen(fd_, backlog) != 0)
        port_ = 0;
}

TcpListener::~TcpListener()
{
    if (fd_ >= 0)
        close(fd_);
}

int TcpListener::accept_one(int ms)
{
    if (!wait_readable(fd_, ms))
        return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

TcpServer::TcpServer(Serve serve, const char *host) : listener_(host)
{
    // The thread uses listener_ and stop_, so it starts in the constructor body, when all members
    // exist, and is joined before any of them is destroyed.
    thread_ = std::thread([this, serve] {
        while (!stop_) {
            // The short wait lets the loop look at stop_ about every 50 ms. The destructor still
            // has to wait for a serve call in progress, so a callback that never returns would
            // block it.
            int fd = listener_.accept_one(50);
            if (fd < 0)
                continue;
            // Counted before serve runs, so a test can see the connection while it is being
            // served.
            connections_++;
            serve(fd);
            close(fd);
        }
    });
}

TcpServer::~TcpServer()
{
    stop_ = true;
    thread_.join();
}

TcpServer::Serve TcpServer::echo()
{
    return [](int fd) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return;
            // send may take only part of the data: with n = 1000 and a first send of 600, off
            // becomes 600 and the next round sends the other 400. MSG_NOSIGNAL turns a closed peer
            // into an error return instead of a SIGPIPE that would end the test process.
            for (ssize_t off = 0; off < n;) {
                ssize_t w = send(fd, buf + off, size_t(n - off), MSG_NOSIGNAL);
                if (w <= 0)
                    return;
                off += w;
            }
        }
    };
}

TcpServer::Serve TcpServer::reply(std::string reply, int hold_ms)
{
    return [reply, hold_ms](int fd) {
        char buf[4096];
        if (wait_readable(fd, 1000))
            (void)!read(fd, buf, sizeof buf);
        if (!reply.empty())
            (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
        // Looks for input in steps of 20 ms and discards it. The peer's close ends the wait early,
        // so hold_ms is only the upper limit.
        while (std::chrono::steady_clock::now() < until) {
            if (wait_readable(fd, 20) && read(fd, buf, sizeof buf) <= 0)
                return;
        }
    };
}

UdpReceiver::UdpReceiver()
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(fd_, "127.0.0.1", 0);
}

UdpReceiver::~UdpReceiver()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string UdpReceiver::receive(int ms)
{
    if (!wait_readable(fd_, ms))
        return "";
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // An empty datagram gives the same "" as a timeout.
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

PeerProcess::PeerProcess(const std::string &binary, const std::string &package, const std::vector<std::string> &args,
                         int port)
    : port_(port)
{
    // Checked before the fork, so that a missing program is reported with its package name and not
    // as an early exit.
    if (!on_path(binary)) {
        error_ = binary + " is missing: install the Debian package " + package;
        return;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(binary.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_start_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (port_listens(port_)) {
            listening_ = true;
            return;
        }
        int st;
        // The child is reaped here, and pid_ is reset so that the destructor does not signal a
        // number that may by then belong to another process.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = binary + " ended before it listened on port " + std::to_string(port_);
            return;
        }
        usleep(20000);
    }
    // pid_ stays set after this timeout, so the destructor still stops the program.
    error_ = binary + " does not listen on port " + std::to_string(port_);
}

PeerProcess::~PeerProcess()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Allows 150 rounds of 20 ms, about 3 seconds, for a normal end before SIGKILL.
    for (int i = 0; i < 150; i++) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::unique_ptr<PeerProcess> start_tinyproxy(const std::string &dir, const std::string &user, const std::string &pwd)
{
    return start_on_free_port([&](int port) {
        std::string conf = dir + "/tinyproxy.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program reads it. Each try rewrites it with the new port.
        std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Critical\n"
                            << (user.empty() ? "" : "BasicAuth " + user + " " + pwd + "\n");
        return std::make_unique<PeerProcess>("tinyproxy", "tinyproxy", std::vector<std::string>{"-d", "-c", conf},
                                             port);
    });
}

std::unique_ptr<PeerProcess> start_microsocks(const std::string &user, const std::string &pwd)
{
    return start_on_free_port([&](int port) {
        std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(port)};
        // An empty user leaves out both options, whatever pwd holds.
        if (!user.empty())
            args.insert(args.end(), {"-u", user, "-P", pwd});
        return std::make_unique<PeerProcess>("microsocks", "microsocks", args, port);
    });
}

std::unique_ptr<PeerProcess> start_danted(const std::string &dir)
{
    return start_on_free_port([&](int port) {
        std::string conf = dir + "/danted.conf";
        std::ofstream(conf) << "logoutput: " << dir << "/danted.log\n"
                            << "internal: 127.0.0.1 port = " << port << "\nexternal: 127.0.0.1\n"
                            << "clientmethod: none\nsocksmethod: none\n"
                            << "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                            << "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n protocol: tcp\n}\n";
        return std::make_unique<PeerProcess>(
            "danted", "dante-server",
            std::vector<std::string>{"-f", conf, "-N", "1", "-p", dir + "/danted.pid"}, port);
    });
}
