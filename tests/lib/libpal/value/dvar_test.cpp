/*
 * Exercises the table of named variables: adding rows, reading and setting them by name, and
 * dumping or listing them as text, JSON or arrays. A row keeps its value in one of three ways,
 * behind set and get procedures, as an int in the row, or as a pointer to an int elsewhere, and
 * the helpers build one of each. The manager works on the caller's own rows, so tests declare the
 * rows before the manager and they outlive it. Returned texts belong to the caller and go through
 * take, which frees them.
 */
#include "libpal/value/dvar.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/string/str_array.h"
#include "libpal/string/str_safe.h"
#include "support/log_capture.h"

namespace {

// A level variable in the manner of the log's "log.level".
constexpr const char *k_levels = "verb|dbg|info|noti|warn|err|crit";
// Shared by all tests through level_set and level_get, so a test that depends on the level sets it
// first.
std::string g_level = "info";

int level_set(const char *value, char *err)
{
    // strstr finds an empty string in any text, so the second condition is what refuses an empty
    // value.
    if (!strstr(k_levels, value) || !*value) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "invalid param [%s]\n", value);
        return -1;
    }
    g_level = value;
    return 0;
}

int level_get(char *buf, size_t size)
{
    str_safecopy(buf, size, g_level.c_str());
    return 0;
}

// Leaves the value part zeroed, since the procedures hold the value; the set procedure alone is
// enough for the row to be accepted.
dvar_def level_row()
{
    dvar_def row{};
    row.name = "log.level";
    row.kind = DVAR_KIND_ENUM;
    row.range = k_levels;
    row.desc = "Set log output level";
    row.set = level_set;
    row.get = level_get;
    return row;
}

// The value lives in the row itself. An int of 0 counts as no value, so a row meant to be usable
// needs v other than 0.
dvar_def int_row(const char *name, int v)
{
    dvar_def row{};
    row.name = name;
    row.desc = "an int";
    row.value.type = VT_INT;
    row.value.v.i = v;
    return row;
}

// The row only refers to the int, so the target has to live as long as the row is in use. A target
// of 0 is fine, because it is the pointer that counts as the value.
dvar_def ptr_row(const char *name, int *p)
{
    dvar_def row{};
    row.name = name;
    row.desc = "an int elsewhere";
    row.value.type = VT_PINT;
    row.value.v.pi = p;
    return row;
}

// Lets the manager be released on every way out of a test, including a failed ASSERT.
struct MgrDeleter {
    void operator()(dvar_mgr *m) const { dvar_mgr_exit(m); }
};
using Mgr = std::unique_ptr<dvar_mgr, MgrDeleter>;

// Copies the text before freeing it, and turns a null result into "(none)" so that it can be
// compared like any other.
std::string take(char *text)
{
    std::string s = text ? text : "(none)";
    os_free(text);
    return s;
}

// Returns whatever text the call left in the buffer even when it fails, so tests can check the
// error text; the result code is passed on only if asked for.
std::string get(dvar_def *row, int *rc = nullptr)
{
    char buf[DVAR_VALUE_SIZE] = "";
    int r = dvar_mgr_get(row, buf);
    if (rc)
        *rc = r;
    return buf;
}

}  // namespace

TEST(Dvar, AddingTheSameNameTwiceKeepsOneRow)
{
    dvar_def row = level_row();
    dvar_def copy = level_row();
    Mgr m(dvar_mgr_init());
    ASSERT_TRUE(m);
    ASSERT_EQ(dvar_mgr_add(m.get(), &row), 0);
    LogCapture cap;
    EXPECT_EQ(dvar_mgr_add(m.get(), &copy), -1);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "error: var=log.level already exists\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(m->rows.items.count, 1u);
    // Compares addresses: the lookup gives back the first row itself, not the refused one and not
    // a copy.
    EXPECT_EQ(dvar_find(m.get(), "log.level"), &row);
}

