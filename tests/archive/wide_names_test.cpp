// The compact wide-name encoding, decoded from encodings written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/wide_names.h"

namespace {

struct WideCase {
  const char* what;
  std::string narrow;
  std::vector<u8> encoded;
  size_t capacity;
  std::u16string expected;
};

std::u16string decode(const WideCase& c) {
  std::vector<WChar> out(c.capacity + 8, 0x7777);
  decodeWideName(c.narrow.data(), c.narrow.size(), c.encoded.data(), c.encoded.size(), out.data(), c.capacity);
  size_t n = 0;
  while (n < c.capacity && out[n] != 0) ++n;
  EXPECT_LT(n, c.capacity) << c.what << ": no terminator inside the capacity";
  EXPECT_EQ(out[c.capacity], 0x7777) << c.what << ": wrote past the capacity";
  return std::u16string(out.data(), n);
}

TEST(WideNames, DecodesEveryOperation) {
  const std::string a200(200, 'a');
  const WideCase cases[] = {
      {"only the high byte: empty", "abc", {0x04}, 1024, u""},
      {"plain run (code 3, bit 7 clear) of 3", "abc", {0x00, 0xC0, 0x01}, 1024, u"abc"},
      {"corrected run under high byte 0x04", "ABC", {0x04, 0xC0, 0x81, 0xCF}, 1024, u"\u0410\u0411\u0412"},
      // flags 00 01 10 00: low byte, high-byte char, full char, then a low
      // byte whose operand is missing, which ends the decoding.
      {"codes 0, 1, 2", "xyz", {0x30, 0x18, 'x', 0x42, 0x34, 0x12}, 1024, u"x\u3042\u1234"},
      {"second flag byte after four operations", "", {0x00, 0x00, 'a', 'b', 'c', 'd', 0x00, 'e'}, 1024, u"abcde"},
      {"longest plain run covers 129 characters", a200, {0x00, 0xC0, 0x7F}, 1024, std::u16string(129, u'a')},
      {"run stops at capacity - 1", a200, {0x00, 0xC0, 0x7F}, 10, std::u16string(9, u'a')},
      {"characters stop at capacity - 1", "", {0x00, 0x00, 'a', 'b', 'c', 'd'}, 3, u"ab"},
      {"full character with one operand byte", "", {0x00, 0x80, 0x34}, 1024, u""},
      {"corrected run without its correction byte", "ab", {0x04, 0xC0, 0x81}, 1024, u""},
      // The narrow name ends after two bytes; the rest of the run reads zeros.
      {"plain run past the narrow name", "ab", {0x00, 0xC0, 0x03}, 1024, u"ab"},
  };
  for (const WideCase& c : cases) EXPECT_EQ(decode(c), c.expected) << c.what;
}

// A name whose wide form differs from the narrow bytes in the middle only:
// a plain run, one character of its own, and a plain run again.
TEST(WideNames, RunsAroundAForeignCharacter) {
  // flags: 11 (run) 10 (full char) 11 (run) 00
  const std::string narrow = "ab?cd";
  const std::vector<u8> encoded = {0x00, 0xEC, 0x00, 0x3A, 0x26, 0x00};
  WideCase c{"run, char, run", narrow, encoded, 1024, u""};
  // After the first run (2 characters) the full character comes, then a run
  // of 2 from narrow position 3.
  EXPECT_EQ(decode(c), u"ab\u263Acd");
}

}  // namespace
