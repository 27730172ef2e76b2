// The dump engine on format texts of its own: the extra conversions, repeat
// counts that fill a block, padding of the last line, skips across inputs,
// and the messages of malformed formats.
#include "applets/libap/applet_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applet_body.h"
#include "std_capture.h"
#include "support/temp_dir.h"

namespace {

// Runs each set of formats inside run_main, so a format error that dies comes back as a status
// with its message and does not end the test program.
class Dump : public StdCapture {
protected:
    struct Out {
        int status;
        std::string out, err;
    };
    // Runs the formats over the input (standard input) or the named files.
    Out dump(std::vector<std::string> formats, const std::string &input, std::vector<std::string> names = {},
             int64_t skip = 0, const char *end_text = nullptr)
    {
        // Clears what an earlier dump in the same test has left, so that Out holds this run alone.
        g_std = {};
        feed_stdin(input);
        int status = run_main("dump", [&] {
            dump_ctx *ctx = dump_new();
            ctx->skip = skip;
            ctx->end_text = end_text;
            for (const std::string &f : formats)
                dump_add_format(ctx, f.c_str());
            // The pointers refer to the strings in names, which live until dump returns. With no
            // names the vector holds just the closing null, and the fed standard input is read.
            std::vector<char *> argv;
            for (std::string &n : names)
                argv.push_back(n.data());
            argv.push_back(nullptr);
            return dump_run(ctx, argv.data());
        });
        kxfile_flush(nullptr);
        return {status, g_std.out, g_std.err};
    }
};

TEST_F(Dump, ConversionsOfTheirOwn)
{
    // Inputs with a NUL byte give their length explicitly, or the string would end early.
    // Multi-byte units are read in the machine's order, and the expected values assume
    // little-endian: 05 00 is +5 and fb ff is -5. In the first case 4/1 makes a block of four
    // bytes, so eight bytes give two lines, at offsets 0 and 4.
    struct Case {
        std::vector<std::string> formats;
        std::string input, out;
    } cases[] = {
        {{"\"%_ad:\" 4/1 \" %02x\" \"\\n\""}, "abcdefgh", "0: 61 62 63 64\n4: 65 66 67 68\n"},
        {{"16/1 \"%_p\" \"\\n\""}, std::string("a\x01\xff~", 4), "a..~\n"},
        {{"4/1 \"%_u \" \"\\n\""}, std::string("\x00\x7f\x80 ", 4), "nul del 80  \n"},
        {{"4/1 \"[%_c]\" \"\\n\""}, std::string("\t\x02z\\", 4), "[\\t][002][z][\\]\n"},
        {{"\"%4.2s|\" \"\\n\""}, "abcd", "  ab|\n  cd|\n"},
        {{"1/4 \"%-6s|\" \"\\n\""}, "abcd", "abcd  |\n"},
        {{"4/1 \"%c\""}, "wxyz", "wxyz"},
        {{"1/2 \"%#o\" \" \" 1/2 \"%#x\" \"\\n\""}, std::string("\x08\x00\x1f\x00", 4), "010 0x1f\n"},
        {{"2/2 \"%+d \" \"\\n\""}, std::string("\x05\x00\xfb\xff", 4), "+5 -5\n"},
        // the last repetition leaves the trailing blank out
        {{"3/1 \"%d \" \"\\n\""}, "\x01\x02\x03", "1 2 3\n"},
        // no repeat count: the last unit grows to fill the block of the widest group
        {{"8/1 \"%02x\" \"\\n\"", "\"<\" /1 \"%c\"", "\"\\n\""}, "abcdefgh", "6162636465666768\n<abcdefgh\n"},
        // the rest of the last line is padded with blanks
        {{"4/1 \" %02x\" \" |\\n\""}, "abcdef", " 61 62 63 64 |\n 65 66       |\n"},
        {{"\"%08.8_Ax\\n\"", "4/1 \" %02x\" \"\\n\""}, "abcdef", " 61 62 63 64\n 65 66      \n00000006\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formats[0]);
        Out r = dump(c.formats, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Dump, EndTextEndsTheLastLineOfEveryGroup)
{
    // The second block has only two of its four bytes. The end text breaks the line right after f,
    // and again after 146 in the octal group, where blanks would otherwise pad it. The _A
    // conversion prints once after all input, giving the total 0000006.
    Out r = dump({"\"%07.7_Ao\n\"", "\"%07.7_ao\"", "4/1 \" %3_c\" \"\\n\"", "\"       \"", "4/1 \" %03o\" \"\\n\""},
                 "abcdef", {}, 0, "\n");
    EXPECT_EQ(r.out,
              "0000000   a   b   c   d\n        141 142 143 144\n"
              "0000004   e   f\n        145 146\n0000006\n");
}

TEST_F(Dump, SkipsWholeInputsThenSeeksIntoTheNext)
{
    TempDir dir;
    std::string a = dir.write("a", "0123"), b = dir.write("b", "456789");
    // Of the six bytes to skip, a uses up four and the other two come off b, so output starts at
    // its character 6. The printed offset counts over all inputs and is 6 as well.
    Out r = dump({"\"%_ad \" 10/1 \"%c\" \"\\n\""}, "", {a, b}, 6);
    EXPECT_EQ(r.out, "6 6789\n");
    // A missing input sets the status to 1 but doesn't end the run. The ten bytes of a and b still
    // fill a single block across the gap.
    r = dump({"\"%_ad \" 10/1 \"%c\" \"\\n\""}, "", {a, dir.file("none"), b}, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0 0123456789\n");
    EXPECT_NE(r.err.find("none: No such file or directory"), std::string::npos);
}

// A faulty format has to die before any input is dumped, so the output stays empty.
TEST_F(Dump, MalformedFormatsDie)
{
    // The byte count must suit the conversion: no integer has three bytes and no floating type
    // two. %s has no size of its own, and one byte count can't be shared by two conversions.
    struct Case {
        const char *format, *message;
    } cases[] = {
        {"16x/1 \"%x\"", "bad format {16x/1 \"%x\"}"},
        {"1/4x \"%x\"", "bad format {1/4x \"%x\"}"},
        {"1/4 %x", "bad format {1/4 %x}"},
        {"\"%x", "bad format {\"%x}"},
        {"\"%y\"", "bad conversion character %y"},
        {"\"%_z\"", "bad conversion character %_z"},
        {"\"%_aq\"", "bad conversion character %_aq"},
        {"\"%%\"", "bad conversion character %%"},
        {"\"%lc\"", "bad conversion character %lc"},
        {"\"%s\"", "%s needs precision or byte count"},
        {"1/3 \"%d\"", "bad byte count for conversion character d"},
        {"1/2 \"%e\"", "bad byte count for conversion character e"},
        {"1/1 \"%d%d\"", "byte count with multiple conversion characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        Out r = dump({c.format}, "abcd");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("dump: ") + c.message + "\n");
    }
}

}  // namespace
