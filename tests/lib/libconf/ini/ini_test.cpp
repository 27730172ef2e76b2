/*
 * Checks the ini format from parser to disk: reading text into a dictionary, typed reads, writing
 * it back, and the ini_conf driver that loads and saves files. An entry is stored under "section
 * TAB key", and a section itself is an entry without a value. Comments and blank lines are kept
 * with the entries so that a dump can be parsed and dumped again without change. Values that the
 * parser could not read back are refused when they are set. A save has to leave either the new
 * text or the old file, with no stray file beside it.
 */
#include "libconf/ini/ini.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "libpal/vfile/kxopen.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

std::string dump_text(const dictionary *d)
{
    // The dump needs an open file, so it goes to a temporary one and is read back from the start.
    // Without the rewind the reads would begin at the end and find nothing.
    kxfile *f = kxfile_tmpfile();
    ini_dump_file(d, f);
    kxfile_rewind(f);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = kxfile_read(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    kxfile_close(f);
    return out;
}

// Frees the dictionary at the end of the scope. The constructor does not check the result, so
// tests look at d where loading might fail.
struct Dict {
    explicit Dict(const char *text) : d(ini_load_str(text)) {}
    ~Dict() { ini_free(d); }
    dictionary *d;
};

// Runs in the death-test child: the size limit makes every write of the new
// file fail, as on a full disk.
void save_over_size_limit(const std::string &path)
{
    void *h = ini_conf_load(path.c_str(), 0);
    // Without this value the saved text would be 14 bytes (3 of byte order mark, 4 for the section
    // line, 6 for k=old and a blank line) and would fit under the limit of 16.
    ini_conf_set_str(h, "s", "big", std::string(200, 'x').c_str());
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error and the save can handle it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim = {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    // The exit code carries the result to the parent: 3 if the save reported failure, 4 if it did
    // not. The limit cannot disturb other tests, as it ends with this process.
    _exit(ini_conf_save(h) == -1 ? 3 : 4);
}

}  // namespace

TEST(IniParse, ValueFormsReadAsWritten)
{
    struct Case {
        const char *line;
        const char *want;  // none: the line is a syntax error
    } cases[] = {
        {"name = \"a # b\"", "a # b"},
        {"name = a # b", "a"},
        {"name = \"\"", ""},
        {"name = ''", ""},
        {"name =", ""},
        {"name = ;note", ""},
        {"name = 'x ; y'", "x ; y"},
        {"name = v ; note", "v"},
        {"  name\t=\tspaced out  ", "spaced out"},
        {"name = \"  kept  \"", "  kept  "},
        {"just words", nullptr},
        {"= value", nullptr},
    };
    for (const Case &c : cases) {
        // The section line goes first so that the name can be looked up as "s\tname"; after a
        // syntax error the section exists with no keys.
        std::string text = std::string("[s]\n") + c.line + "\n";
        Dict ini(text.c_str());
        ASSERT_NE(ini.d, nullptr) << c.line;
        const char *got = ini_get_str(ini.d, "s\tname", nullptr);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.line;
        else
            EXPECT_EQ(ini_get_sec_nkeys(ini.d, "s"), 0) << c.line;
    }
}

TEST(IniParse, SyntaxErrorIsTracedAndSkipped)
{
    LogCapture cap;
    Dict ini("[s]\nbroken\nk = 1\n");
    ASSERT_NE(ini.d, nullptr);
    // Line numbers count from 1, so the broken line after the header is 2. Parsing goes on behind
    // it.
    EXPECT_TRUE(cap.contains("syntax error in (2):\n-> broken\n"));
    EXPECT_STREQ(ini_get_str(ini.d, "s\tk", nullptr), "1");

    // A TAB in a section name would mix its keys into another section's:
    // the section and its keys are left out.
    Dict tab("[s]\n[s\tk]\nx = 2\n[t]\ny = 3\n");
    EXPECT_EQ(ini_find_entry(tab.d, "s\tk"), 0);
    EXPECT_EQ(ini_find_entry(tab.d, "s\tk\tx"), 0);
    // x must not fall into the section read before the bad header either. Reading starts again
    // with the next good header, [t].
    EXPECT_EQ(ini_find_entry(tab.d, "s\tx"), 0);
    EXPECT_STREQ(ini_get_str(tab.d, "t\ty", nullptr), "3");
}

TEST(IniParse, NamesKeepCaseAndCompareExactly)
{
    Dict ini("[Net]\nPort = 80\n");
    EXPECT_STREQ(ini_get_str(ini.d, "Net\tPort", nullptr), "80");
    // Section and key names are compared with their case, unlike file extensions.
    EXPECT_EQ(ini_get_str(ini.d, "net\tPort", nullptr), nullptr);
    EXPECT_EQ(ini_find_entry(ini.d, "Net"), 1);
    EXPECT_EQ(ini_get_nsec(ini.d), 1);
    EXPECT_STREQ(ini_get_secname(ini.d, 0), "Net");
    EXPECT_EQ(ini_get_secname(ini.d, 1), nullptr);
}

TEST(IniParse, TypedReads)
{
    Dict ini("[s]\nhex = 0x1f\noct = 010\nneg = -7\nf = 2.5\nyes = True\nno = off\nzero = 0\n");
    // The number base follows the prefix, as in C: 0x1f is 31 and 010 is octal, 8.
    EXPECT_EQ(ini_get_int(ini.d, "s\thex", -1), 31);
    EXPECT_EQ(ini_get_int(ini.d, "s\toct", -1), 8);
    EXPECT_EQ(ini_get_long(ini.d, "s\tneg", 0), -7);
    EXPECT_EQ(ini_get_int(ini.d, "s\tmissing", 42), 42);
    EXPECT_DOUBLE_EQ(ini_get_double(ini.d, "s\tf", 0), 2.5);
    EXPECT_EQ(ini_get_bool(ini.d, "s\tyes", -1), 1);
    // "off" is not among the words taken as a boolean, so the default comes back; the same default
    // with zero shows that a real 0 is kept apart from it.
    EXPECT_EQ(ini_get_bool(ini.d, "s\tno", -1), -1);
    EXPECT_EQ(ini_get_bool(ini.d, "s\tzero", -1), 0);
}

TEST(IniParse, DuplicateKeyKeepsLaterValueAndEarlierComment)
{
    Dict ini("[s]\n# first\nk = 1\n# second\nk = 2\n");
    EXPECT_STREQ(ini_get_str(ini.d, "s\tk", nullptr), "2");
    EXPECT_STREQ(dictionary_get_comment(ini.d, "s\tk"), "# first\n");
}

TEST(IniParse, OverlongLineFailsWholeLoad)
{
    std::string text = "[s]\nk = " + std::string(1100, 'x') + "\n";
    LogCapture cap;
    // Unlike a syntax error, which costs one line, a line that does not fit the buffer makes the
    // whole load return null.
    EXPECT_EQ(ini_load_str(text.c_str()), nullptr);
    EXPECT_TRUE(cap.contains("input line too long in (2): \n"));
}

TEST(IniParse, BackslashJoinsNextLine)
{
    Dict ini("[s]\nk = abc\\\ndef\nnext = 1\n");
    // The backslash and the line break are both dropped and nothing is put between the parts. The
    // line after the joined pair is read as usual.
    EXPECT_STREQ(ini_get_str(ini.d, "s\tk", nullptr), "abcdef");
    EXPECT_STREQ(ini_get_str(ini.d, "s\tnext", nullptr), "1");
}

TEST(IniParse, ContinuationStaysInsideLineBuffer)
{
    // Each line fits, the joined one does not: the load fails cleanly.
    std::string text = "[s]\nk = " + std::string(900, 'a') + "\\\n" + std::string(900, 'b') + "\n";
    LogCapture cap;
    EXPECT_EQ(ini_load_str(text.c_str()), nullptr);
    EXPECT_TRUE(cap.contains("input line too long in (3): \n"));
}

TEST(IniParse, ByteOrderMarkIsSkipped)
{
    Dict with("\xEF\xBB\xBF[s]\nk = 1\n");
    EXPECT_STREQ(ini_get_str(with.d, "s\tk", nullptr), "1");
    EXPECT_EQ(ini_get_nsec(with.d), 1);
}

TEST(IniParse, KeysBeforeFirstSectionReadAndWrittenFirst)
{
    Dict ini("top = 1\n[s]\nk = 2\n");
    // Keys above the first header belong to a section with an empty name, so their entry name
    // begins with the TAB. They are written first and without a header, as they would otherwise
    // join a section when read again.
    EXPECT_STREQ(ini_get_str(ini.d, "\ttop", nullptr), "1");
    EXPECT_EQ(dump_text(ini.d), "top=1\n[s]\nk=2\n\n");
}

TEST(IniWrite, CommentsAndBlankLinesStayWithTheirEntries)
{
    const char *text = "; head\n\n[a]\n# about x\nx = 1\n[b]\ny = 2\n\n# tail\n";
    Dict ini(text);
    std::string once = dump_text(ini.d);
    // The writer ends a section with a blank line, so one is added after x=1, where the input had
    // none. The one before "# tail" was already there and is not doubled.
    EXPECT_EQ(once, "; head\n\n[a]\n# about x\nx=1\n\n[b]\ny=2\n\n# tail\n");
    Dict again(once.c_str());
    EXPECT_EQ(dump_text(again.d), once);
}

TEST(IniWrite, BlankLinesAddedBetweenSectionsOnce)
{
    Dict ini("[a]\nx=1\n[b]\ny=2\n");
    std::string once = dump_text(ini.d);
    EXPECT_EQ(once, "[a]\nx=1\n\n[b]\ny=2\n\n");
    Dict again(once.c_str());
    EXPECT_EQ(dump_text(again.d), once);
}

TEST(IniWrite, AwkwardValuesComeBackUnchanged)
{
    const char *values[] = {"  lead", "trail  ", "a;b", "a#b", "\"q\"", "'s'", "end\\", "say \"hi\"; ok", "", "plain"};
    dictionary *d = dict_new(0);
    // A null value makes the section entry, under which the keys below are written.
    ASSERT_EQ(dictionary_set(d, "s", nullptr), 0);
    for (size_t i = 0; i < std::size(values); i++) {
        std::string key = "s\tk" + std::to_string(i);
        ASSERT_EQ(ini_set(d, key.c_str(), values[i]), 0) << values[i];
    }
    // Each value would change if written bare: blanks are trimmed, ';' and '#' start comments, a
    // final backslash joins the next line, and outer quotes are stripped. The last two are plain
    // controls.
    Dict back(dump_text(d).c_str());
    for (size_t i = 0; i < std::size(values); i++) {
        std::string key = "s\tk" + std::to_string(i);
        EXPECT_STREQ(ini_get_str(back.d, key.c_str(), nullptr), values[i]) << values[i];
    }
    ini_free(d);
}

TEST(IniWrite, SetRefusesWhatCannotBeWrittenBack)
{
    const std::string long_value(1100, 'x');
    // Each pair would read back as something else. A value with outer blanks and both kinds of
    // quote cannot be quoted; "a=b" would split at the first '='; "[c" with "v]" would look like a
    // section header; "x]y" would end its header early; names with outer blanks would be trimmed.
    const char *bad[][2] = {
        {"s\tk", "two\nlines"}, {"s\tk", "cr\r"}, {"s\tk\n", "v"}, {"s\tk", " both \" and ' "},
        {"s\tk", long_value.c_str()},  // longer than a line the parser reads
        {"s\ta=b", "v"}, {"s\t#c", "v"}, {"s\t;c", "v"}, {"s\t[c", "v]"}, {"s\t d ", "v"}, {"s\t", "v"},
        {"x]y\tk", "v"}, {" s \tk", "v"}, {"s", "a value on a section"},
    };
    Dict ini("[s]\nk = old\n");
    for (auto &b : bad) EXPECT_EQ(ini_set(ini.d, b[0], b[1]), -1) << b[0] << " = " << b[1];
    // A refusal leaves the old value in place and adds no section.
    EXPECT_STREQ(ini_get_str(ini.d, "s\tk", nullptr), "old");
    EXPECT_EQ(ini_get_nsec(ini.d), 1);

    void *h = ini_conf_load_str("[x]\nk = 1\n", 0);
    EXPECT_EQ(ini_conf_set_str(h, "x\ty", "k", "v"), -1);  // would join section x
    EXPECT_EQ(ini_conf_set_str(h, "x", "k", nullptr), -1);
    EXPECT_STREQ(ini_conf_get_str(h, "x", "k", "def"), "1");
    str_vector *keys = ini_conf_keys(h, "x");
    EXPECT_EQ(keys->count, 1u);
    str_vector_free(keys);
    ini_conf_free(h);
}

TEST(IniWrite, NoSectionsGivesPlainLines)
{
    Dict ini("a = 1\nb = x;y\n");
    // Without any section the lines are written with blanks around '='. The value b ends at the
    // ';' even though no blank stands before it.
    EXPECT_EQ(dump_text(ini.d), "a = 1\nb = x\n");
}

TEST(IniDict, FreedSlotsAreReusedFromCount)
{
    dictionary *d = dict_new(0);
    for (int i = 0; i < 10; i++) ASSERT_EQ(dictionary_set(d, ("k" + std::to_string(i)).c_str(), "v"), 0);
    ASSERT_EQ(dictionary_unset(d, "k2"), 0);
    ASSERT_EQ(dictionary_set(d, "new", "v"), 0);
    // The search for a free slot starts at the number of entries. After k2 is removed there are 9,
    // slot 9 is taken by k9, and so the new key goes to 10 and not into slot 2.
    EXPECT_STREQ(d->key[10], "new");
    EXPECT_EQ(d->key[2], nullptr);
    ASSERT_EQ(dictionary_unset(d, "new"), 0);
    ASSERT_EQ(dictionary_unset(d, "k9"), 0);
    ASSERT_EQ(dictionary_set(d, "again", "v"), 0);
    // Two more removals leave 8 entries; slot 8 holds k8, and the search ends at slot 9, freed by
    // k9.
    EXPECT_STREQ(d->key[9], "again");
    EXPECT_EQ(dictionary_unset(d, "k2"), -1);
    ini_free(d);
}

TEST(IniDict, GrowsPastInitialSize)
{
    dictionary *d = dict_new(0);
    for (int i = 0; i < 300; i++) ASSERT_EQ(dictionary_set(d, ("k" + std::to_string(i)).c_str(), "v"), 0);
    // size counts slots and n the entries in use. Both the first and the last key must be found
    // after the table has grown.
    EXPECT_EQ(d->size, 512);
    EXPECT_EQ(d->n, 300);
    EXPECT_STREQ(dictionary_get(d, "k0", nullptr), "v");
    EXPECT_STREQ(dictionary_get(d, "k299", nullptr), "v");
    ini_free(d);
}

TEST(IniDict, LookupsFollowGrowthRemovalAndRenames)
{
    dictionary *d = dict_new(0);
    ASSERT_EQ(dictionary_set(d, "s", nullptr), 0);
    // This entry has the name that s\tk7 will get in the rename below, so the two collide there.
    ASSERT_EQ(dictionary_set(d, "t\tk7", "orphan"), 0);  // a key of no section
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(dictionary_set(d, ("s\tk" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 0);
    for (int i = 0; i < 3000; i += 3)
        ASSERT_EQ(dictionary_unset(d, ("s\tk" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(dictionary_set(d, "s\tk3", "back"), 0);  // into a freed slot
    ASSERT_EQ(dictionary_secrename(d, "s", "t"), 0);
    // Of 3000 keys 1000 were removed and k3 was put back, which leaves 2001; the section entry
    // makes 2002. Had the orphan stayed beside the renamed k7, the count would be 2003.
    EXPECT_EQ(d->n, 2002);  // the section and 2000 keys; the orphan went
    for (int i = 0; i < 3000; i++) {
        std::string want = i == 3 ? "back" : i % 3 == 0 ? "" : std::to_string(i);
        const char *got = dictionary_get(d, ("t\tk" + std::to_string(i)).c_str(), "");
        ASSERT_EQ(got, want) << i;
        ASSERT_EQ(dictionary_get(d, ("s\tk" + std::to_string(i)).c_str(), nullptr), nullptr) << i;
    }
    EXPECT_EQ(dictionary_get(d, "s", "none"), std::string("none"));
    // The default is returned for missing names. A section is present but has no value, hence null
    // and not "none".
    EXPECT_EQ(dictionary_get(d, "t", "none"), nullptr);  // the section entry
    ini_free(d);
}

TEST(IniDict, SectionRenameAndRemove)
{
    Dict ini("[a]\nx = 1\n[ab]\ny = 2\n[c]\n");
    {
        LogCapture cap;
        // Renaming onto an existing section is refused with -1, as the keys of both would be
        // mixed; a source that does not exist gives -2.
        EXPECT_EQ(ini_rename_section(ini.d, "a", "c"), -1);
        EXPECT_TRUE(cap.contains("nsec=c exist error\n"));
    }
    EXPECT_EQ(ini_rename_section(ini.d, "a", "z"), 0);
    EXPECT_STREQ(ini_get_str(ini.d, "z\tx", nullptr), "1");
    // ab begins with the letter a but is another section. Entries are matched by the name up to
    // the TAB, so it is left alone.
    EXPECT_STREQ(ini_get_str(ini.d, "ab\ty", nullptr), "2");
    EXPECT_EQ(ini_rename_section(ini.d, "nope", "q"), -2);
    EXPECT_EQ(ini_unset_section(ini.d, "z"), 0);
    EXPECT_EQ(ini_find_entry(ini.d, "z\tx"), 0);
    EXPECT_EQ(ini_unset_section(ini.d, "z"), -2);
}

TEST(IniDict, DumpFormats)
{
    Dict ini("[s]\nk = v\n");
    kxfile *f = kxfile_tmpfile();
    ini_dump(ini.d, f);
    kxfile_rewind(f);
    char buf[128] = "";
    kxfile_read(buf, 1, sizeof buf - 1, f);
    kxfile_close(f);
    // The listing shows the stored names and values, not ini text: a section has no value and
    // appears as UNDEF. The buffer starts zeroed and one byte is held back, so the text is
    // terminated.
    EXPECT_STREQ(buf, "[s]=UNDEF\n[s\tk]=[v]\n");
}

TEST(IniText, StripAndBoundedCopy)
{
    char s[] = " \t mid dle \r\n";
    // Strips in place and returns the new length; the blank inside the text is kept.
    EXPECT_EQ(ini_strip(s), 7u);
    EXPECT_STREQ(s, "mid dle");
    char dst[4];
    // The source comes first and the size is that of the whole target, so 4 leaves room for three
    // characters and the NUL. With size 0 not even a NUL fits, and the result is null.
    EXPECT_STREQ(ini_strlcpy("abcdef", dst, sizeof dst), "abc");
    EXPECT_EQ(ini_strlcpy("x", dst, 0), nullptr);
}

TEST(IniConf, MatchesNamePatternsIgnoringCase)
{
    struct Case {
        const char *path;
        int want;
    } cases[] = {{"a.ini", 0}, {"dir/S.INI", 0}, {"x.kxi", 0}, {"x.Cfg", 0}, {"x.inf", 0}, {"x.dat", 0},
                 {"x.json", 1}, {"ini", 1}};
    // 0 means a match, as with fnmatch. The dot is part of the pattern, so a file named just "ini"
    // does not match.
    for (const Case &c : cases) EXPECT_EQ(ini_conf_match(c.path), c.want) << c.path;
}

TEST(IniConf, SaveWritesBomAndReadsBack)
{
    TempDir dir;
    std::string path = dir.file("a.ini");
    write_file(path, "# keep\n[s]\nk = 1\n");
    void *h = ini_conf_load(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ini_conf_set_str(h, "new", "v", " spaced ; value "), 0);
    EXPECT_EQ(ini_conf_save(h), 0);
    ini_conf_free(h);
    // The value is quoted for its blanks and its ';', the section new is made by the set, and the
    // comment stays above [s].
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBF# keep\n[s]\nk=1\n\n[new]\nv=\" spaced ; value \"\n\n");
    h = ini_conf_load(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ini_conf_get_str(h, "new", "v", nullptr), " spaced ; value ");
    ini_conf_free(h);
    // One directory entry means that the save left no temporary file next to the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IniConf, SaveKeepsFileMode)
{
    TempDir dir;
    std::string path = dir.file("m.ini");
    write_file(path, "[s]\n");
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    void *h = ini_conf_load(path.c_str(), 0);
    ASSERT_EQ(ini_conf_save(h), 0);
    ini_conf_free(h);
    // The mode has to be carried over by the save; a newly created file would get its mode from
    // the umask.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

TEST(IniConf, SaveThroughALinkUpdatesTheFileItNames)
{
    TempDir dir;
    write_file(dir.file("real.ini"), "[s]\nk = 1\n");
    // The link target is relative and is resolved from the directory of the link, not from the
    // working directory.
    std::filesystem::create_symlink("real.ini", dir.file("link.ini"));
    void *h = ini_conf_load(dir.file("link.ini").c_str(), 0);
    ASSERT_EQ(ini_conf_set_str(h, "s", "k", "2"), 0);
    ASSERT_EQ(ini_conf_save(h), 0);
    ini_conf_free(h);
    // Replacing the path given to the load would turn the link into a regular file and leave
    // real.ini with the old value.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_NE(read_file(dir.file("real.ini")).find("k=2"), std::string::npos);
}

TEST(IniConf, KeysOfTheEmptySectionAreWrittenOnce)
{
    TempDir dir;
    std::string path = dir.file("top.ini");
    write_file(path, "top=1\n[s]\nk=1\n");
    void *h = ini_conf_load(path.c_str(), 0);
    // An empty section name addresses the keys above the first header. The new key joins them
    // there, and neither is repeated further down.
    ASSERT_EQ(ini_conf_set_str(h, "", "top2", "2"), 0);
    ASSERT_EQ(ini_conf_save(h), 0);
    ini_conf_free(h);
    EXPECT_EQ(read_file(path), "\xEF\xBB\xBFtop=1\ntop2=2\n[s]\nk=1\n\n");
}

TEST(IniConf, LoadCreatesOnlyWhenAsked)
{
    TempDir dir;
    std::string path = dir.file("new.ini");
    // A plain load of a missing file fails and must not leave an empty file behind; the second
    // argument set to 1 creates it.
    EXPECT_EQ(ini_conf_load(path.c_str(), 0), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    void *h = ini_conf_load(path.c_str(), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    ini_conf_free(h);
}

TEST(IniConf, SaveIntoVanishedDirectoryFails)
{
    TempDir dir;
    std::string sub = dir.file("sub");
    std::filesystem::create_directory(sub);
    std::string path = sub + "/a.ini";
    write_file(path, "[s]\n");
    void *h = ini_conf_load(path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    // The handle keeps its data after the directory is gone, so the failure shows up in the save,
    // which reports the path.
    std::filesystem::remove_all(sub);
    {
        LogCapture cap;
        EXPECT_EQ(ini_conf_save(h), -1);
        EXPECT_TRUE(cap.contains("fopen [" + path + "] err: "));
    }
    ini_conf_free(h);
    void *text = ini_conf_load_str("[s]\n", 0);
    // A handle loaded from text has no path to save to.
    EXPECT_EQ(ini_conf_save(text), -1);
    ini_conf_free(text);
}

TEST(IniConf, FailedWriteLeavesOldFileIntact)
{
    TempDir dir;
    std::string path = dir.file("full.ini");
    const std::string old_text = "[s]\nk = old\n";
    write_file(path, old_text);
    // Runs in a child process because the size limit cannot be raised again by an ordinary process
    // once the hard limit is lowered.
    EXPECT_EXIT(save_over_size_limit(path), testing::ExitedWithCode(3), "");
    // The child had reached the save, so an unchanged file shows that the old text is not
    // overwritten before the new one is complete.
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IniConf, SectionAndKeyLists)
{
    void *h = ini_conf_load_str("[a]\nx = 1\ny = 2\n[b]\n", 0);
    str_vector *secs = ini_conf_sections(h);
    ASSERT_EQ(secs->count, 2u);
    EXPECT_STREQ(secs->items[0], "a");
    EXPECT_STREQ(secs->items[1], "b");
    str_vector *keys = ini_conf_keys(h, "a");
    ASSERT_EQ(keys->count, 2u);
    EXPECT_STREQ(keys->items[1], "y");
    str_vector *none = ini_conf_keys(h, "zz");
    // An unknown section gives an empty vector, not null, which the caller frees like the others.
    EXPECT_EQ(none->count, 0u);
    EXPECT_EQ(ini_conf_del_key(h, "a", "x"), 0);
    EXPECT_EQ(ini_conf_get_str(h, "a", "x", nullptr), nullptr);
    {
        LogCapture cap;
        EXPECT_EQ(ini_conf_rename_key(h, "a", "y", "z"), 0);
        EXPECT_TRUE(cap.contains("noimpl\n"));
    }
    EXPECT_STREQ(ini_conf_get_str(h, "a", "y", nullptr), "2");
    str_vector_free(secs);
    str_vector_free(keys);
    str_vector_free(none);
    ini_conf_free(h);
}

TEST(IniLoad, MissingFileAndDatWithoutHook)
{
    TempDir dir;
    std::string missing = dir.file("none.ini");
    // The missing file is reported on stderr and not through the log, so LogCapture is not used
    // here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ini_load_file(missing.c_str()), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ini: cannot open " + missing + "\n"), std::string::npos) << err;
    std::string dat = dir.file("x.DAT");
    write_file(dat, "[s]\nk = 1\n");
    // A .dat file needs a decode hook, whatever the case of its extension. Without one it is
    // refused, even if its content is plain ini text.
    EXPECT_EQ(ini_load_file(dat.c_str()), nullptr);
}

TEST(IniLoad, DatGoesThroughDecodeHook)
{
    TempDir dir;
    std::string dat = dir.file("x.dat");
    write_file(dat, std::string("[s]\nk = 1\n") + '\0');
    // The hook changes the loaded bytes in place before they are parsed; turning 1 into 7 makes
    // its effect visible in the value of k.
    ini_set_decode_hook([](char *buf, size_t len) {
        for (size_t i = 0; i < len; i++)
            if (buf[i] == '1') buf[i] = '7';
    });
    dictionary *d = ini_load_file(dat.c_str());
    // The hook is global, so it is taken out before the first ASSERT, which could otherwise leave
    // it set for later tests.
    ini_set_decode_hook(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(ini_get_str(d, "s\tk", nullptr), "7");
    ini_free(d);
}
