#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "applets/coreutils/coreutils.h"
#include "lib/applets/applet_cmd.h"

using namespace std::string_literals;

namespace {

class Ln : public AppletCmd {
protected:
    AppletResult ln(std::vector<std::string> args) { return run(ln_main, "ln", std::move(args)); }
    std::string target_of(const std::string &name)
    {
        char buf[PATH_MAX];
        ssize_t n = readlink(dir_.file(name).c_str(), buf, sizeof buf);
        return n < 0 ? "" : std::string(buf, size_t(n));
    }
    ino_t ino(const std::string &name)
    {
        struct stat st {};
        lstat(dir_.file(name).c_str(), &st);
        return st.st_ino;
    }
};

TEST_F(Ln, HardAndSymbolicLinks)
{
    file("f", "F");
    EXPECT_EQ(ln({"f", "hard"}).status, 0);
    EXPECT_EQ(ino("hard"), ino("f"));
    AppletResult r = ln({"-sv", "/x/t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'t' -> '/x/t'\n");
    EXPECT_EQ(target_of("t"), "/x/t") << "one operand: a link of that name here";

    r = ln({"-s", "f", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ln: t: "s + strerror(EEXIST) + "\n");
    EXPECT_EQ(ln({"-sf", "f", "t"}).status, 0);
    EXPECT_EQ(target_of("t"), "f");

    dir("d");
    EXPECT_EQ(ln({"-s", "../f", "hard", "d"}).status, 0);
    EXPECT_EQ(target_of("d/f"), "../f");
    EXPECT_EQ(target_of("d/hard"), "hard");

    r = ln({"missing", "m"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ln: missing: "s + strerror(ENOENT) + "\n");
    EXPECT_EQ(ln({"-s", "missing", "dangling"}).status, 0) << "a symbolic link needs no target";

    r = ln({"-T", "f", "hard", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ln: -T accepts 2 args max\n");
    r = ln({"-T", "f", "d"});
    EXPECT_EQ(r.err, "ln: 'd' is a directory\n");
    EXPECT_EQ(ln({}).status, 1) << "usage";
}

TEST_F(Ln, BackupsOfReplacedNames)
{
    file("a", "A");
    file("b", "B");
    file("l", "old");
    EXPECT_EQ(ln({"-b", "a", "l"}).status, 0);
    EXPECT_EQ(read("l~"), "old");
    EXPECT_EQ(ino("l"), ino("a"));
    EXPECT_EQ(ln({"-b", "-S", ".bak", "b", "l"}).status, 0);
    EXPECT_EQ(read("l.bak"), "A");
    EXPECT_EQ(read("l"), "B");
}

TEST_F(Ln, ForceNeverRemovesTheTargetItself)
{
    file("a", "A");
    dir("d");
    file("d/t", "T");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-f", "a", "a"}, "ln: 'a' and 'a' are the same file\n"},
        {{"-f", "a", "."}, "ln: 'a' and './a' are the same file\n"},
        {{"-sf", dir_.file("d/t"), "d"}, "ln: '" + dir_.file("d/t") + "' and 'd/t' are the same file\n"},
        {{"-sf", "t", "d/t"}, "ln: 't' and 'd/t' are the same file\n"},
    };
    for (const Case &c : cases) {
        AppletResult r = ln(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read("a"), "A");
    EXPECT_EQ(read("d/t"), "T");
}

TEST_F(Ln, LinkMakesExactlyOneHardLink)
{
    file("a", "A");
    EXPECT_EQ(run(link_main, "link", {"a", "b"}).status, 0);
    EXPECT_EQ(ino("b"), ino("a"));
    AppletResult r = run(link_main, "link", {"a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "link: can't create hardlink 'b' to 'a': "s + strerror(EEXIST) + "\n");
    EXPECT_EQ(run(link_main, "link", {"a"}).status, 1) << "usage";
    EXPECT_EQ(run(link_main, "link", {"a", "b", "c"}).status, 1) << "usage";
}

}  // namespace
