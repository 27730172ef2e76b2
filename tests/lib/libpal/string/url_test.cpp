#include "libpal/string/url.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

struct Parsed {
    url_info u;
    char buf[URL_BUF_SIZE];
    int rc;
    explicit Parsed(const char *text) { rc = url_parse(&u, buf, text); }
};

bool inside(const Parsed &p, const char *part)
{
    return part[0] == 0 || (part >= p.buf && part + strlen(part) < p.buf + URL_BUF_SIZE);
}

}  // namespace

TEST(Url, ParsesEveryPartOfEachForm)
{
    struct Case {
        const char *in;
        const char *protocol, *user, *passwd, *host;
        int port;
        const char *path, *query, *hash;
    };
    const Case cases[] = {
        {"http://u:p@h:8080/a/b?x=1&y=2#top", "http", "u", "p", "h", 8080, "/a/b", "x=1&y=2", "top"},
        {"https://h", "https", "", "", "h", 0, "/", "", ""},
        {"HTTP://h", "HTTP", "", "", "h", 0, "/", "", ""},
        {"tcp://[::1]:99/", "tcp", "", "", "::1", 99, "/", "", ""},
        {"kxps://me@[fe80::1%eth0]/x", "kxps", "me", "", "fe80::1%eth0", 0, "/x", "", ""},
        {"kxp://[::1", "kxp", "", "", "::1", 0, "/", "", ""},
        {"ftp://a:b:c@h/p", "ftp", "a", "b:c", "h", 0, "/p", "", ""},
        {"ftps://u:@h:21", "ftps", "u", "", "h", 21, "/", "", ""},
        {"dev://ttyS0?baud=115200", "dev", "", "", "ttyS0", 0, "/", "baud=115200", ""},
        {"net://eth0/", "net", "", "", "eth0", 0, "/", "", ""},
        {"///vol/a/b", "name", "", "", "vol", 0, "/a/b", "", ""},
        {"/tmp/x.txt?mode=1", "file", "", "", "", 0, "/tmp/x.txt", "mode=1", ""},
        {"C:\\dir\\f.txt", "file", "", "", "", 0, "C:/dir/f.txt", "", ""},
        {"a#b?c?d", "file", "", "", "", 0, "a#b", "c?d", ""},
        {"", "file", "", "", "", 0, "", "", ""},
        {"  \"http://h/p\"  ", "http", "", "", "h", 0, "/p", "", ""},
        {"http://h\\a\\b", "http", "", "", "h", 0, "/a/b", "", ""},
        {"://h", "", "", "", "h", 0, "/", "", ""},
        // The port keeps its low 16 bits; twelve digits at most are read.
        {"http://h:70000/", "http", "", "", "h", 4464, "/", "", ""},
        {"http://h:1234567890123/p", "http", "", "", "h", 0, "3/p", "", ""},
        {"http://h:99 /x", "http", "", "", "h", 99, "/x", "", ""},
        // '#' does not end a host; the first '@' anywhere ends the user.
        {"http://h#frag/x", "http", "", "", "h#frag", 0, "/x", "", ""},
        {"http://h/p@x", "http", "h/p", "", "x", 0, "/", "", ""},
        {"http://@h", "http", "", "", "h", 0, "/", "", ""},
        {"http://h&x", "http", "", "", "h", 0, "&x", "", ""},
        {"http://h/p??  q=1#f", "http", "", "", "h", 0, "/p", "q=1", "f"},
        {"http://h/p#f?x", "http", "", "", "h", 0, "/p", "", "f?x"},
        {"http://h?q", "http", "", "", "h", 0, "/", "q", ""},
    };
    LogCapture cap;  // the overlong port
    for (const Case &c : cases) {
        Parsed p(c.in);
        ASSERT_EQ(p.rc, 0) << c.in;
        const url_info &u = p.u;
        EXPECT_STREQ(u.protocol, c.protocol) << c.in;
        EXPECT_STREQ(u.user, c.user) << c.in;
        EXPECT_STREQ(u.passwd, c.passwd) << c.in;
        EXPECT_STREQ(u.host, c.host) << c.in;
        EXPECT_EQ(u.port, c.port) << c.in;
        EXPECT_STREQ(u.path, c.path) << c.in;
        EXPECT_STREQ(u.query, c.query) << c.in;
        EXPECT_STREQ(u.hash, c.hash) << c.in;
    }
}

TEST(Url, AnEmptyPortIsReadAsZeroWithTheNumberParsersMessage)
{
    LogCapture cap;
    Parsed p("http://h:/p");
    EXPECT_EQ(p.u.port, 0);
    EXPECT_STREQ(p.u.path, "/p");
    EXPECT_FALSE(cap.lines().empty());
}

