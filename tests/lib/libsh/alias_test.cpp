/*
 * Checks the shell's alias table, both through the alias and unalias commands and through
 * alias_set, alias_get and alias_slot directly. Listings go by slot number, and names sharing a
 * slot keep the order of their first definition, so the expected texts follow from the slot table.
 * The fixture's shell starts with the ten default aliases.
 */
#include "libsh/alias.h"

#include <gtest/gtest.h>

#include <string>

#include "libsh_fixture.h"

namespace {

class AliasTest : public shtest::ShellTest {
protected:
    // Drops the one NUL that ends the output, so that listings compare as plain text.
    std::string out_of(const std::string &line, int *rc = nullptr)
    {
        std::string out = run_out(line, rc);
        if (!out.empty() && out.back() == '\0')
            out.pop_back();
        return out;
    }
};

const char *const k_defaults =
    "e='exit'\r\ns='show'\r\nc='call'\r\nq='quit'\r\na='alias'\r\n"
    "sc='show config'\r\nsd='show dvar'\r\nsi='show info'\r\nsl='show llog'\r\nsm='show memory'\r\n";

}  // namespace

TEST(AliasSlot, FirstByteCountsTwice)
{
    struct Case {
        const char *name;
        unsigned slot;
    };
    // The rows fit 17 times the first byte plus the other bytes, modulo 39: e is 17 * 101 = 1717,
    // which leaves 1. The order of the later bytes does not matter, so abc and acb meet in slot
    // 13. A byte such as \xff counts as 255, not as a negative number.
    const Case cases[] = {
        {"e", 1},   {"s", 5},   {"c", 6},    {"q", 10},   {"a", 11},    {"sc", 26}, {"sd", 27},
        {"si", 32}, {"sl", 35}, {"sm", 36},  {"abc", 13}, {"acb", 13},  {"", 0},    {"\xff\xff", 27},
    };
    for (const Case &c : cases)
        EXPECT_EQ(alias_slot(c.name), c.slot) << c.name;
}

TEST_F(AliasTest, DefaultsAreListedBySlot)
{
    EXPECT_EQ(out_of("alias"), k_defaults);
}

TEST_F(AliasTest, DefinitionsKeepTheirPlaceWhenRedefined)
{
    EXPECT_EQ(out_of("alias acb=2 abc=1 'll=ls -l'"), "");
    EXPECT_EQ(out_of("alias ll"), "ll='ls -l'\r\n");
    // The name ends at the first =, so the value of acb is x=y. An empty value is still a
    // definition: alias_get gives an empty text for it, not null.
    EXPECT_EQ(out_of("alias acb=x=y ll="), "");
    alias_set("q", "it's");
    std::string list = out_of("alias");
    EXPECT_LT(list.find("acb='x=y'"), list.find("abc='1'"));
    EXPECT_LT(list.find("q='it'\\''s'"), list.find("a='alias'"));
    EXPECT_EQ(out_of("alias ll"), "ll=\r\n");
    EXPECT_STREQ(alias_get("ll"), "");
    EXPECT_EQ(alias_get("LL"), nullptr);
}

TEST_F(AliasTest, ArgumentsWithoutAliasFailTheCommand)
{
    struct Case {
        const char *line;
        const char *want;
        int rc;
    };
    // The rows run in order on one table: e is still there for the fifth row because -h removed
    // nothing, and gone for the sixth.
    const Case cases[] = {
        {"alias =x", "=x not found\r\n", 1},
        {"alias a c zz", "a='alias'\r\nc='call'\r\nzz not found\r\n", 1},
        {"alias -h", "", 0},
        {"unalias -h e", "", 0},
        {"unalias e q", "", 0},
        {"unalias e zz", "e not found\r\nzz not found\r\n", 1},
        {"unalias", "", 0},
    };
    for (const Case &c : cases) {
        int rc = 0;
        EXPECT_EQ(out_of(c.line, &rc), c.want) << c.line;
        EXPECT_EQ(rc, c.rc) << c.line;
    }
    EXPECT_EQ(alias_get("q"), nullptr);
    EXPECT_STREQ(alias_get("s"), "show");
}

TEST_F(AliasTest, UnaliasAllEmptiesTheTable)
{
    EXPECT_EQ(out_of("unalias -a nosuch"), "");
    EXPECT_EQ(out_of("alias"), "");
    alias_set("back", "tcmd");
    EXPECT_EQ(out_of("back 1"), "[1]\r\n");
}
