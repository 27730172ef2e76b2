// A collector of the UDP record log on 127.0.0.1: a datagram socket of the
// test's own on a free port that decodes each frame it receives with the
// project's frame and record readers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"

class BsvCollector {
public:
    BsvCollector()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, (sockaddr *)&a, sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
    }
    ~BsvCollector() { close(fd_); }
    BsvCollector(const BsvCollector &) = delete;
    BsvCollector &operator=(const BsvCollector &) = delete;

    std::string url(const char *scheme = "udp") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

    // The views point into bytes: a copy of a Frame does not carry them.
    struct Frame {
        int type;  // the content type, -1 for a frame the reader refused
        bsv_sender_view sender;
        bsv_log_view log;
        std::vector<uint8_t> bytes;  // deciphered
    };
    // The next frame within ms; false when none came.
    bool next(Frame *f, int ms = 3000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        f->bytes.resize(2048);
        ssize_t n = recv(fd_, f->bytes.data(), f->bytes.size(), 0);
        if (n <= 0)
            return false;
        f->bytes.resize((size_t)n);
        f->type = bsv_parse_net_type(f->bytes.data(), (int)n);
        if (f->type != BSV_TYPE_SENDER)
            return true;
        EXPECT_EQ(bsv_net_unpack_sender(f->bytes.data(), (int)n, sender_.get(), &f->sender), 0);
        EXPECT_EQ(bsv_log_unpack(f->sender.data, (size_t)f->sender.data_len, log_.get(), &f->log), 0);
        return true;
    }

private:
    int fd_;
    int port_ = 0;
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> sender_{bsv_type_open_value(BSV_TYPE_SENDER), bsv_value_exit};
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> log_{bsv_type_open_value(BSV_TYPE_LOG), bsv_value_exit};
};
