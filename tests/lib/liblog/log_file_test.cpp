/*
 * Runs a log_file against real files in a temporary directory and reads them back to check
 * prefixes, modes, shrinking, pruning and capture files. The fixture initialises the object and
 * sets its directory; a test then adjusts mode or size, opens a name relative to that directory
 * and writes. One object may be opened repeatedly, and log_file_exit ends its use after each test.
 */
#include "liblog/log_file.h"

#include "libbsv/bsv_log.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A complete line: date and time with six decimals, level, process id, thread in brackets, then
// the tag tst. A line that lost its beginning does not match, which is how the shrink test detects
// a cut in the middle of a line.
const std::regex k_line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} [A-Z]+ +\\d+ --- \\[[^\\]]*\\] tst .*$");

class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        lf_ = std::make_unique<log_file>();
        log_file_init(lf_.get());
        ASSERT_EQ(log_file_set_dir(lf_.get(), dir_.path().c_str()), 0);
    }
    void TearDown() override
    {
        // Runs while dir_ still exists, since the members are destroyed only after TearDown.
        log_file_exit(lf_.get());
    }
    // Writes at level 6, which appears as INFO in the file, under the tag that the patterns
    // expect.
    int write(const std::string &text) { return log_file_write(lf_.get(), 6, "tst", text.c_str(), text.size()); }

    TempDir dir_;
    std::unique_ptr<log_file> lf_;
};

}  // namespace

TEST_F(LogFileTest, EachMessageGetsTheDatedLevelPidThreadAndTagPrefix)
{
    ASSERT_EQ(log_file_open(lf_.get(), "app.log"), 0);
    EXPECT_EQ(std::string(log_file_name(lf_.get())), dir_.file("app.log"));
    EXPECT_GE(log_file_fd(lf_.get()), 0);
    ASSERT_EQ(log_file_write(lf_.get(), 4, "tst", "careful\n", 8), 0);
    ASSERT_EQ(write("hello\n"), 0);
    std::string text = read_file(dir_.file("app.log"));
    // The level name is padded to five characters and followed by a blank, hence the two blanks
    // after WARN and after INFO.
    std::regex want("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} WARN  " + std::to_string(getpid()) +
                    " --- \\[[^\\]]*\\] tst careful\n\\d{4}-.* INFO  \\d+ --- \\[[^\\]]*\\] tst hello\n$");
    EXPECT_TRUE(std::regex_search(text, want)) << text;
}

TEST_F(LogFileTest, ModeAKeepsEarlierContentAndModeWTruncatesIt)
{
    struct Case { const char *mode; bool kept; };
    for (const Case c : {Case{"a", true}, Case{"w", false}}) {
        // Each round starts from the same old content, so the second does not depend on what the
        // first wrote. The mode is set before the open, which is where the file is kept or
        // truncated.
        write_file(dir_.file("m.log"), "old\n");
        ASSERT_EQ(log_file_set_mode(lf_.get(), c.mode), 0);
        ASSERT_EQ(log_file_open(lf_.get(), "m.log"), 0);
        ASSERT_EQ(write("new\n"), 0);
        std::string text = read_file(dir_.file("m.log"));
        EXPECT_EQ(text.rfind("old\n", 0) == 0, c.kept) << c.mode;
        EXPECT_NE(text.find("tst new\n"), std::string::npos);
        log_file_close(lf_.get());
    }
    EXPECT_EQ(log_file_set_mode(lf_.get(), "a+"), -1);
    // The refused mode leaves the w of the last round in place.
    EXPECT_EQ(lf_->mode[0], 'w');
}

TEST_F(LogFileTest, FileIsShrunkToItsNewestHalfFromALineBoundary)
{
    ASSERT_EQ(log_file_set_max_size(lf_.get(), 4096), 0);
    ASSERT_EQ(log_file_open(lf_.get(), "big.log"), 0);
    std::string last;
    // Each text is 51 bytes even without its prefix, so 300 of them make at least 15300 bytes and
    // the limit of 4096 is passed several times.
    for (int i = 0; i < 300; i++) {
        char text[128];
        snprintf(text, sizeof text, "line %04d %s\n", i, std::string(40, 'x').c_str());
        last = text;
        ASSERT_EQ(write(text), 0);
        // The size is checked after every write, with a margin of 100 bytes, so the file may not
        // grow on and be cut only later.
        ASSERT_LT(fs::file_size(dir_.file("big.log")), 4096u + 100u) << i;
    }
    std::string text = read_file(dir_.file("big.log"));
    // Half of 4096 is 2048. Moving on to the next line start can cost part of a line more, so 100
    // bytes are allowed for that.
    EXPECT_GE(text.size(), 2048u - 100u);
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, k_line)) << line;
}

TEST_F(LogFileTest, ShrinkKeepsCarriageReturnsAndTheLimit)
{
    ASSERT_EQ(log_file_set_max_size(lf_.get(), 4096), 0);
    ASSERT_EQ(log_file_open(lf_.get(), "cr.log"), 0);
    // 82 bytes a line without the prefix, so 400 lines are at least 32800 bytes and force repeated
    // shrinking. A rewrite that translated line ends would lose the carriage returns looked for at
    // the end.
    std::string text = std::string(80, 'm') + "\r\n";
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(write(text.c_str()), 0);
        ASSERT_LT(fs::file_size(dir_.file("cr.log")), 4096u + 200u) << i;
    }
    EXPECT_NE(read_file(dir_.file("cr.log")).find("mm\r\n"), std::string::npos);
}

