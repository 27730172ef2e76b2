// The program's record outputs from outside: a ".pcap" log file read by
// tcpdump and tshark, and the UDP record log read by a collector of the
// test's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libbsv/bsv_value.h"
#include "libpal/mpcap/mpcap.h"
#include "support/bsv_collector.h"
#include "support/capture_reader.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// kxsh reading its commands from a pipe, stopped by the test by its pid.
class LiveKxsh {
public:
    explicit LiveKxsh(const std::vector<std::string> &args)
    {
        int in[2];
        if (pipe(in) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(in[0]);
            close(in[1]);
            std::vector<char *> argv{const_cast<char *>("kxsh")};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kxsh_path(), argv.data());
            _exit(127);
        }
        close(in[0]);
        in_ = in[1];
    }
    ~LiveKxsh()
    {
        if (in_ >= 0)
            close(in_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void send(const std::string &line) { ASSERT_EQ(write(in_, line.data(), line.size()), (ssize_t)line.size()); }
    // The exit status after the signal, 128 + its number when it killed.
    int stop(int signo)
    {
        kill(pid_, signo);
        int st = 0;
        waitpid(pid_, &st, 0);
        waited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    bool waited_ = false;
};

// The messages of a capture log file, decoded with the project's readers: the
// time stamp and the packet make the record again.
std::vector<std::string> capture_messages(const std::string &path)
{
    std::string file = read_file(path);
    mpcap_file_info fi;
    if (file.size() < MPCAP_FILE_HDR_SIZE || mpcap_parse_hdr(file.data(), file.size(), &fi) != 0)
        return {};
    EXPECT_EQ(fi.linktype, 148u);
    EXPECT_EQ(fi.big_endian, 1);
    std::unique_ptr<bsv_value, int (*)(bsv_value *)> v(bsv_type_open_value(BSV_TYPE_LOG), bsv_value_exit);
    std::vector<std::string> out;
    size_t off = MPCAP_FILE_HDR_SIZE;
    mpcap_pkthdr ph;
    const uint8_t *pkt;
    while (mpcap_next_packet(file.data(), file.size(), &off, &fi, &ph, &pkt) == 1) {
        std::vector<uint8_t> rec(12);
        bsv_put_u64(rec.data(), 0, ph.sec, 1);
        bsv_put_u32(rec.data(), 8, ph.usec, 1);
        rec.insert(rec.end(), pkt, pkt + ph.caplen);
        bsv_log_view lv;
        EXPECT_EQ(bsv_log_unpack(rec.data(), rec.size(), v.get(), &lv), 0);
        out.emplace_back(lv.msg);
    }
    return out;
}

bool has_message(const std::vector<std::string> &msgs, const std::string &piece)
{
    for (const std::string &m : msgs)
        if (m.find(piece) != std::string::npos)
            return true;
    return false;
}

// Waits up to 5 s for the capture file to hold a message with piece.
bool wait_for_message(const std::string &path, const std::string &piece)
{
    for (int i = 0; i < 500; i++) {
        if (has_message(capture_messages(path), piece))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(KxshRecords, APcapLogFileHoldsOnePacketPerLogLine)
{
    TempDir dir;
    std::string pcap = dir.file("run.pcap"), text = dir.file("run.log");
    std::string cmds = "echo a;echo b;echo c";
    ChildResult r = run_kxsh({{"-c", dir.write("p.ini", "[log]\nlevel=verb\nfile=" + pcap + "\n"), "-e", cmds}});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_kxsh({{"-c", dir.write("t.ini", "[log]\nlevel=verb\nfile=" + text + "\n"), "-e", cmds}});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same run logged as text: one line a message; messages of the
    // network and record code never become records.
    std::istringstream lines(read_file(text));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find("] net ") == std::string::npos && line.find("] bsv ") == std::string::npos;
    ASSERT_GT(count, 3);

    std::string err;
    EXPECT_EQ(tcpdump_count(pcap, &err), count) << err;
    std::vector<CapturePacket> listed = tshark_packets(pcap);
    ASSERT_EQ((int)listed.size(), count);
    uint64_t now = (uint64_t)time(nullptr);
    for (const CapturePacket &p : listed) {
        EXPECT_LE(p.sec, now);
        EXPECT_GE(p.sec + 60, now);
        EXPECT_EQ(p.len, p.caplen);
    }
    std::vector<std::string> msgs = capture_messages(pcap);
    EXPECT_EQ((int)msgs.size(), count);
    for (const char *cmd : {"cmd=[echo a]", "cmd=[echo b]", "cmd=[echo c]"})
        EXPECT_TRUE(has_message(msgs, cmd)) << cmd;
}

TEST(KxshRecords, AProgramKilledBetweenTwoRecordsLeavesAReadableCapture)
{
    TempDir dir;
    std::string pcap = dir.file("a.pcap");
    std::string ini = dir.write("a.ini", "[log]\nlevel=verb\nfile_mode=a\nfile=" + pcap + "\n");
    {
        LiveKxsh k({"-c", ini});
        k.send("echo one\n");
        ASSERT_TRUE(wait_for_message(pcap, "cmd=[echo one]"));
        k.send("echo two\n");
        ASSERT_TRUE(wait_for_message(pcap, "cmd=[echo two]"));
        EXPECT_EQ(k.stop(SIGKILL), 128 + SIGKILL);
    }
    std::string err;
    int first = tcpdump_count(pcap, &err);
    EXPECT_GT(first, 0) << err;
    EXPECT_EQ(err.find("truncated"), std::string::npos) << err;
    EXPECT_EQ((int)capture_messages(pcap).size(), first);

    // The next run appends to it: one header, every packet readable.
    ChildResult r = run_kxsh({{"-c", ini, "-e", "echo three"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> msgs = capture_messages(pcap);
    EXPECT_GT((int)msgs.size(), first);
    EXPECT_TRUE(has_message(msgs, "cmd=[echo one]"));
    EXPECT_TRUE(has_message(msgs, "cmd=[echo three]"));
    EXPECT_EQ(tcpdump_count(pcap, &err), (int)msgs.size()) << err;
    EXPECT_EQ(tshark_packets(pcap).size(), msgs.size());
}

TEST(KxshRecords, ACrashReachesTheUdpRecordLog)
{
    TempDir dir;
    BsvCollector collector;
    std::string ini = dir.write("u.ini", "[log]\nlevel=verb\nbsvlog=" + collector.url() + "\n");
    LiveKxsh k({"-c", ini});
    k.send("echo quiet\n");  // logged, but not for the record log
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(k.stop(SIGSEGV), 254);

    std::vector<std::string> msgs;
    BsvCollector::Frame f;
    while (collector.next(&f, 1000)) {
        ASSERT_EQ(f.type, BSV_TYPE_SENDER);
        EXPECT_EQ(f.log.level, 2);
        EXPECT_EQ(f.sender.type_id, BSV_TYPE_LOG);
        EXPECT_EQ(f.sender.ver_id, 0x01000200u);
        msgs.emplace_back(f.log.msg);
    }
    ASSERT_EQ(msgs.size(), 2u);
    // The newest log lines, then the signal.
    EXPECT_NE(msgs[0].find("cmd=[echo quiet]"), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[1].find("signo=11"), std::string::npos) << msgs[1];
}
