/*
 * Checks whole-buffer transfer and the readiness wait on non-blocking sockets. Each test gets a
 * fresh connected pair; the handles are one above the descriptors, so direct system calls subtract
 * 1 and 0 can stand for no handle.
 */
#include "libpal/os/os_sock_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "libpal/os/socket_select.h"

namespace {

// A connected non-blocking pair as layer handles (descriptor + 1).
class OsSockIo : public testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        a_ = fds[0] + 1;
        b_ = fds[1] + 1;
    }
    void TearDown() override
    {
        close_b();
        close(a_ - 1);
    }
    void close_b()
    {
        if (b_)
            close(b_ - 1);
        // Zero keeps TearDown from closing the same descriptor twice.
        b_ = 0;
    }

    int a_ = 0, b_ = 0;
};

TEST_F(OsSockIo, WholeBuffersCrossAFullSocket)
{
    std::vector<unsigned char> out(4 << 20), in(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 7);
    int sent = 0;
    // The sender needs its own thread: once the socket is full it can go on only while the other
    // side reads.
    std::thread writer([&] { sent = os_socket_send_all(a_, out.data(), out.size()); });
    EXPECT_EQ(os_socket_recv_all(b_, in.data(), in.size()), 1);
    writer.join();
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(in == out);
}

TEST_F(OsSockIo, PeerClosingEarlyEndsTheReceive)
{
    char buf[16];
    ASSERT_EQ(write(b_ - 1, "abc", 3), 3);
    close_b();
    // Only 3 of the 16 bytes arrive before the stream ends, so the result is 0, not a partial
    // count.
    EXPECT_EQ(os_socket_recv_all(a_, buf, sizeof buf), 0);
}

TEST_F(OsSockIo, SendToAClosedPeerFails)
{
    close_b();
    char buf[64] = {};
    EXPECT_EQ(os_socket_send_all(a_, buf, sizeof buf), 0);
}

TEST_F(OsSockIo, WaitReportsReadinessAndTimesOut)
{
    EXPECT_EQ(os_socket_wait(a_, OS_SOCKET_WAIT_READ, 0), 0);
    EXPECT_EQ(os_socket_wait(a_, OS_SOCKET_WAIT_READ | OS_SOCKET_WAIT_WRITE, 0), OS_SOCKET_WAIT_WRITE);
    ASSERT_EQ(write(b_ - 1, "x", 1), 1);
    // Waiting without limit returns here because a byte was written just before.
    EXPECT_EQ(os_socket_wait(a_, OS_SOCKET_WAIT_READ, -1), OS_SOCKET_WAIT_READ);
    EXPECT_EQ(os_socket_wait(0, OS_SOCKET_WAIT_READ, 0), -1);
}

}  // namespace
