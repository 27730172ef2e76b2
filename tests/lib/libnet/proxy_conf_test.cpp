#include "libnet/proxy_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "libpal/string/str_vector.h"
#include "libpal/string/url.h"
#include "support/env_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A proxy file of the test's own with two entries.
class ProxyFile : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp_.path().empty());
        // "pw" is 7077 in hex.
        path_ = tmp_.write("proxy.ini", "[s5]\nproto=socks5\nip=10.0.0.1\nport=1080\nuser=bob\npwd=7077\n"
                                        "[open]\nproto=http\nip=proxy.lan\nport=3128\nuser=\npwd=\n"
                                        "[odd]\nproto=socks4\nip=1.2.3.4\nport=1\nuser=u\npwd=707\n"
                                        "[bad]\nproto=ftp\nip=1.2.3.4\nport=1\n");
        conf_ = std::make_unique<proxy_conf>();
        url_ = std::make_unique<char[]>(URL_BUF_SIZE);
    }

    TempDir tmp_;
    std::string path_;
    std::unique_ptr<proxy_conf> conf_;
    std::unique_ptr<char[]> url_;
    errp e_{};
};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST_F(ProxyFile, EntriesLoadWithTheirDecodedPasswordAndUrl)
{
    ASSERT_EQ(conf_proxy_load(path_.c_str(), "s5", conf_.get(), url_.get(), &e_), 0) << e_.text;
    EXPECT_EQ(conf_->protocol, PROXY_SOCKS5);
    EXPECT_STREQ(conf_->ip, "10.0.0.1");
    EXPECT_EQ(conf_->port, 1080);
    EXPECT_STREQ(conf_->user, "bob");
    EXPECT_STREQ(conf_->pwd, "pw");
    EXPECT_STREQ(url_.get(), "socks5://bob:pw@10.0.0.1:1080");
    ASSERT_EQ(conf_proxy_load(path_.c_str(), "open", conf_.get(), url_.get(), &e_), 0);
    EXPECT_STREQ(url_.get(), "http://proxy.lan:3128");
}

TEST_F(ProxyFile, BadEntriesGiveTheirErrors)
{
    struct Case {
        const char *file;
        const char *name;
        int code;
        std::string text;
    };
    std::string missing = tmp_.file("none.ini");
    const Case cases[] = {
        {path_.c_str(), "odd", -2, "proxy pwd [] invalid"},
        {path_.c_str(), "bad", -2, "proxy protocol [ftp] Unsupported\n"},
        {path_.c_str(), "nope", -2, "proxy name [nope] does not exist"},
        {missing.c_str(), "s5", -2, "conf_load [" + missing + "] failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errp e{};
        EXPECT_EQ(conf_proxy_load(c.file, c.name, conf_.get(), url_.get(), &e), -1);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.text);
    }
    EXPECT_EQ(conf_proxy_load(path_.c_str(), "odd", conf_.get(), nullptr, nullptr), -1);
}

TEST_F(ProxyFile, SavedEntriesReadBackTheSameInAPrivateFile)
{
    proxy_conf in = {};
    in.protocol = PROXY_HTTP;
    strcpy(in.ip, "127.0.0.1");
    in.port = 8080;
    strcpy(in.user, "alice");
    strcpy(in.pwd, "p@ss:w=rd#1");
    std::string fresh = tmp_.file("new.ini");
    ASSERT_EQ(conf_proxy_save(fresh.c_str(), "web", &in), 0);
    EXPECT_EQ(mode_of(fresh), 0600u);
    std::string text = read_file(fresh);
    EXPECT_EQ(text.find("p@ss"), std::string::npos);  // hex, not the password
    ASSERT_EQ(conf_proxy_load(fresh.c_str(), "web", conf_.get(), url_.get(), &e_), 0);
    EXPECT_EQ(conf_->protocol, in.protocol);
    EXPECT_STREQ(conf_->ip, in.ip);
    EXPECT_EQ(conf_->port, in.port);
    EXPECT_STREQ(conf_->user, in.user);
    EXPECT_STREQ(conf_->pwd, in.pwd);
    // An existing file is narrowed before a password goes in.
    chmod(path_.c_str(), 0644);
    ASSERT_EQ(conf_proxy_save(path_.c_str(), "web", &in), 0);
    EXPECT_EQ(mode_of(path_), 0600u);
    // A password too long for the stored hex text is refused.
    memset(in.pwd, 'x', 200);
    in.pwd[200] = 0;
    LogCapture cap;
    EXPECT_EQ(conf_proxy_save(fresh.c_str(), "web", &in), -1);
    EXPECT_TRUE(cap.contains("encode data failed"));
}

