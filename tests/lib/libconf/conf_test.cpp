/*
 * Checks the configuration layer that sits above the file format drivers. A handle comes from a
 * file, whose name picks the driver, or from a text with a driver number, and has to be freed by
 * the caller. Values are reached by section and key or by one path string, and numbers are stored
 * as text. Lists are sections with number keys counted from 0. The conf_file functions work on a
 * path without a handle of the caller's.
 */
#include "libconf/conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

// Holds a handle for one test and frees it at the end of the scope, also after a failed ASSERT.
struct Conf {
    explicit Conf(const char *text) : h(conf_load_str(text, 0)) {}
    ~Conf() { conf_free(h); }
    conf_handle *h;
};

// Takes over the vector and frees it, so the result of a query can be passed in directly. A null
// vector gives "", the same as an empty one.
std::string joined(str_vector *v)
{
    std::string out;
    for (uint32_t i = 0; v && i < v->count; i++) out += std::string(i ? "," : "") + v->items[i];
    str_vector_free(v);
    return out;
}

}  // namespace

TEST(Conf, OpenPicksDriverByName)
{
    TempDir dir;
    std::string ini = dir.file("settings.INI");
    write_file(ini, "[s]\nk = 1\n");
    // The extension is matched without regard to case. A .json name finds no driver and gives
    // null, as does driver number 5 for a text.
    conf_handle *h = conf_load(ini.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(conf_get_str(h, "s", "k", nullptr), "1");
    conf_free(h);
    std::string json = dir.file("settings.json");
    write_file(json, "{}");
    EXPECT_EQ(conf_load(json.c_str()), nullptr);
    EXPECT_EQ(conf_load_str("[s]\n", 5), nullptr);
}

TEST(Conf, PathQueries)
{
    // A TAB in a path separates section and key ahead of a colon, so that "a\tb:c" means key "b:c"
    // of section a. A path with neither has no section: reading it gives the default and setting
    // it fails.
    Conf c("[net]\nport = 8080\nbuf = 256k\n[a]\nb:c = tabbed\n");
    struct Case {
        const char *path;
        const char *want;
    } cases[] = {{"net:port", "8080"}, {"a\tb:c", "tabbed"}, {"plain", "dflt"}, {"net:none", "dflt"}};
    for (const Case &k : cases) EXPECT_STREQ(conf_path_get_str(c.h, k.path, "dflt"), k.want) << k.path;
    EXPECT_EQ(conf_path_get_int(c.h, "net:port", -1), 8080);
    // The suffix k counts 1024, so 256k is 262144.
    EXPECT_EQ(conf_path_get_size(c.h, "net:buf", 1), 262144u);
    EXPECT_EQ(conf_path_get_size(c.h, "net:none", 7), 7u);
    EXPECT_EQ(conf_path_set_str(c.h, "plain", "x"), -1);
    EXPECT_EQ(conf_path_set_int(c.h, "new:n", -3), 0);
    EXPECT_EQ(conf_get_int(c.h, "new", "n", 0), -3);
}

TEST(Conf, IntReadsNotFoundAsDefault)
{
    Conf c("[s]\nk = NOT_FOUND\nn = 12\n");
    // A stored value of NOT_FOUND is treated like a missing key, so that the caller's default is
    // returned.
    EXPECT_EQ(conf_get_int(c.h, "s", "k", 99), 99);
    EXPECT_EQ(conf_get_int(c.h, "s", "missing", 98), 98);
    EXPECT_EQ(conf_get_int(c.h, "s", "n", 0), 12);
    EXPECT_EQ(conf_set_int(c.h, "s", "n", 40), 0);
    EXPECT_STREQ(conf_get_str(c.h, "s", "n", nullptr), "40");
}

TEST(Conf, SectionsKeysAndMaps)
{
    Conf c("[log]\nlevel = info\n[log_net]\n[proxy]\nhost = h\n");
    EXPECT_EQ(conf_has_section(c.h, "proxy"), 1);
    EXPECT_EQ(conf_has_section(c.h, "Proxy"), 0);
    EXPECT_EQ(conf_has_key(c.h, "proxy", "host"), 1);
    EXPECT_EQ(conf_has_key(c.h, "proxy", "port"), 0);
    // The pattern is a list of alternatives split at '|', and '*' matches any ending, the empty
    // one included: log and log_net both fit "log*".
    EXPECT_EQ(joined(conf_get_sections_match(c.h, "log*|nothing")), "log,log_net");
    str_map *m = conf_get_map(c.h, "log");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(str_map_get(m, "level"), "info");
    str_map_free(m);
    EXPECT_EQ(conf_rename_section(c.h, "proxy", "px"), 0);
    EXPECT_STREQ(conf_get_str(c.h, "px", "host", nullptr), "h");
    EXPECT_EQ(conf_del_section(c.h, "px"), 0);
    EXPECT_EQ(conf_has_section(c.h, "px"), 0);
}

TEST(Conf, ListsKeepOrderWithoutGaps)
{
    Conf c("[l]\n0 = a\n1 = b\n2 = c\nname = keep\n");
    EXPECT_EQ(joined(conf_get_list(c.h, "l")), "a,b,c");
    // A value already in the list is not added again, and the call still counts as a success.
    EXPECT_EQ(conf_list_add(c.h, "l", "b"), 0);
    EXPECT_EQ(joined(conf_get_list(c.h, "l")), "a,b,c");
    // Removing b at 1 moves c from key 2 down to 1, so the keys stay 0, 1, ... and the next value
    // added gets key 2.
    EXPECT_EQ(conf_list_del(c.h, "l", "b"), 0);
    EXPECT_STREQ(conf_get_str(c.h, "l", "0", nullptr), "a");
    EXPECT_STREQ(conf_get_str(c.h, "l", "1", nullptr), "c");
    EXPECT_EQ(conf_has_key(c.h, "l", "2"), 0);
    EXPECT_EQ(conf_list_add(c.h, "l", "d"), 0);
    EXPECT_EQ(joined(conf_get_list(c.h, "l")), "a,c,d");
    EXPECT_STREQ(conf_get_str(c.h, "l", "name", nullptr), "keep");
    // Clearing removes the number keys; the named key in the same section stays.
    EXPECT_EQ(conf_list_clear(c.h, "l"), 0);
    EXPECT_EQ(joined(conf_get_keys(c.h, "l")), "name");
    EXPECT_EQ(conf_list_add(c.h, "missing", "x"), 0);
    EXPECT_EQ(joined(conf_get_list(c.h, "missing")), "x");
}

TEST(Conf, ListRewriteDropsHandEditedGaps)
{
    // Keys with gaps and a repeated value: a deleted value must not come back.
    Conf c("[l]\n5 = a\n7 = b\n9 = b\n");
    // Both copies of b go, and a moves from key 5 to 0. If the old keys were not removed in the
    // rewrite, b could still be read from 9.
    EXPECT_EQ(conf_list_del(c.h, "l", "b"), 0);
    EXPECT_EQ(joined(conf_get_list(c.h, "l")), "a");
    EXPECT_EQ(joined(conf_get_keys(c.h, "l")), "0");
}

TEST(Conf, FileReadsAndUpdate)
{
    TempDir dir;
    std::string target = dir.file("t.ini"), source = dir.file("s.ini"), other = dir.file("o.ini");
    write_file(target, "[a]\nx = 1\ny = 2\n");
    write_file(source, "[a]\nx = 10\nz = 3\n");
    write_file(other, "[b]\nx = 5\n");

    char buf[8];
    EXPECT_STREQ(conf_file_get_str(target.c_str(), "a:y", "d", buf, sizeof buf), "2");
    EXPECT_STREQ(conf_file_get_str(dir.file("no.ini").c_str(), "a:y", "d", buf, sizeof buf), "d");
    EXPECT_EQ(conf_file_get_int(target.c_str(), "a:x", -1), 1);

    // The text is compared whole because a save would show even with the same values: the writer
    // puts "x=1" where the file has "x = 1".
    const std::string before = read_file(target);
    EXPECT_EQ(conf_file_update(target.c_str(), other.c_str()), 0);
    EXPECT_EQ(read_file(target), before);  // nothing shared: not saved

    // An update changes keys that both files have. x becomes 10, y keeps its value, and z is not
    // added since the target lacks it.
    EXPECT_EQ(conf_file_update(target.c_str(), source.c_str()), 0);
    EXPECT_EQ(conf_file_get_int(target.c_str(), "a:x", -1), 10);
    EXPECT_EQ(conf_file_get_int(target.c_str(), "a:y", -1), 2);
    EXPECT_EQ(conf_file_get_int(target.c_str(), "a:z", -1), -1);
    EXPECT_EQ(conf_file_update(target.c_str(), dir.file("no.ini").c_str()), -1);
}

TEST(Conf, CreateLoadSaveRoundTrip)
{
    TempDir dir;
    std::string path = dir.file("fresh.cfg");
    conf_handle *h = conf_create_load(path.c_str());
    ASSERT_NE(h, nullptr);
    // The value has to be quoted when written: '#' and ';' would start a comment and the last
    // space would be trimmed. It contains single quotes, which leaves double quotes for the
    // writer.
    const char *awkward = "'quoted' # and ; more ";
    EXPECT_EQ(conf_set_str(h, "s", "k", awkward), 0);
    // A value with a line break cannot be kept on one line of the file, so it is refused and no
    // key is made.
    EXPECT_EQ(conf_set_str(h, "s", "bad", "a\nb"), -1);
    EXPECT_EQ(conf_save(h), 0);
    conf_free(h);
    h = conf_load(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(conf_get_str(h, "s", "k", nullptr), awkward);
    EXPECT_EQ(conf_has_key(h, "s", "bad"), 0);
    conf_free(h);
}