TEST_F(LogFileTest, MaximumSizeIsNeverBelow1024)
{
    EXPECT_EQ(log_file_max_size(lf_.get()), 2097152);
    log_file_set_max_size(lf_.get(), 100);
    // A smaller value is raised to the minimum: 100 becomes 1024.
    EXPECT_EQ(log_file_max_size(lf_.get()), 1024);
}

TEST_F(LogFileTest, DeletedFileIsRecreatedWithTheNextMessage)
{
    ASSERT_EQ(log_file_open(lf_.get(), "gone.log"), 0);
    ASSERT_EQ(write("first\n"), 0);
    // Unlinking removes only the name; an open descriptor would go on writing into a file nobody
    // can find. The next write therefore has to create the file anew, and the first message stays
    // lost.
    ASSERT_EQ(unlink(dir_.file("gone.log").c_str()), 0);
    ASSERT_EQ(write("second\n"), 0);
    std::string text = read_file(dir_.file("gone.log"));
    EXPECT_NE(text.find("tst second\n"), std::string::npos);
    EXPECT_EQ(text.find("first"), std::string::npos);
}

TEST_F(LogFileTest, OnlyAnExactPcapSuffixMakesACaptureFile)
{
    // The suffix is compared with case, so this name gives an ordinary text file.
    EXPECT_EQ(log_file_open(lf_.get(), "app.PCAP"), 0);
    EXPECT_EQ(lf_->kind, LOG_FILE_KIND_TEXT);
    EXPECT_TRUE(fs::exists(dir_.file("app.PCAP")));
    ASSERT_EQ(log_file_open(lf_.get(), "app.pcap"), 0);
    EXPECT_EQ(lf_->kind, LOG_FILE_KIND_PCAP);
    EXPECT_EQ(std::string(log_file_name(lf_.get())), dir_.file("app.pcap"));
    // Opening a capture file makes this object the context of the file hook, and closing it clears
    // the hook again.
    EXPECT_EQ(bsv_file_hook_ctx(), lf_.get());
    // Text lines do not go into a capture file; its records come through the hook.
    EXPECT_EQ(write("dropped\n"), 0);
    // The write reports success but adds nothing, so the size is still that of the file header.
    EXPECT_EQ(read_file(dir_.file("app.pcap")).size(), MPCAP_FILE_HDR_SIZE);
    log_file_close(lf_.get());
    EXPECT_EQ(bsv_file_hook_ctx(), nullptr);
}

TEST_F(LogFileTest, DirectoryIsCreatedWithItsParents)
{
    std::string nested = dir_.file("a/b/c");
    ASSERT_EQ(log_file_set_dir(lf_.get(), nested.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(nested));
    ASSERT_EQ(log_file_open(lf_.get(), "x.log"), 0);
    EXPECT_TRUE(fs::exists(nested + "/x.log"));
}

TEST_F(LogFileTest, DelOldKeepsTheNewestFilesOfThePattern)
{
    struct Case {
        const char *run;  // value of the name's variable: the file opened
        const char *name;
        // The number of newest files to keep, by name order. With 3 and run_5.log open, 5, 4 and 3
        // stay; with 1 nothing is deleted. With 2 and run_0.log open, 5 and 4 stay and the open
        // file is kept in addition.
        int count;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"5", "run_${KXT_RUN}.log", 3, {"keep.txt", "run_3.log", "run_4.log", "run_5.log", "run_9.dir"}},
        {"5", "run_${KXT_RUN}.log", 1, {"keep.txt", "run_1.log", "run_2.log", "run_3.log", "run_4.log", "run_5.log",
                                        "run_9.dir"}},
        // The file just opened sorts first and stays.
        {"0", "run_${KXT_RUN}.log", 2, {"keep.txt", "run_0.log", "run_4.log", "run_5.log", "run_9.dir"}},
        // A pattern of nothing but wildcards would match every name.
        {"run_5.log", "${KXT_RUN}", 2, {"keep.txt", "run_1.log", "run_2.log", "run_3.log", "run_4.log", "run_5.log",
                                        "run_9.dir"}},
    };
    for (const Case &c : cases) {
        // Every case starts from an empty directory, because the one before has deleted some files
        // and created others.
        for (const auto &e : fs::directory_iterator(dir_.path()))
            fs::remove_all(e.path());
        for (int i = 1; i <= 5; i++)
            write_file(dir_.file("run_" + std::to_string(i) + ".log"), "old\n");
        write_file(dir_.file("keep.txt"), "old\n");
        fs::create_directory(dir_.file("run_9.dir"));
        // Must come before the open, which puts the value into the file name.
        ASSERT_EQ(setenv("KXT_RUN", c.run, 1), 0);
        ASSERT_EQ(log_file_open(lf_.get(), c.name), 0);
        EXPECT_EQ(log_file_del_old(lf_.get(), c.count), 0);
        log_file_close(lf_.get());
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(dir_.path()))
            left.push_back(e.path().filename().string());
        // The directory is listed in no particular order, so the names are sorted before the
        // comparison.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left) << c.name << " " << c.count;
    }
    unsetenv("KXT_RUN");
}

TEST_F(LogFileTest, KeyWithoutAStreamIsStoredAndGivesMinusOne)
{
    // With no file open the result is -1, yet the key is stored for later, cut from 200 to 127
    // characters.
    EXPECT_EQ(log_file_set_key(lf_.get(), std::string(200, 'k').c_str()), -1);
    EXPECT_EQ(std::string(lf_->key), std::string(127, 'k'));
    EXPECT_EQ(log_file_fd(lf_.get()), -1);
}
