// The buffer module: blocks made by size and from sources, byte access by
// position, fills and copies with their range rules, light references that
// reach only the block they came from, and bad arguments.
#include "liblue2/buffer/lbuffer.h"

#include <string>

#include "lib/liblue/lue_test_util.h"

namespace {

// Tests the buffer module through Lua assertions on blocks, which own their bytes, and on light
// references to them. Positions count from 1, and negative ones count from the end. The tests keep
// apart the three ways a call can decline: an error for a bad type or value, nil or an empty
// string when there is nothing to give, and a copy that silently leaves the block unchanged.
class Buffer : public LueTest {};

}  // namespace

TEST_F(Buffer, BlocksFromSizesAndSources)
{
    // A size or source of zero bytes gives nil, not an empty block. Light references are no source
    // either, and their length reads as 0. A negative size must end in a memory error that Lua can
    // catch, as must math.maxinteger raise instead of wrapping to a small block.
    expect_runs(R"~(
assert(buffer._NAME == "Lua buffer" and buffer._VERSION == "0.2")
local b = buffer.new(4)
assert(type(b) == "userdata" and getmetatable(b) == nil and buffer.len(b) == 4)
assert(buffer.tostring(b) == "\0\0\0\0", "a block made by size starts as zeros")
assert(buffer.tostring(buffer.new("abc")) == "abc" and buffer.tostring(buffer.new("a\0b")) == "a\0b")
assert(buffer.tostring(buffer.new(2.5)) == "2.5" and buffer.tostring(buffer.new(buffer.new("xy"))) == "xy")
assert(buffer.new(0) == nil and buffer.new("") == nil and buffer.new({}) == nil and buffer.new() == nil)
assert(buffer.new(buffer.lighten(b)) == nil and buffer.new(io.stdout) == nil)
assert(buffer.len("hello") == 5 and buffer.len(buffer.lighten(b)) == 0 and not pcall(buffer.len))
assert(buffer.tostring("abc") == nil and buffer.tostring(buffer.lighten(b)) == nil and buffer.tostring(io.stdout) == nil)
local ok, err = pcall(buffer.new, -1)
assert(not ok and err:find("memory"), err)
assert(not pcall(buffer.new, math.maxinteger))
)~");
}

