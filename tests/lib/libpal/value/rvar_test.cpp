/*
 * Tests the table of named items whose procedures return a text to show. Rows are added to a
 * manager, run by exact name and listed in the order they were added. The manager refers to the
 * caller's rows, and a text it returns passes to the caller, who frees it with os_free through
 * take.
 */
#include "libpal/value/rvar.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/string/str_array.h"
#include "support/log_capture.h"

namespace {

// Returns an allocated copy, because take releases the result with os_free and a literal could not
// be freed.
char *show_info() { return os_strdup("info text"); }
// An item may have nothing to show; null is then passed on as the result.
char *show_nothing() { return nullptr; }

struct MgrDeleter {
    void operator()(rvar_mgr *m) const { rvar_mgr_exit(m); }
};
using Mgr = std::unique_ptr<rvar_mgr, MgrDeleter>;

// A returned text, freed with os_free; "(none)" for none.
std::string take(char *text)
{
    std::string s = text ? text : "(none)";
    os_free(text);
    return s;
}

}  // namespace

TEST(Rvar, RunsItemsByExactNameAndListsThemInOrder)
{
    rvar_def info = {"info", "View program running global info", show_info};
    rvar_def empty = {"llog", "show last log", show_nothing};
    Mgr m(rvar_mgr_init());
    ASSERT_TRUE(m);
    EXPECT_EQ(take(rvar_list(m.get())), "(none)");
    EXPECT_EQ(rvar_mgr_add(m.get(), &info), 0);
    EXPECT_EQ(rvar_mgr_add(m.get(), &empty), 0);

    EXPECT_EQ(rvar_find(m.get(), "info"), &info);
    EXPECT_EQ(rvar_find(m.get(), "INFO"), nullptr);
    EXPECT_EQ(rvar_exists(m.get(), "llog"), 1);
    // The beginning of a name is not enough for a match.
    EXPECT_EQ(rvar_exists(m.get(), "inf"), 0);
    EXPECT_EQ(take(rvar_run(m.get(), "info")), "info text");
    EXPECT_EQ(take(rvar_run(m.get(), "llog")), "(none)");
    // An unknown name also gives null, just as "llog" does with nothing to show, so only
    // rvar_exists tells the two apart.
    EXPECT_EQ(take(rvar_run(m.get(), "memory")), "(none)");
    EXPECT_EQ(take(rvar_list(m.get())), "show info -- View program running global info\n"
                                        "show llog -- show last log\n");

    str_array *names = rvar_names(m.get());
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 2u);
    // Compares pointers: the array refers to the names in the rows and holds no copies.
    EXPECT_EQ(names->items[0], info.name);
    EXPECT_EQ(names->items[1], empty.name);
    str_array_free(names);
}

TEST(Rvar, AddRefusesDuplicatesAndItemsWithoutProcedure)
{
    rvar_def info = {"info", "first", show_info};
    rvar_def again = {"info", "second", show_nothing};
    rvar_def bare = {"memory", "no procedure", nullptr};
    Mgr m(rvar_mgr_init());
    ASSERT_TRUE(m);
    ASSERT_EQ(rvar_mgr_add(m.get(), &info), 0);
    LogCapture cap;
    EXPECT_EQ(rvar_mgr_add(m.get(), &again), -1);
    EXPECT_EQ(rvar_mgr_add(m.get(), &bare), -1);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "error: var=info already exists\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(cap.lines()[1].text, "var=memory init error\n");
    // The earlier row stays in place when a second one of the same name is refused.
    EXPECT_EQ(rvar_find(m.get(), "info"), &info);
    EXPECT_EQ(rvar_exists(m.get(), "memory"), 0);
    EXPECT_EQ(take(rvar_list(m.get())), "show info -- first\n");
}

TEST(Rvar, GrowsPastItsFirstSixteenRows)
{
    // Every row needs a name buffer of its own: with a shared one all rows would have the same
    // name and be refused as duplicates. The longest name, "r39", takes 4 of the 8 bytes.
    static char names[40][8];
    static rvar_def rows[40];
    Mgr m(rvar_mgr_init());
    ASSERT_TRUE(m);
    for (int i = 0; i < 40; i++) {
        // The name has to be written before the row is added, because adding compares it with the
        // names already there.
        snprintf(names[i], sizeof names[i], "r%d", i);
        rows[i] = {names[i], "d", show_info};
        ASSERT_EQ(rvar_mgr_add(m.get(), &rows[i]), 0);
    }
    // Checking the first and the last row shows that growing keeps the early entries as well as
    // the new ones.
    EXPECT_EQ(rvar_find(m.get(), "r0"), &rows[0]);
    EXPECT_EQ(rvar_find(m.get(), "r39"), &rows[39]);
}