TEST(Url, AnOverlongTextParsesAsAnEmptyPathAndIsLoggedByLengthOnly)
{
    std::string text = "http://u:secret@h/" + std::string(9000, 'a');
    LogCapture cap;
    Parsed p(text.c_str());
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(p.u.protocol, "file");
    EXPECT_STREQ(p.u.path, "");
    EXPECT_TRUE(cap.contains("url of 9018 bytes is longer than 8191"));
    EXPECT_EQ(cap.text().find("secret"), std::string::npos);
}

TEST(Url, PartsOfALongestTextStayInsideTheBuffer)
{
    const std::vector<std::string> texts = {
        "///" + std::string(URL_BUF_SIZE - 4, 'a'),
        "x://" + std::string(URL_BUF_SIZE - 7, '@') + "/p",
        "x://" + std::string(URL_BUF_SIZE - 10, 'h') + ":1?q#",
        "///u:p@[" + std::string(URL_BUF_SIZE - 9, ':'),
    };
    for (const std::string &t : texts) {
        ASSERT_EQ(t.size(), URL_BUF_SIZE - 1);
        Parsed p(t.c_str());
        ASSERT_EQ(p.rc, 0);
        for (const char *part : {p.u.protocol, p.u.user, p.u.passwd, p.u.host, p.u.path, p.u.query, p.u.hash})
            EXPECT_TRUE(inside(p, part)) << t.substr(0, 16);
    }
    Parsed p(texts[0].c_str());
    EXPECT_STREQ(p.u.protocol, "name");
    EXPECT_EQ(strlen(p.u.host), URL_BUF_SIZE - 5 - 1);  // cut to the room left
}

TEST(Url, MissingArgumentsFailTheSoftCheck)
{
    url_info u;
    char buf[URL_BUF_SIZE];
    LogCapture cap;
    EXPECT_EQ(url_parse(&u, buf, nullptr), -1);
    EXPECT_EQ(url_parse(nullptr, buf, "x"), -1);
    EXPECT_TRUE(cap.contains("expr[url!=NULL]: assert failed"));
}

