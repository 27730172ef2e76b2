// The openssl command as a real TLS and DTLS peer on 127.0.0.1: test
// certificates made with openssl req into a test's directory, and s_server
// or s_client started with a pipe on their standard input and their output
// in a log file, stopped by pid when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// Files of a test PKI in one directory (EC P-256 keys): a CA and a server
// certificate it signs for localhost and 127.0.0.1, and a second CA that
// signs nothing the servers use.
struct TestPki {
    std::string dir;
    std::string ca;           // ca.pem
    std::string server_cert;  // server.pem
    std::string server_key;   // server.key (PKCS#8 PEM)
    std::string server_cert_der;  // server.der
    std::string server_key_der;   // server.key.der (PKCS#8 DER)
    std::string other_ca;     // other_ca.pem
};

// Makes the PKI in dir; false with the reason in err (openssl missing
// names its package).
bool make_test_pki(const std::string &dir, TestPki *pki, std::string *err);

// Runs the openssl command with args to its end, its output into a log of
// dir; true when it exits with 0 (else err holds the log).
bool run_openssl(const std::vector<std::string> &args, std::string *err);

class OpensslPeer {
public:
    // openssl with args; log_path receives its standard output and error.
    OpensslPeer(const std::vector<std::string> &args, const std::string &log_path);
    ~OpensslPeer();
    OpensslPeer(const OpensslPeer &) = delete;
    OpensslPeer &operator=(const OpensslPeer &) = delete;

    bool running() const { return pid_ > 0; }
    const std::string &error() const { return error_; }
    int port() const { return port_; }
    void set_port(int port) { port_ = port; }

    // Until the output holds text (true) or ms pass, or the program ends.
    bool wait_output(const std::string &text, int ms = 10000);
    std::string output() const;
    // Writes to the program's standard input; close_input ends it.
    void input(const std::string &text);
    void close_input();
    // The exit status once the program ends within ms, else -1.
    int wait_exit(int ms = 10000);

private:
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int port_ = 0;
    std::string log_;
    std::string error_;
};

// openssl s_server on a free port of 127.0.0.1 (args follow -accept),
// ready once it prints ACCEPT; none with the reason in err.
std::unique_ptr<OpensslPeer> start_s_server(const std::string &dir, const std::vector<std::string> &args,
                                            std::string *err);
