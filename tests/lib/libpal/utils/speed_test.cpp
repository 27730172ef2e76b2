/*
 * Feeds counts to speed meters in their different modes and checks the progress line each writes
 * to standard error. A meter is opened, fed through the show or update calls and closed, while
 * stderr_of captures what a single step prints. Lines start with a carriage return to overwrite
 * the last one and appear at most once a second unless forced, so some tests sleep between steps.
 */
#include "libpal/utils/speed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A total of 0 means the total is unknown. The caller has to end the meter with speed_close.
speed_meter *open_meter(uint32_t mode, uint64_t total, const char *label = nullptr)
{
    speed_param p = {mode, 0, total, label};
    return speed_open(&p);
}

// What fn writes to standard error.
template <typename Fn>
std::string stderr_of(Fn fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// The extra 100 ms take the test clearly past the one second limit between lines.
void sleep_past_a_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

}  // namespace

TEST(Speed, FirstShowWritesThenOnlyOnceASecondUnlessForced)
{
    speed_meter *m = open_meter(read_file_mode, 1000, " file.bin");
    ASSERT_NE(m, nullptr);
    std::string first = stderr_of([&] { speed_show(m, 250); });
    EXPECT_EQ(first.rfind("\r25.00% all=250bytes (250) avg=", 0), 0u) << first;
    EXPECT_NE(first.find(" file.bin"), std::string::npos);
    // Falls within the same second, so nothing is printed, but the 100 bytes still count: 250 +
    // 100 = 350.
    EXPECT_EQ(stderr_of([&] { speed_show(m, 100); }), "");
    EXPECT_EQ(m->all, 350u);
    std::string forced = stderr_of([&] { speed_show_imp2(m, 150, 1, 1); });
    EXPECT_EQ(forced.rfind("\r50.00% all=500bytes (500) avg=", 0), 0u) << forced;
    // 500 + 600 = 1100 is more than the total of 1000, and the percentage stops at 100.
    std::string full = stderr_of([&] { speed_show_imp2(m, 600, 1, 1); });
    EXPECT_EQ(full.rfind("\r100% all=1100bytes (1.1K)", 0), 0u) << full;
    std::string closing = stderr_of([&] { speed_close(m); });
    EXPECT_EQ(closing.back(), '\n');
}

TEST(Speed, NoTotalGivesNoPercentAndAMeterThatNeverWroteEndsQuietly)
{
    speed_meter *m = open_meter(0, 0);
    ASSERT_NE(m, nullptr);
    // Mode 0 is replaced by read_file_mode when the meter is opened.
    EXPECT_EQ(m->mode, read_file_mode);
    speed_update(m, 10);  // counts without a line
    EXPECT_EQ(m->all, 10u);
    // The newline at closing is only for a meter that has written a line.
    EXPECT_EQ(stderr_of([&] { speed_close(m); }), "");
    m = open_meter(item_inc_mode, 0);
    EXPECT_EQ(stderr_of([&] { speed_flush(m); }).rfind("\rall=0 (0 B) speed=0 B/S (0 B)", 0), 0u);
    speed_close(m);
}

TEST(Speed, ShorterLinesCoverTheLastOneAndTheAccessorsFollowTheMode)
{
    speed_meter *m = open_meter(item_inc_mode, 0);
    std::string first = stderr_of([&] { speed_show(m, 5000); });
    EXPECT_EQ(first, "\rall=5000 (5.00 Q) speed=5000 B/S (5.00 Q)");
    sleep_past_a_second();
    std::string second = stderr_of([&] { speed_show(m, 0); });
    // The new text is six characters shorter, three for "5000" to "0" and three for "5.00 Q" to "0
    // B", so six blanks wipe out the old tail.
    EXPECT_EQ(second, "\rall=5000 (5.00 Q) speed=0 B/S (0 B)      ");
    // The stored length counts the carriage return but not the padding.
    EXPECT_EQ(m->line_len, int(second.size()) - 6);
    EXPECT_STREQ(speed_now_str(m), "0 B");
    EXPECT_STREQ(speed_max_str(m), "5.00 Q");
    stderr_of([&] { speed_close(m); });

    m = open_meter(read_file_mode, 0);
    stderr_of([&] { speed_show(m, 1000); });
    EXPECT_STREQ(speed_max_str(m), "1000B/S");
    EXPECT_STREQ(speed_now_str(m), "1000B/S");
    stderr_of([&] { speed_close(m); });
}

TEST(Speed, WatchedValuesCountTheirIncrementSinceTheLastLine)
{
    speed_meter *m = open_meter(watch_var_mode, 0);
    EXPECT_NE(stderr_of([&] { speed_show(m, 100); }), "");
    EXPECT_EQ(stderr_of([&] { speed_show(m, 110); }), "");
    // 110 was counted without a line, so the base is still 100 and the next line measures from
    // there: 130 - 100 = 30.
    EXPECT_EQ(m->delta, 100u);  // the base stays until a line
    EXPECT_EQ(stderr_of([&] { speed_show(m, 90); }), "");  // lower: ignored
    EXPECT_EQ(m->all, 110u);
    sleep_past_a_second();
    std::string line = stderr_of([&] { speed_show(m, 130); });
    EXPECT_EQ(line.rfind("\rall=130 (130 B) speed=", 0), 0u) << line;
    int speed = std::stoi(line.substr(line.find("speed=") + 6));
    // The lower bound leaves room for a slow machine that sleeps much longer than asked.
    EXPECT_GE(speed, 1);  // 30 over the second and more since the last line
    EXPECT_LE(speed, 30);
    EXPECT_EQ(m->delta, 130u);
    stderr_of([&] { speed_close(m); });
}

TEST(Speed, DownloadBarIsFiftyWide)
{
    speed_meter *m = open_meter(dl_file_mode, 100);
    // 50 of 100 fills half of the bar, 25 of its 50 places.
    std::string line = stderr_of([&] { speed_show(m, 50); });
    std::string bar = "[" + std::string(25, '=') + std::string(25, ' ') + "] 50.00% ";
    EXPECT_EQ(line.rfind("\r100 50B/S ", 0), 0u) << line;
    EXPECT_NE(line.find(bar), std::string::npos) << line;
    line = stderr_of([&] { speed_show_imp2(m, 50, 1, 1); });
    EXPECT_NE(line.find("[" + std::string(50, '=') + "] 100% "), std::string::npos) << line;
    stderr_of([&] { speed_close(m); });
}