TEST_F(ProxyFile, ChoosingTakesTheUrlThenTheNameThenTheEnvironment)
{
    EnvGuard no_env("http_proxy", nullptr);
    EnvGuard no_file("KX_PROXY_FILE", nullptr);
    EXPECT_EQ(conf_proxy_get("", "", conf_.get(), &e_), 1);
    EXPECT_EQ(conf_->protocol, PROXY_NONE);

    ASSERT_EQ(conf_proxy_get("socks4://u:p@127.0.0.1:1081", "s5", conf_.get(), &e_), 0);
    EXPECT_EQ(conf_->protocol, PROXY_SOCKS4);
    EXPECT_STREQ(conf_->ip, "127.0.0.1");
    EXPECT_EQ(conf_->port, 1081);
    EXPECT_STREQ(conf_->user, "u");
    EXPECT_STREQ(conf_->pwd, "p");

    EXPECT_EQ(conf_proxy_get("", "s5", conf_.get(), &e_), -1);
    EXPECT_STREQ(e_.text, "%KX_ENV_PROXY_FILE% Is NULL");
    {
        EnvGuard file("KX_PROXY_FILE", path_.c_str());
        LogCapture cap;
        ASSERT_EQ(conf_proxy_get("", "s5", conf_.get(), &e_), 0);
        EXPECT_STREQ(conf_->pwd, "pw");
        EXPECT_TRUE(cap.contains("use proxy=s5 [socks5://10.0.0.1:1080]"));
        EXPECT_FALSE(cap.contains("pw@"));
    }
    {
        EnvGuard env("http_proxy", "http://joe:secret@127.0.0.1:3128");
        LogCapture cap;
        ASSERT_EQ(conf_proxy_get(nullptr, nullptr, conf_.get(), &e_), 0);
        EXPECT_EQ(conf_->protocol, PROXY_HTTP);
        EXPECT_STREQ(conf_->pwd, "secret");
        EXPECT_TRUE(cap.contains("use http_proxy=http://127.0.0.1:3128"));
        EXPECT_FALSE(cap.contains("secret"));
    }
    EnvGuard bad_env("http_proxy", "127.0.0.1:3128");
    EXPECT_EQ(conf_proxy_get("", "", conf_.get(), &e_), -1);
    EXPECT_STREQ(e_.text, "env url [127.0.0.1:3128] invalid");
}

TEST_F(ProxyFile, ProxyUrlsNeedAKnownSchemeAHostAndAPort)
{
    struct Case {
        const char *url;
        const char *text;
    };
    const Case cases[] = {
        {"ftp://1.2.3.4:21", "proxy protocol [ftp] Unsupported\n"},
        {"HTTP://1.2.3.4:21", "proxy protocol [HTTP] Unsupported\n"},
        {"socks5://:1080", "proxy ip is empty"},
        {"socks5://1.2.3.4", "proxy port is empty"},
        {"nonsense", "proxy url [nonsense] invalid"},
        {"socks5:/x", "proxy url [socks5:/x] invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        errp e{};
        EXPECT_EQ(conf_proxy_get(c.url, "", conf_.get(), &e), -1);
        EXPECT_STREQ(e.text, c.text);
    }
    EXPECT_EQ(conf_proxy_2_id("socks5", nullptr), PROXY_SOCKS5);
    EXPECT_STREQ(conf_proxy_id_2_name(9), "unkown");
}

TEST_F(ProxyFile, DefaultFileOperations)
{
    strcpy(proxy_file_path, path_.c_str());
    str_vector *names = conf_proxy_names();
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 4u);
    EXPECT_STREQ(names->items[0], "s5");
    str_vector_free(names);
    char name[256];
    EXPECT_STREQ(conf_proxy_name_at(2, name), "open");
    EXPECT_STREQ(conf_proxy_name_at(9, name), "");
    EXPECT_EQ(conf_proxy_url("s5", url_.get()), 0);
    EXPECT_STREQ(url_.get(), "socks5://bob:pw@10.0.0.1:1080");
    EXPECT_EQ(conf_proxy_load_at(1, name, conf_.get()), 0);
    EXPECT_STREQ(conf_->user, "bob");
    EXPECT_EQ(conf_proxy_load_at(7, name, nullptr), -1);
    strcpy(conf_->ip, "10.9.9.9");
    ASSERT_EQ(conf_proxy_update("s5", "renamed", conf_.get()), 0);
    EXPECT_EQ(conf_proxy_load(path_.c_str(), "s5", conf_.get(), url_.get(), nullptr), -1);
    ASSERT_EQ(conf_proxy_load(path_.c_str(), "renamed", conf_.get(), url_.get(), nullptr), 0);
    EXPECT_STREQ(conf_->ip, "10.9.9.9");
    proxy_file_path[0] = '\0';
    EXPECT_EQ(conf_proxy_names(), nullptr);
}