TEST(Dvar, AddRefusesARowWithNeitherSetProcedureNorValue)
{
    int zero = 0;
    dvar_def none = int_row("none", 0);
    dvar_def get_only = int_row("get_only", 0);
    // A way to read is not enough: without a set procedure or a value the row is refused, while
    // set_only below is accepted with no get procedure.
    get_only.get = level_get;
    dvar_def set_only = int_row("set_only", 0);
    set_only.set = level_set;
    dvar_def pointed = ptr_row("pointed", &zero);
    // Only the high half of the pointer is set: still a pointer.
    dvar_def high = ptr_row("high", (int *)(uintptr_t)0x100000000ull);
    Mgr m(dvar_mgr_init());
    ASSERT_TRUE(m);
    LogCapture cap;
    EXPECT_EQ(dvar_mgr_add(m.get(), &none), -1);
    EXPECT_EQ(dvar_mgr_add(m.get(), &get_only), -1);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "var=none set error\n");
    EXPECT_EQ(cap.lines()[1].text, "var=get_only set error\n");
    EXPECT_EQ(dvar_mgr_add(m.get(), &set_only), 0);
    EXPECT_EQ(dvar_mgr_add(m.get(), &pointed), 0);
    // With 32-bit pointers the cast would lose the high half and leave a null pointer. The row is
    // only added and never read, since its address is made up.
    if (sizeof(void *) > 4) {
        EXPECT_EQ(dvar_mgr_add(m.get(), &high), 0);
    }
    EXPECT_EQ(get(&pointed), "0");
}

TEST(Dvar, SetGoesThroughTheProcedureOrTheInt)
{
    g_level = "info";
    int target = 5;
    dvar_def level = level_row();
    dvar_def in_row = int_row("seven", 7);
    dvar_def pointed = ptr_row("pointed", &target);
    Mgr m(dvar_mgr_init());
    ASSERT_TRUE(m);
    for (dvar_def *row : {&level, &in_row, &pointed})
        ASSERT_EQ(dvar_mgr_add(m.get(), row), 0);

    char err[DVAR_ERR_SIZE] = "";
    EXPECT_EQ(dvar_set(m.get(), "log.level", "dbg", err), 0);
    EXPECT_EQ(get(&level), "dbg");
    // The refused value leaves the level as it was; the message in err comes from level_set
    // itself.
    EXPECT_EQ(dvar_set(m.get(), "log.level", "loud", err), -1);
    EXPECT_STREQ(err, "invalid param [loud]\n");
    EXPECT_EQ(g_level, "dbg");

    EXPECT_EQ(dvar_set(m.get(), "pointed", "-12", err), 0);
    EXPECT_EQ(target, -12);
    EXPECT_EQ(get(&pointed), "-12");

    strcpy(err, "untouched");
    // An unknown name has its own result, -12, different from the -1 of a failed set, and it
    // overwrites err.
    EXPECT_EQ(dvar_set(m.get(), "foo", "3", err), -12);
    EXPECT_STREQ(err, "The set variable 'foo' does not exist");

    // An int of 0 in the row is no value any more.
    EXPECT_EQ(get(&in_row), "7");
    // Storing 0 succeeds, but from then on the row counts as having no value. Reading it gives an
    // error text and -1, and a later set to 3 fails as well and leaves err alone.
    EXPECT_EQ(dvar_set(m.get(), "seven", "0", err), 0);
    LogCapture cap;
    int rc = 0;
    EXPECT_EQ(get(&in_row, &rc), "error: not support");
    EXPECT_EQ(rc, -1);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "error: var.name seven get=NULL error\n");
    strcpy(err, "untouched");
    EXPECT_EQ(dvar_set(m.get(), "seven", "3", err), -1);
    EXPECT_STREQ(err, "untouched");
    EXPECT_EQ(get(&in_row, &rc), "error: not support");
}

