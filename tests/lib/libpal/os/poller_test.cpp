/*
 * Checks the poller through its select backend: inserting, changing and removing descriptors,
 * waiting with and without a limit, and waking or stopping a waiter from outside. Each test gets a
 * new poller and a connected socket pair; writing to one end makes the other readable. The wait
 * hands its events to a callback, which stores them in a global list for the test to examine. The
 * poller also lists a descriptor of its own for wake-ups, so its count is 1 before anything is
 * inserted.
 */
#include "libpal/os/poller.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "libpal/os/poller_select.h"
#include "libpal/os/posix/os_socket.h"
#include "support/log_capture.h"
#include "support/net_peer.h"

namespace {

struct Event {
    int handle;
    int events;
    void *data;
};

// Filled on the thread that waits and emptied by SetUp. Tests with a second thread join it before
// they go on.
std::vector<Event> g_events;

void record(os_poller *, const os_poller_object *obj, int events, void *data)
{
    g_events.push_back({obj->handle, events, data});
}

class Poller : public testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        p_ = os_poller_init(&tag_);
        ASSERT_NE(p_, nullptr);
        ASSERT_EQ(os_socket_pair(OS_SOCKET_TCP, pair_), 1);
    }
    void TearDown() override
    {
        // The poller goes first, so no socket is closed while it is still listed.
        os_poller_exit(p_);
        os_socket_exit(pair_[0]);
        os_socket_exit(pair_[1]);
    }
    // Handles are one above the descriptor number.
    os_poller_object obj(int handle) { return {OS_POLLER_OBJECT_FD, handle}; }

    int tag_ = 0;
    os_poller *p_ = nullptr;
    int pair_[2] = {};
};

}  // namespace

TEST_F(Poller, FrontReportsTheSelectBackend)
{
    EXPECT_EQ(os_poller_priv(p_), &tag_);
    EXPECT_EQ(os_poller_type(p_), OS_POLLER_TYPE_SELECT);
    EXPECT_EQ(os_poller_support(p_, OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ONESHOT), 1);
    EXPECT_EQ(os_poller_support(p_, 0x10), 0);
    EXPECT_EQ(os_poller_attach(p_), 0);
}

