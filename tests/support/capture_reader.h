// Lists a capture file with the real readers Debian ships: tshark for the
// packets' time stamps and lengths, tcpdump for their count and for whether
// the file reads to its end. A reader that is not installed is a test
// failure naming its package.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_run.h"

struct CapturePacket {
    uint64_t sec;
    uint32_t usec;
    uint32_t len;     // frame.len: the full length
    uint32_t caplen;  // frame.cap_len
};

// Runs argv with standard output and error captured; status 127 when it
// cannot be started.
inline ChildResult run_program(const std::vector<std::string> &argv)
{
    return run_in_child([&argv] {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
        return 127;
    });
}

// Every packet tshark reads, in order; a failure when tshark cannot read it.
inline std::vector<CapturePacket> tshark_packets(const std::string &path)
{
    ChildResult r = run_program({"tshark", "-n", "-r", path, "-T", "fields", "-e", "frame.time_epoch", "-e",
                                 "frame.len", "-e", "frame.cap_len"});
    if (r.status == 127) {
        ADD_FAILURE() << "tshark is not installed (Debian package tshark)";
        return {};
    }
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<CapturePacket> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        CapturePacket p{};
        std::istringstream f(line);
        std::string when;
        f >> when >> p.len >> p.caplen;
        size_t dot = when.find('.');
        p.sec = std::stoull(when.substr(0, dot));
        p.usec = dot == std::string::npos ? 0 : (uint32_t)std::stoul((when.substr(dot + 1) + "000000").substr(0, 6));
        packets.push_back(p);
    }
    return packets;
}

// The packets tcpdump lists; err receives what it says on standard error
// (a file that does not read to its end says "truncated").
inline int tcpdump_count(const std::string &path, std::string *err = nullptr)
{
    ChildResult r = run_program({"tcpdump", "-n", "-tt", "-r", path});
    if (r.status == 127) {
        ADD_FAILURE() << "tcpdump is not installed (Debian package tcpdump)";
        return -1;
    }
    if (err)
        *err = r.err;
    if (r.status != 0)
        return -1;
    int count = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            count++;
    return count;
}
