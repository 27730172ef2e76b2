// Peers of the test suite's own on the loopback interface: TCP listeners
// with an accepting thread (echo, scripted replies), UDP receivers, and
// real proxy programs started on a free port with a configuration the test
// writes, stopped by their pid. Everything binds 127.0.0.1 or ::1 only.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A free TCP port on 127.0.0.1 at the moment of asking.
int free_tcp_port();

// A listening TCP socket; host "127.0.0.1" or "::1".
class TcpListener {
public:
    explicit TcpListener(const char *host = "127.0.0.1", int backlog = 16);
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }
    // The next connection (blocking up to ms), or -1.
    int accept_one(int ms = 5000);

private:
    int fd_ = -1;
    int port_ = 0;
};

// Accepts connections on a thread and runs serve(fd) for each, one at a
// time; the connection is closed when serve returns.
class TcpServer {
public:
    using Serve = std::function<void(int fd)>;
    explicit TcpServer(Serve serve, const char *host = "127.0.0.1");
    ~TcpServer();
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    int port() const { return listener_.port(); }
    int connections() const { return connections_.load(); }

    // Sends back whatever comes until the peer closes.
    static Serve echo();
    // Reads what comes for a moment, writes reply, then waits for the peer
    // to close (or holds the connection open for hold_ms).
    static Serve reply(std::string reply, int hold_ms = 3000);

private:
    TcpListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A UDP socket bound to 127.0.0.1 on a free port.
class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver &) = delete;
    UdpReceiver &operator=(const UdpReceiver &) = delete;
    int port() const { return port_; }
    // One datagram, or "" when none comes within ms.
    std::string receive(int ms = 2000);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A program started with args and stopped (SIGTERM, then waited for) when
// the object goes. started() says whether it listens on port.
class PeerProcess {
public:
    // package names the Debian package for the failure message when the
    // binary is missing.
    PeerProcess(const std::string &binary, const std::string &package, const std::vector<std::string> &args,
                int port);
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool started() const { return pid_ > 0 && listening_; }
    const std::string &error() const { return error_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool listening_ = false;
    std::string error_;
};

// The three proxies of the handshake tests, on free ports, configured in
// dir: tinyproxy (HTTP CONNECT, optionally with Basic user and password),
// microsocks (SOCKS5, optionally with user and password) and danted
// (SOCKS4 and SOCKS5, no authentication).
std::unique_ptr<PeerProcess> start_tinyproxy(const std::string &dir, const std::string &user = "",
                                             const std::string &pwd = "");
std::unique_ptr<PeerProcess> start_microsocks(const std::string &user = "", const std::string &pwd = "");
std::unique_ptr<PeerProcess> start_danted(const std::string &dir);
