/*
 * Exercises the serial port code without hardware, on pseudo-terminals. What one end writes the
 * other can read, so the tests play the remote device through the master. os_serial_open gives 0
 * when it refuses, so a good descriptor is above 0.
 */
#include "libpal/os/posix/os_serial.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/log_capture.h"

namespace {

// A pseudo-terminal pair: the test holds the master, the port is the slave.
struct Pty {
    int master = -1, slave = -1;
    char path[64] = {};
    // EXPECT is used because a constructor cannot hold the ASSERT macros, which return from the
    // function.
    Pty() { EXPECT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0); }
    ~Pty()
    {
        close(master);
        close(slave);
    }
};

}  // namespace

TEST(OsSerial, PortOpensRawAtTheTableSpeeds)
{
    Pty pty;
    for (int rate : {38400, 19200, 9600, 4800, 2400, 1200, 300}) {
        SCOPED_TRACE(rate);
        int fd = os_serial_open(pty.path, rate);
        ASSERT_GT(fd, 0);
        termios tio;
        ASSERT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), cfgetispeed(&tio));
        // Raw operation means eight data bits, no parity and no line editing, so bytes come
        // through without waiting for a newline.
        EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_FALSE(tio.c_cflag & PARENB);
        EXPECT_FALSE(tio.c_lflag & ICANON);
        os_serial_close(fd);
    }
    // The loop ended at 300, so reading 9600 back shows that opening really sets the speed.
    int fd = os_serial_open(pty.path, 9600);
    termios tio;
    tcgetattr(fd, &tio);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    os_serial_close(fd);
}

TEST(OsSerial, SpeedOutsideTheTableAndMissingDevicesAreRefused)
{
    Pty pty;
    LogCapture cap;
    EXPECT_EQ(os_serial_open(pty.path, 600), 0);
    EXPECT_TRUE(cap.contains("BaudRate=600 invaild"));
    EXPECT_EQ(os_serial_open("/dev/no-such-tty", 9600), 0);
    EXPECT_TRUE(cap.contains("open /dev/no-such-tty error: "));
}

TEST(OsSerial, ReadWaitsForItsLimitAndGathersWhatComes)
{
    Pty pty;
    int fd = os_serial_open(pty.path, 38400);
    ASSERT_GT(fd, 0);
    char buf[16] = {};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(os_serial_read(fd, buf, sizeof buf, 500), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    // The bounds are loose on both sides: 20 ms for timer rounding, and up to 3 seconds for a busy
    // machine.
    EXPECT_GE(waited, std::chrono::milliseconds(480));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));

    // The two parts come 50 ms apart, so a read that returned after the first would give 3 instead
    // of 6.
    std::thread sender([&] {
        EXPECT_EQ(write(pty.master, "abc", 3), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(pty.master, "def", 3), 3);
    });
    EXPECT_EQ(os_serial_read(fd, buf, 6, 2000), 6);
    sender.join();
    // buf was zeroed and only six of its bytes were written, so the text is still terminated.
    EXPECT_STREQ(buf, "abcdef");
    // Fewer than asked: what came by the limit.
    EXPECT_EQ(write(pty.master, "xy", 2), 2);
    EXPECT_EQ(os_serial_read(fd, buf, 10, 300), 2);

    EXPECT_EQ(os_write_all(fd, "hello", 5), 5);
    char got[8] = {};
    EXPECT_EQ(read(pty.master, got, sizeof got), 5);
    EXPECT_STREQ(got, "hello");
    EXPECT_EQ(os_write_all(-1, "x", 1), -1);
    os_serial_close(fd);
}
