/*
 * Runs the openssl command line tool in two ways: run_openssl waits for one command and returns
 * its log on failure, while OpensslPeer keeps a process running with a pipe as its input. Both go
 * through spawn_openssl, which sends the output to a log file. make_test_pki chains single
 * commands into a set of certificates and keys, and start_s_server builds on OpensslPeer, taking
 * text in the log as the sign that the server is up.
 */
#include "support/openssl_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/net_peer.h"
#include "support/temp_dir.h"

namespace {

const char k_missing[] = "openssl is missing: install the Debian package openssl";

bool openssl_on_path()
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        // Treats the end of the text as a last colon; start then lies beyond size() and the loop
        // ends.
        if (end == std::string::npos)
            end = dirs.size();
        std::string file = dirs.substr(start, end - start) + "/openssl";
        if (access(file.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// openssl with args, standard input from in_fd (-1: /dev/null), output
// into log; the child's pid.
pid_t spawn_openssl(const std::vector<std::string> &args, int in_fd, const std::string &log)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("openssl"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
        // Truncation drops what an earlier run left, which matters because start_s_server uses the
        // same log path for every attempt.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

bool run_openssl(const std::vector<std::string> &args, std::string *err)
{
    if (!openssl_on_path()) {
        *err = k_missing;
        return false;
    }
    // A writable array, because mkstemp replaces the X characters in place. Only the name is kept;
    // the child opens the file again itself.
    char log[] = "/tmp/kxsh_openssl_log.XXXXXX";
    int fd = mkstemp(log);
    if (fd < 0) {
        *err = "no log file";
        return false;
    }
    close(fd);
    pid_t pid = spawn_openssl(args, -1, log);
    int st = 0;
    // The tests run left to right, so st is looked at only after waitpid has filled it.
    bool ok = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!ok) {
        *err = "openssl";
        for (const std::string &a : args)
            *err += " " + a;
        *err += ": " + read_file(log);
    }
    unlink(log);
    return ok;
}

bool make_test_pki(const std::string &dir, TestPki *pki, std::string *err)
{
    pki->dir = dir;
    pki->ca = dir + "/ca.pem";
    pki->server_cert = dir + "/server.pem";
    pki->server_key = dir + "/server.key";
    pki->server_cert_der = dir + "/server.der";
    pki->server_key_der = dir + "/server.key.der";
    pki->other_ca = dir + "/other_ca.pem";
    std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](std::vector<std::string> args) {
        // Puts the key options right after the subcommand: {"req", "-x509", ...} becomes {"req",
        // "-newkey", "ec", ..., "-nodes", "-x509", ...}.
        args.insert(args.begin() + 1, ec.begin(), ec.end());
        return run_openssl(args, err);
    };
    // The order matters: the CA must exist before it signs server.csr, and the DER files are
    // converted from the finished PEM files. The first failing command stops the chain and leaves
    // its message in err. The other CA signs nothing but itself, so the server certificate does
    // not verify against it.
    return req({"req", "-x509", "-keyout", dir + "/ca.key", "-out", pki->ca, "-days", "2", "-subj", "/CN=kxsh test CA"}) &&
           req({"req", "-x509", "-keyout", dir + "/other_ca.key", "-out", pki->other_ca, "-days", "2", "-subj",
                "/CN=kxsh other CA"}) &&
           req({"req", "-keyout", pki->server_key, "-out", dir + "/server.csr", "-subj", "/CN=localhost"}) &&
           run_openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", pki->ca, "-CAkey", dir + "/ca.key",
                        "-CAcreateserial", "-out", pki->server_cert, "-days", "2", "-extfile", dir + "/server.ext"},
                       err) &&
           run_openssl({"x509", "-in", pki->server_cert, "-outform", "DER", "-out", pki->server_cert_der}, err) &&
           run_openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pki->server_key, "-outform", "DER", "-out",
                        pki->server_key_der},
                       err);
}

OpensslPeer::OpensslPeer(const std::vector<std::string> &args, const std::string &log_path) : log_(log_path)
{
    if (!openssl_on_path()) {
        error_ = k_missing;
        return;
    }
    int fds[2];
    // Close-on-exec keeps the write end out of openssl, which would otherwise never see the end of
    // its input after close_input. The copy that dup2 makes as descriptor 0 does not carry the
    // flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    pid_ = spawn_openssl(args, fds[0], log_);
    close(fds[0]);
    in_fd_ = fds[1];
    if (pid_ < 0)
        error_ = "fork failed";
}

OpensslPeer::~OpensslPeer()
{
    // Closing the input first lets a program that reads it see the end; SIGTERM follows, and
    // SIGKILL only after 3 seconds without an exit.
    close_input();
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (wait_exit(3000) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string OpensslPeer::output() const { return read_file(log_); }

bool OpensslPeer::wait_output(const std::string &text, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (output().find(text) != std::string::npos)
            return true;
        int st;
        if (pid_ <= 0 || std::chrono::steady_clock::now() > until || waitpid(pid_, &st, WNOHANG) == pid_)
            return output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void OpensslPeer::input(const std::string &text)
{
    // Does nothing once close_input has run, because in_fd_ is then -1.
    if (in_fd_ >= 0 && write(in_fd_, text.data(), text.size()) != (ssize_t)text.size())
        error_ = "short write to openssl";
}

void OpensslPeer::close_input()
{
    if (in_fd_ >= 0)
        close(in_fd_);
    // Makes a second call, such as the destructor's after a test's own, skip the close and not hit
    // a reused descriptor number.
    in_fd_ = -1;
}

int OpensslPeer::wait_exit(int ms)
{
    if (pid_ <= 0)
        return -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The status is checked at least once, even with ms = 0.
    do {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // The process is reaped, so the destructor must not signal this number; a further
            // wait_exit returns -1, the same value as a timeout.
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

std::unique_ptr<OpensslPeer> start_s_server(const std::string &dir, const std::vector<std::string> &args,
                                            std::string *err)
{
    // A port free at the moment of asking may be taken before the server
    // binds it: a few tries.
    for (int attempt = 0; attempt < 3; attempt++) {
        int port = free_tcp_port();
        std::vector<std::string> all = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port)};
        all.insert(all.end(), args.begin(), args.end());
        auto peer = std::make_unique<OpensslPeer>(all, dir + "/s_server.log");
        if (!peer->running()) {
            *err = peer->error();
            return nullptr;
        }
        peer->set_port(port);
        // If the text does not come in time, peer is destroyed at the end of this round, which
        // stops the process before the next attempt uses the log again.
        if (peer->wait_output("ACCEPT"))
            return peer;
        *err = "s_server did not start: " + peer->output();
    }
    return nullptr;
}