TEST(Dvar, DumpStrQuotesValuesWithBlanks)
{
    // Static because the lambda must convert to a plain function pointer and so cannot capture a
    // local.
    static std::string spaced = "a b";
    dvar_def text{};
    text.name = "name";
    text.set = level_set;
    text.get = [](char *buf, size_t size) { return str_safecopy(buf, size, spaced.c_str()); };
    int n = 3;
    dvar_def count = ptr_row("count", &n);
    dvar_def lost = int_row("lost", 1);
    Mgr m(dvar_mgr_init());
    ASSERT_TRUE(m);
    EXPECT_EQ(take(dvar_dump_str(m.get())), "(none)");
    for (dvar_def *row : {&text, &count, &lost})
        ASSERT_EQ(dvar_mgr_add(m.get(), row), 0);
    // Cleared only after the row was added, as dvar_mgr_add would have refused it with 0. It makes
    // the dump meet a row that cannot be read.
    lost.value.v.i = 0;
    LogCapture cap;
    // The error text contains blanks as well, so it is quoted just like 'a b', while 3 is not.
    EXPECT_EQ(take(dvar_dump_str(m.get())), "name='a b'\ncount=3\nlost='error: not support'\n");
}

TEST(Dvar, DumpJsonHoldsOneObjectPerRow)
{
    g_level = "info";
    dvar_def level = level_row();
    dvar_def free_text = int_row("n", 4);
    free_text.desc = "Count";
    Mgr m(dvar_mgr_init());
    ASSERT_TRUE(m);
    EXPECT_EQ(take(dvar_dump_json(m.get())), "[]");
    ASSERT_EQ(dvar_mgr_add(m.get(), &free_text), 0);
    // An int row is reported with type "string" and its value in quotes, and has no "range" key.
    EXPECT_EQ(take(dvar_dump_json(m.get())), R"([{"desc":"Count","name":"n","value":"4","type":"string"} ])");
    ASSERT_EQ(dvar_mgr_add(m.get(), &level), 0);
    // The bars of the range come out as slashes in the JSON text.
    EXPECT_EQ(take(dvar_dump_json(m.get())),
              R"([{"desc":"Count","name":"n","value":"4","type":"string"},)"
              R"({"desc":"Set log output level","name":"log.level","value":"info","type":"enum",)"
              R"("range":"verb/dbg/info/noti/warn/err/crit"} ])");
    // The range itself is not changed by the dump.
    EXPECT_STREQ(level.range, k_levels);
}

TEST(Dvar, RangeListAndNames)
{
    dvar_def level = level_row();
    dvar_def plain = int_row("plain", 1);
    Mgr m(dvar_mgr_init());
    ASSERT_TRUE(m);
    EXPECT_EQ(take(dvar_list(m.get())), "(none)");
    ASSERT_EQ(dvar_mgr_add(m.get(), &level), 0);
    ASSERT_EQ(dvar_mgr_add(m.get(), &plain), 0);

    str_array *range = dvar_range(m.get(), "log.level");
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(range->count, 7u);
    EXPECT_STREQ(range->items[0], "verb");
    EXPECT_STREQ(range->items[6], "crit");
    // The items are separate copies and not pointers into the row's range text.
    EXPECT_NE(range->items[0], level.range);
    str_array_free(range);
    range = dvar_range(m.get(), "plain");
    ASSERT_NE(range, nullptr);
    // A row without a range gives an empty array, while an unknown name gives null.
    EXPECT_EQ(range->count, 0u);
    str_array_free(range);
    EXPECT_EQ(dvar_range(m.get(), "missing"), nullptr);

    EXPECT_EQ(take(dvar_list(m.get())), "set log.level [verb|dbg|info|noti|warn|err|crit] -- Set log output level\n"
                                        "set plain [] -- an int\n");
    str_array *names = dvar_names(m.get());
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 2u);
    // Compares pointers: the array holds the rows' own name pointers, so the names must outlive
    // it.
    EXPECT_EQ(names->items[0], level.name);
    EXPECT_EQ(names->items[1], plain.name);
    str_array_free(names);
    EXPECT_EQ(dvar_exists(m.get(), "plain"), 1);
    EXPECT_EQ(dvar_exists(m.get(), "Plain"), 0);
}
