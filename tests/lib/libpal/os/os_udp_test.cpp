/*
 * Checks that a datagram sent through a handle reaches a local receiver, and that a name that
 * can't be resolved gives handle 0 and a log line.
 */
#include "libpal/os/os_udp.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/net_peer.h"

TEST(OsUdp, SenderReachesALocalReceiver)
{
    UdpReceiver rx;
    ASSERT_GT(rx.port(), 0);
    int udp = os_udp_open("127.0.0.1", rx.port());
    ASSERT_GT(udp, 0);
    EXPECT_EQ(os_udp_send(udp, "record", 6), 6);
    EXPECT_EQ(rx.receive(), "record");
    os_udp_close(udp);
}

TEST(OsUdp, NameThatDoesNotResolveGivesNoHandle)
{
    LogCapture cap;
    EXPECT_EQ(os_udp_open("no..such", 514), 0);
    EXPECT_TRUE(cap.contains("failed to resolve name no..such port 514 error: "));
}