TEST(Url, KindsFollowTheProtocolInAnyLetterCase)
{
    struct Case {
        const char *in;
        int kind;
    };
    const Case cases[] = {
        {"/a/b", URL_TYPE_FILE},       {"file:///a", URL_TYPE_FILE}, {"http://h", URL_TYPE_HTTP},
        {"HTTPS://h", URL_TYPE_HTTP},  {"kxp://h", URL_TYPE_KXP},    {"Kxps://h", URL_TYPE_KXP},
        {"ftp://h", URL_TYPE_FTP},     {"ftps://h", URL_TYPE_FTP},   {"dev://ttyS0", URL_TYPE_DEV},
        {"net://eth0", URL_TYPE_NET},  {"///vol/a", URL_TYPE_NAME},  {"name://v", URL_TYPE_NAME},
        {"tcp://h:1", 0},              {"mem://0x1_2", 0},           {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(url_get_type(c.in), c.kind) << (c.in ? c.in : "(none)");
}

TEST(Url, PortDefaultsAndStreamProtocols)
{
    struct Case {
        const char *in;
        int port, stream, tls;
    };
    const Case cases[] = {
        {"http://u:p@h:8080/a", 8080, 1, 0}, {"http://h", 80, 1, 0},  {"https://h", 443, 1, 1},
        {"HTTP://h", 80, 0, 0},              {"hTTps://h", 443, 0, 0}, {"tcp://h:5", 5, 1, 0},
        {"tcps://h", 0, 1, 1},               {"kxp://h", 0, 1, 0},    {"kxps://h", 0, 1, 1},
        {"udp://h", 0, 0, 0},                {"/a", 0, 0, 0},
    };
    for (const Case &c : cases) {
        Parsed p(c.in);
        EXPECT_EQ(url_port(&p.u), c.port) << c.in;
        EXPECT_EQ(url_is_stream(&p.u), c.stream) << c.in;
        EXPECT_EQ(url_is_tls(&p.u), c.tls) << c.in;
    }
}

TEST(Url, ExtractorsCopyOnePartOrLeaveTheOutputUntouched)
{
    using get_fn = int (*)(const char *, char *);
    struct Case {
        get_fn fn;
        const char *in;
        int rc;
        const char *want;
    };
    const std::string long_protocol = std::string(URL_PART_SIZE, 'p') + "://h";
    const Case cases[] = {
        {url_get_protocol, "Kxp://h/x", 0, "Kxp"},  {url_get_protocol, "/x", 0, "file"},
        {url_get_protocol, "://h", -1, "keep"},     {url_get_protocol, long_protocol.c_str(), -1, "keep"},
        {url_get_protocol, nullptr, -1, "keep"},    {url_get_host, "tcp://[::1]:9", 0, "::1"},
        {url_get_host, "/x", -1, "keep"},           {url_get_host, "http://u@", -1, "keep"},
        {url_get_path, "http://h", 0, "/"},         {url_get_path, "http://h/a?b", 0, "/a"},
        {url_get_path, "", -1, "keep"},             {url_get_path, "?q", -1, "keep"},
    };
    for (const Case &c : cases) {
        char out[URL_PART_SIZE] = "keep";
        EXPECT_EQ(c.fn(c.in, out), c.rc) << (c.in ? c.in : "(none)");
        EXPECT_STREQ(out, c.want) << (c.in ? c.in : "(none)");
    }
}

TEST(Url, FileNameAndProtocolShape)
{
    struct Case {
        const char *in;
        const char *name, *shape;
    };
    const Case cases[] = {
        {"http://h/a/b.txt?x=1", "b.txt", "http://..."},
        {"http://h", "", "http://..."},
        {"/a/b/", "", "file://..."},
        {"abc", "abc", "file://..."},
        {"", "", "file://..."},
    };
    for (const Case &c : cases) {
        char name[64] = "keep", shape[URL_PART_SIZE];
        EXPECT_STREQ(url_get_file_name(c.in, name, sizeof name), c.name) << c.in;
        EXPECT_STREQ(url_get_protocol_fmt(c.in, shape), c.shape) << c.in;
    }
    char shape[URL_PART_SIZE];
    EXPECT_STREQ(url_get_protocol_fmt(nullptr, shape), "file://...");
}

TEST(Url, WritesTheUrlBack)
{
    struct Case {
        const char *in, *want;
    };
    const Case cases[] = {
        {"http://u:p@h:8080/a/b?x=1#top", "http://u:p@h:8080/a/b?x=1#top"},
        {"http://u@h", "http://u@h/"},
        {"tcp://[::1]:99", "tcp://[::1]:99/"},
        {"/tmp/x?a=1", "file:///tmp/x"},
        {"///vol/a", "name://vol/a"},
    };
    for (const Case &c : cases) {
        Parsed p(c.in);
        char out[URL_BUF_SIZE];
        EXPECT_STREQ(url_to_str(&p.u, out), c.want) << c.in;
    }
}

TEST(Url, DumpPrintsTheFieldsButNeverThePassword)
{
    Parsed p("http://u:secret@h:8080/a?x=1#top");
    testing::internal::CaptureStdout();
    url_dump(&p.u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "protocol=http\nuser=u\nhost=h\nport=8080\npath=/a\nquery=x=1\nhash=top\n");
    Parsed plain("/a");
    testing::internal::CaptureStdout();
    url_dump(&plain.u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "protocol=file\npath=/a\n");
}

TEST(Url, SafeFormsHideCredentials)
{
    struct Case {
        const char *in, *hidden, *masked;
    };
    const Case cases[] = {
        {"http://u:p@h:8080/a/b?x=1&y=2#top", "http://user:pwd@host:port/a/b?x=1&y=2#hash",
         "http://u@h:8080/a/b?x=1&y=2#top"},
        {"kxp://u@h/k?key=abc&alg=rc4&keys=1#f", "kxp://user@host/k?key=abc&alg=rc4&keys=1#hash",
         "kxp://u@h/k?key=_&alg=_&keys=1#f"},
        {"http://h/?a=1&key=", "http://host/?a=1&key=", "http://h/?a=1&key=_"},
        {"///vol/a", "///host/a", "///vol/a"},
        {"tcp://u:p@[::1]:99/x", "tcp://user:pwd@host:port/x", "tcp://u@[::1]:99/x"},
        {"/tmp/x?key=s", "/tmp/x?key=s", "/tmp/x?key=_"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        char out[URL_BUF_SIZE];
        EXPECT_STREQ(url_safe_hide_fmt(c.in, out), c.hidden) << c.in;
        EXPECT_STREQ(url_safe_fmt(c.in, out), c.masked) << c.in;
    }
    char out[URL_BUF_SIZE] = "x";
    EXPECT_STREQ(url_safe_hide_fmt(nullptr, out), "");
    EXPECT_STREQ(url_safe_fmt(nullptr, out), "url parser error");
}

TEST(UrlDeathTest, HiddenShapeNeedsAnOutput)
{
    EXPECT_EXIT(url_safe_hide_fmt("http://h", nullptr), testing::ExitedWithCode(254), "");
}

TEST(Url, CleanAndPathTests)
{
    struct Case {
        const char *in, *clean;
        int absolute, plain;
    };
    const Case cases[] = {
        {" \"http://h\\p\" ", "http://h/p", 1, 0},
        {"'/a/b'", "/a/b", 1, 1},
        {"\\a", "/a", 1, 1},
        {"c:x", "c:x", 1, 1},
        {"a/b", "a/b", 0, 1},
        {"a:\\\\x", "a://x", 1, 0},
        {"", "", 0, 1},
    };
    for (const Case &c : cases) {
        char text[64];
        strcpy(text, c.in);
        EXPECT_STREQ(url_clean(text), c.clean) << c.in;
        EXPECT_EQ(url_is_absolute(c.in), c.absolute) << c.in;
        EXPECT_EQ(url_is_plain_path(c.in), c.plain) << c.in;
    }
    EXPECT_EQ(url_clean(nullptr), nullptr);
    EXPECT_EQ(url_is_absolute(nullptr), 0);
    EXPECT_EQ(url_is_plain_path(nullptr), 0);
}

TEST(Url, NameSplitTakesTheNameOfTheTripleSlashForm)
{
    struct Case {
        const char *in;
        int keep;
        const char *name, *rest;
    };
    const Case cases[] = {
        {"///vol/a/b", 1, "vol", "/a/b"}, {"///vol/a/b", 0, "vol", "a/b"}, {"///vol", 1, "vol", ""},
        {"///vol", 0, "vol", "/"},        {" '///v\\x' ", 1, "v", "/x"},  {"/a/b", 1, "", "/a/b"},
        {"//a/b", 0, "", "//a/b"},        {"", 1, "", ""},
    };
    for (const Case &c : cases) {
        char name[16], rest[16];
        EXPECT_EQ(url_name_split(c.in, name, sizeof name, rest, sizeof rest, c.keep), 0) << c.in;
        EXPECT_STREQ(name, c.name) << c.in;
        EXPECT_STREQ(rest, c.rest) << c.in;
    }
    char name[4], rest[16];
    LogCapture cap;
    EXPECT_EQ(url_name_split("///volume/a", name, sizeof name, rest, sizeof rest, 1), -1);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(rest, "");
    EXPECT_FALSE(cap.lines().empty());
}

TEST(Url, QuotesInPlaceAndVolumePaths)
{
    char text[URL_BUF_SIZE] = "/a b/c";
    EXPECT_STREQ(url_quote_dq(text), "\"/a b/c\"");
    strcpy(text, "/a;b");
    EXPECT_STREQ(url_quote_sq(text), "'/a;b'");
    strcpy(text, "/ab");
    EXPECT_STREQ(url_quote_dq(text), "/ab");

    struct Case {
        const char *in;
        int volume;
    };
    const Case cases[] = {{"1:/a", 1}, {"0:", 1}, {"a:/", 0}, {"12:/", 0}, {"", 0}, {nullptr, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(path_is_volume(c.in), c.volume) << (c.in ? c.in : "(none)");
}

TEST(Url, MemoryNamesReadBackOnlyForNamedBlocks)
{
    static char block[100];
    char name[URL_BUF_SIZE];
    url_mem_fmt(name, block, sizeof block);
    char want[64];
    snprintf(want, sizeof want, "mem://%p_%zu", (void *)block, sizeof block);
    EXPECT_STREQ(name, want);

    void *addr = nullptr;
    size_t size = 0;
    EXPECT_EQ(url_mem_parse(name, &addr, &size), 0);
    EXPECT_EQ(addr, block);
    EXPECT_EQ(size, sizeof block);
    std::string with_query = std::string(name) + "?mount_fs=physfs&ftype=zip";
    EXPECT_EQ(url_mem_parse(with_query.c_str(), &addr, &size), 0);

    char other_size[64];
    snprintf(other_size, sizeof other_size, "mem://%p_%zu", (void *)block, sizeof block + 1);
    const char *refused[] = {
        "mem://x", "mem://0x1000_4096", other_size, "mem://0x_1", "mem://0x10_", "mem://0x10-5",
        "mem://0x1ffffffffffffffff_1", "mem://0x10_99999999999999999999999", "mem://10_1", "file:///a", "",
    };
    LogCapture cap;
    for (const char *t : refused) {
        addr = nullptr;
        EXPECT_EQ(url_mem_parse(t, &addr, &size), -1) << t;
        EXPECT_EQ(addr, nullptr) << t;
    }
    EXPECT_TRUE(cap.contains("mem://0x1000_4096 names no block of this process"));
    EXPECT_TRUE(cap.contains("memory url is not mem://%p_%zu"));
    EXPECT_EQ(url_mem_parse(nullptr, &addr, &size), -1);

    url_mem_forget(block, sizeof block);
    EXPECT_EQ(url_mem_parse(name, &addr, &size), -1);
}