TEST_F(Poller, WakesForAReadyDescriptorAndTimesOutForNone)
{
    os_poller_object o = obj(pair_[1]);
    int data = 7;
    ASSERT_EQ(os_poller_insert(p_, &o, OS_POLLER_READ, &data), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_poller_wait(p_, record, 150), 0);
    // Allows 10 ms less than the limit, for differences between the clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_TRUE(g_events.empty());

    os_socket_send(pair_[0], "x", 1);
    EXPECT_EQ(os_poller_wait(p_, record, 0), 0);  // a zero limit looks at nothing
    EXPECT_EQ(os_poller_wait(p_, record, 1000), 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].handle, pair_[1]);
    EXPECT_EQ(g_events[0].events, OS_POLLER_READ);
    EXPECT_EQ(g_events[0].data, &data);

    // Write interest reports as well; modify drops the read bit.
    g_events.clear();
    // The byte sent above is still unread, so the descriptor stays readable. Getting the write
    // event alone therefore proves that the read interest is gone.
    ASSERT_EQ(os_poller_modify(p_, &o, OS_POLLER_WRITE, &data), 1);
    EXPECT_EQ(os_poller_wait(p_, record, 1000), 1);
    EXPECT_EQ(g_events[0].events, OS_POLLER_WRITE);
    ASSERT_EQ(os_poller_remove(p_, &o), 1);
    g_events.clear();
    EXPECT_EQ(os_poller_wait(p_, record, 50), 0);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Poller, OneShotObjectsAreDeliveredOnceWithoutTheirBit)
{
    os_poller_object o = obj(pair_[1]);
    ASSERT_EQ(os_poller_insert(p_, &o, OS_POLLER_READ | OS_POLLER_ONESHOT, nullptr), 1);
    os_socket_send(pair_[0], "x", 1);
    EXPECT_EQ(os_poller_wait(p_, record, 1000), 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].events, OS_POLLER_READ);
    EXPECT_EQ(p_->count, 1);  // only the wake-up pair is left
    // The byte is still unread, yet nothing comes: delivery took the object off the list.
    EXPECT_EQ(os_poller_wait(p_, record, 50), 0);
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Poller, SpakWakesAndKillStopsAWaiterOnAnotherThread)
{
    // Starts at a value that neither wait is expected to return, so a result that was never set
    // would show.
    int r = 1;
    std::thread waiter([&] { r = os_poller_wait(p_, record, -1); });
    // Gives the other thread time to block, so that the wake-up meets a waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(os_poller_spak(p_), 1);
    waiter.join();
    EXPECT_EQ(r, 0);

    LogCapture cap;
    std::thread killed([&] { r = os_poller_wait(p_, record, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(os_poller_kill(p_), 1);
    killed.join();
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(cap.contains("req killed exit"));
}

TEST_F(Poller, KillAfterEventsStillDeliversThem)
{
    os_poller_object o = obj(pair_[1]);
    os_poller_insert(p_, &o, OS_POLLER_READ, nullptr);
    os_socket_send(pair_[0], "x", 1);
    os_poller_kill(p_);
    // The kill request is already pending when the wait begins. The ready descriptor is still
    // delivered in that pass, and only the return value tells of the kill.
    EXPECT_EQ(os_poller_wait(p_, record, 1000), -1);
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Poller, PendingSocketErrorsAreFlagged)
{
    int s = os_socket_init(OS_SOCKET_TCP, 1);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(free_tcp_port()));
    a.sin_addr.s_addr = htonl(0x7f000001);
    connect(s - 1, reinterpret_cast<sockaddr *>(&a), sizeof a);
    os_poller_object o = obj(s);
    os_poller_insert(p_, &o, OS_POLLER_WRITE, nullptr);
    EXPECT_EQ(os_poller_wait(p_, record, 1000), 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_TRUE(g_events[0].events & OS_POLLER_ERROR);
    os_poller_remove(p_, &o);
    os_socket_exit(s);
}

TEST_F(Poller, LimitsAndRefusals)
{
    // Handle 1025 is descriptor 1024, the first one beyond what a select set can hold (0 to 1023).
    os_poller_object big = obj(1025);
    EXPECT_EQ(os_poller_insert(p_, &big, OS_POLLER_READ, nullptr), 0);
    // Replacing a listed descriptor counts it once; removing an unknown one
    // leaves the count alone.
    os_poller_object o = obj(pair_[1]);
    os_poller_insert(p_, &o, OS_POLLER_READ, nullptr);
    os_poller_insert(p_, &o, OS_POLLER_WRITE, nullptr);
    // One for the wake-up descriptor and one for o, although o was inserted twice.
    EXPECT_EQ(p_->count, 2);
    os_poller_object other = obj(pair_[0]);
    os_poller_remove(p_, &other);
    EXPECT_EQ(p_->count, 2);
    os_poller_remove(p_, &o);
    EXPECT_EQ(p_->count, 1);
    // The list stays sorted by descriptor.
    for (int fd : {900, 3, 500})
        EXPECT_EQ(os_poller_select_list_set(p_, fd, 0, nullptr), 1);
    for (int i = 1; i < p_->list_len; i++)
        EXPECT_LT(p_->list[i - 1].fd, p_->list[i].fd);

    LogCapture cap;
    os_poller_object proc = {OS_POLLER_OBJECT_PROC, 5};
    EXPECT_EQ(os_poller_insert(p_, &proc, OS_POLLER_READ, nullptr), 0);
    EXPECT_EQ(cap.lines().size(), 2u);  // the check and its stack line
    EXPECT_TRUE(cap.contains("object->type != OS_POLLER_OBJECT_PROC"));
}

TEST(PollerFull, EveryDescriptorBelow1024FitsAndNoneAbove)
{
    os_poller *p = os_poller_init(nullptr);
    ASSERT_NE(p, nullptr);
    // Descriptor numbers, not opened: only the bookkeeping counts (the
    // wake-up pair's own descriptor is among them).
    int inserted = 0;
    for (int fd = 0; fd < 1024; fd++) {
        os_poller_object o = {OS_POLLER_OBJECT_FD, fd + 1};
        inserted += os_poller_insert(p, &o, OS_POLLER_READ, nullptr);
    }
    EXPECT_EQ(inserted, 1024);
    // The loop also meets the wake-up descriptor, which is already listed. That insert succeeds as
    // a replacement, so the count ends at 1024 and not 1025.
    EXPECT_EQ(p->count, 1024);
    EXPECT_EQ(p->list_len, 1024);
    os_poller_object over = {OS_POLLER_OBJECT_FD, 1025};
    EXPECT_EQ(os_poller_insert(p, &over, OS_POLLER_READ, nullptr), 0);
    os_poller_exit(p);
}
