// A collector of the UDP record log on 127.0.0.1: a datagram socket of the
// test's own on a free port that decodes each frame it receives with the
// project's frame and record readers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"
#include "support/net_peer.h"

class BsvCollector {
public:
    BsvCollector() { EXPECT_NE(udp_.port(), 0); }
    BsvCollector(const BsvCollector &) = delete;
    BsvCollector &operator=(const BsvCollector &) = delete;

    std::string url(const char *scheme = "udp") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(udp_.port());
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
        std::string d = udp_.receive(ms);
        if (d.empty())
            return false;
        f->bytes.assign(d.begin(), d.end());
        int n = (int)d.size();
        f->type = bsv_parse_net_type(f->bytes.data(), n);
        if (f->type != BSV_TYPE_SENDER)
            return true;
        EXPECT_EQ(bsv_net_unpack_sender(f->bytes.data(), n, sender_.get(), &f->sender), 0);
        EXPECT_EQ(bsv_log_unpack(f->sender.data, (size_t)f->sender.data_len, log_.get(), &f->log), 0);
        return true;
    }

private:
    UdpReceiver udp_;
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> sender_{bsv_type_open_value(BSV_TYPE_SENDER), bsv_value_exit};
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> log_{bsv_type_open_value(BSV_TYPE_LOG), bsv_value_exit};
};