TEST_F(Buffer, BytesBySetAndByPosition)
{
    // byteset checks the range before it writes, so three values at position 4 of 5 bytes change
    // nothing. The values are checked one by one: 70 is already stored when 256 raises. Without
    // values, even position 9 is accepted. In the 100 MB block, memcpy shifts the text by one
    // byte, so position 2 and the last byte both become "a", which is 97.
    expect_runs(R"~(
local b = buffer.new("hello")
assert(buffer.byte(b) == 104 and buffer.byte(b, -1) == 111 and select("#", buffer.byte(b, 4, 2)) == 0)
assert(table.concat({buffer.byte(b, -100, 100)}, ",") == "104,101,108,108,111")
assert(select("#", buffer.byte(b, 6)) == 0 and select("#", buffer.byte(buffer.lighten(b), 1, 3)) == 0)
assert(buffer.sub(b, 2, -2) == "ell" and buffer.sub(b, 4, 2) == "" and buffer.sub(b) == "hello")
assert(buffer.sub(b, -3) == "llo" and buffer.sub(b, math.mininteger, math.maxinteger) == "hello")
buffer.byteset(b, 2, 65, 66)
assert(buffer.tostring(b) == "hABlo")
buffer.byteset(b, -1, 33)
assert(buffer.tostring(b) == "hABl!")
local ok, err = pcall(buffer.byteset, b, 4, 1, 2, 3)
assert(not ok and err:find("position out of range") and buffer.tostring(b) == "hABl!", "nothing past the end")
ok, err = pcall(buffer.byteset, b, 1, 70, 256)
assert(not ok and err:find("bad argument #4") and err:find("value out of range") and buffer.byte(b) == 70)
assert(not pcall(buffer.byteset, b, 1, -1) and not pcall(buffer.byteset, b, 1, "x"))
buffer.byteset(b, 9)
buffer.memset(b, 0x2a)
assert(buffer.tostring(b) == "*****")
ok, err = pcall(buffer.memset, b, 256)
assert(not ok and err:find("value out of range"), err)
local big = buffer.new(1000000)
ok, err = pcall(buffer.byte, big, 1, -1)
assert(not ok and err:find("bytes interval too long"), err)
local text = string.rep("a\0", 50 * 1024 * 1024)
local huge = buffer.new(text)
assert(buffer.len(huge) == #text and buffer.sub(huge) == text and buffer.sub(huge, -2) == "a\0")
buffer.memcpy(huge, 2, text, 1, -2)
assert(buffer.byte(huge, 2) == 97 and buffer.byte(huge, -1) == 97)
assert(not pcall(buffer.byteset, huge, math.maxinteger, 1) and not pcall(buffer.byteset, huge, math.mininteger, 1.5))
)~");
}

TEST_F(Buffer, CopiesKeepWithinTheDestination)
{
    // The block is filled with dots (46) first, so untouched bytes show. The source's end index is
    // limited to the block's length, then the piece must fit as a whole: "0123456789" is cut to 4
    // bytes, which fit at position 1 but not at 2. The overlapping copy must read the source as it
    // was: a plain forward byte copy would give "ababab" instead of "ababcd".
    expect_runs(R"~(
local function copy(size, ...)
  local b = buffer.new(size)
  buffer.memset(b, 46)
  buffer.memcpy(b, ...)
  return buffer.tostring(b)
end
assert(copy(4, 1, "0123456789") == "0123", "the end index is limited to the block's length")
assert(copy(4, 2, "0123456789") == "....", "four bytes do not fit from position 2")
assert(copy(4, -3, "abc") == ".abc", "3 bytes at -3 land in bytes 2 to 4")
assert(copy(4, 1, "abcdef", 3, 4) == "cd.." and copy(4, 2, "abcd", -2) == ".cd." and copy(4, 1, "abcdef", 5) == "....")
assert(copy(4, 0, "ab") == "...." and copy(4, 5, "ab") == "...." and copy(4, -5, "ab") == "....")
assert(copy(4, 1, "abc", 3, 2) == "...." and copy(4, 1, 12) == "12..")
assert(copy(4, 3, buffer.new("xyz"), 2) == "..yz" and copy(4, 1, {}) == "....")
local b = buffer.new("abcdef")
buffer.memcpy(b, 3, b, 1, 4)
assert(buffer.tostring(b) == "ababcd", "overlapping ranges within one block")
assert(not pcall(buffer.memcpy, "str", 1, "x") and not pcall(buffer.memcpy, b, nil, "x"))
assert(not pcall(buffer.memcpy, b, 1))
)~");
}

TEST_F(Buffer, LightReferencesReachOnlyTheirBlock)
{
    // A light reference does not keep its block alive: after collection, reads through it give an
    // empty string and copies do nothing, so callers must hold the block itself. While the block
    // lives, memcpy works through the reference, and two bytes fit at position 9 of 10 where six
    // do not. memset and byteset refuse it.
    expect_runs(R"~(
local b = buffer.new("0123456789")
local l = buffer.lighten(b)
assert(type(l) == "userdata" and buffer.lighten(b) == l)
assert(buffer.sub(l, 3, 5) == "234" and buffer.sub(l, 1, 1e9 // 1) == "0123456789", "clamped to the block")
buffer.memcpy(l, 9, "abcdef")
assert(buffer.tostring(b) == "0123456789", "what does not fit the block is not copied")
buffer.memcpy(l, 9, "ab")
assert(buffer.tostring(b) == "01234567ab")
local other = buffer.lighten(buffer.new(4))
local foreign = io.stdout
collectgarbage()
collectgarbage()
assert(buffer.sub(other, 1, 4) == "", "its block is gone")
buffer.memcpy(other, 1, "xxxx")
assert(buffer.sub(buffer.lighten(buffer.new("k")), 1, 1) == "k")
assert(not pcall(buffer.lighten, "text") and not pcall(buffer.lighten, foreign))
assert(not pcall(buffer.memset, l, 1) and not pcall(buffer.byteset, l, 1, 1), "writes take blocks only")
assert(not pcall(buffer.memset, io.stdout, 0), "a userdata of another module is no block")
assert(speed.show(l, 1) == nil)
)~");
}
