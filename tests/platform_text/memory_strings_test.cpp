// The growable buffer and the narrow string operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/strings.h"

// ---- GrowBuffer ----

TEST(GrowBuffer, OneByteAtATimeReallocatesOnlyAtTheGrowthSteps) {
  // The expected capacities follow old + old / 4 + 32. From empty that is 32, then 32 + 8 + 32 =
  // 72, 72 + 18 + 32 = 122, 122 + 30 + 32 = 184 and 184 + 46 + 32 = 262.
  GrowBuffer<u8> buffer;
  std::vector<size_t> grownAt, capacities;
  for (int i = 0; i < 200; i++) {
    // The capacity is sampled before each push, so any change after it marks exactly one
    // reallocation.
    size_t before = buffer.capacity();
    buffer.push(static_cast<u8>(i));
    if (buffer.capacity() != before) {
      // The used count is taken after the push that grew the buffer. So 33 means the 33rd item was
      // the first that did not fit into 32.
      grownAt.push_back(buffer.used());
      capacities.push_back(buffer.capacity());
    }
  }
  // Each count is one more than the previous capacity: 1, 32 + 1, 72 + 1, 122 + 1, 184 + 1.
  EXPECT_EQ(grownAt, (std::vector<size_t>{1, 33, 73, 123, 185}));
  EXPECT_EQ(capacities, (std::vector<size_t>{32, 72, 122, 184, 262}));
  // Every reallocation carried the earlier items along.
  for (int i = 0; i < 200; i++) ASSERT_EQ(buffer[i], static_cast<u8>(i)) << i;
}

TEST(GrowBuffer, LargeAdditionTakesTheUsedCountWhenTheStepIsTooSmall) {
  GrowBuffer<i32> buffer;
  buffer.add(10);  // 0 + 0 + 32
  EXPECT_EQ(buffer.capacity(), 32u);
  buffer.add(90);  // 32 + 8 + 32 = 72 is below 100
  // 10 + 90 items are in use. The capacity equals that count exactly, with no step added on top of
  // it.
  EXPECT_EQ(buffer.used(), 100u);
  EXPECT_EQ(buffer.capacity(), 100u);
}

// Shrinking only lowers the used count. Growing again within the old capacity reuses the same
// block, so the items written before still read back.
TEST(GrowBuffer, ResizeNeverShrinksTheAllocation) {
  GrowBuffer<u8> buffer;
  for (int i = 0; i < 40; i++) buffer.push(static_cast<u8>('a' + i % 26));
  const u8* data = buffer.data();
  size_t capacity = buffer.capacity();
  buffer.resize(3);
  EXPECT_EQ(buffer.used(), 3u);
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(buffer.data(), data);
  buffer.resize(40);  // within the capacity: the old items are still there
  EXPECT_EQ(buffer.data(), data);
  // 39 % 26 is 13, so the item pushed last was 'n'. It is still there after resize(3) and
  // resize(40).
  EXPECT_EQ(buffer[39], 'a' + 39 % 26);
}

// A sized constructor makes used and capacity equal. A size of 0 allocates nothing and leaves
// data() null.
TEST(GrowBuffer, ConstructAssignAndReset) {
  GrowBuffer<WChar> empty(0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.capacity(), 0u);

  GrowBuffer<WChar> sized(5);
  EXPECT_EQ(sized.used(), 5u);
  EXPECT_EQ(sized.capacity(), 5u);
  for (int i = 0; i < 5; i++) sized[i] = static_cast<WChar>(u'A' + i);

  GrowBuffer<WChar> copy;
  copy.push(u'z');
  // assign replaces the earlier 'z' rather than appending to it, so exactly the five copied units
  // remain.
  copy.assign(sized);
  EXPECT_EQ(std::u16string(copy.data(), copy.used()), u"ABCDE");

  // reset frees the block and zeroes both counts, which returns the buffer to the state of a
  // default one.
  copy.reset();
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(copy.used(), 0u);
  EXPECT_EQ(copy.capacity(), 0u);
  copy.add(0);  // nothing to make room for: still nothing allocated
  EXPECT_EQ(copy.data(), nullptr);
}

// Growth that cannot be satisfied ends the process with "Not enough memory"
// and exit code 8, whether the count itself overflows or the heap says no.
TEST(GrowBufferDeathTest, ExhaustionIsFatalWithExitCode8) {
  // After add(1), adding ~size_t(0) wraps the size_t sum. The empty pattern accepts any output, so
  // only the exit code is checked.
  EXPECT_EXIT(
      {
        GrowBuffer<u32> buffer;
        buffer.add(1);
        buffer.add(~size_t(0));
      },
      ::testing::ExitedWithCode(8), "");
#if !defined(__SANITIZE_ADDRESS__)
  // A sanitizer build would report the huge request itself instead of
  // returning null.
  EXPECT_EXIT(
      {
        GrowBuffer<u8> buffer;
        buffer.add(~size_t(0) / 2);
      },
      ::testing::ExitedWithCode(8), "");
#endif
}

// ---- string operations ----

TEST(Strings, EqualityAnswersOnlyZeroOrMinusOne) {
  // strEqual and strEqualN report a difference as -1 in both directions, unlike strcmp. "abd"
  // against "abc" gives -1, not 1, so they only answer equal or not equal.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", "abc", 0}, {"", "", 0}, {"abc", "abd", -1}, {"abd", "abc", -1}, {"a", "", -1}, {"", "a", -1}}) {
    EXPECT_EQ(strEqual(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }

  struct CaseN {
    const char* a;
    const char* b;
    size_t n;
    int expected;
  };
  // A count of 0 compares nothing and returns 0, even for "zz" and "aa".
  for (const CaseN& c : std::vector<CaseN>{{"abcX", "abcY", 3, 0},
                                           {"abcX", "abcY", 4, -1},
                                           {"ab", "ab", 10, 0},  // common terminator ends early
                                           {"ab", "abc", 10, -1},
                                           {"zz", "aa", 0, 0},
                                           {"b", "a", 5, -1}}) {
    EXPECT_EQ(strEqualN(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " / " << c.n;
  }

  // memEqual keeps the same 0 or -1 convention over a fixed count of bytes.
  EXPECT_EQ(memEqual("abc", "abc", 3), 0);
  EXPECT_EQ(memEqual("abc", "abd", 3), -1);
  EXPECT_EQ(memEqual("abd", "abc", 3), -1);
}

// strCopyN writes at most n bytes. It writes neither zero padding nor a terminator of its own when
// the source is longer.
TEST(Strings, CopiesNeitherPadNorTerminateBeyondTheirRules) {
  char dst[8];
  memset(dst, 'x', sizeof dst);
  strCopyN(dst, "ab", 6);
  EXPECT_EQ(std::string(dst, 6), std::string("ab\0xxx", 6));  // stops after the terminator
  memset(dst, 'x', sizeof dst);
  strCopyN(dst, "abcdef", 3);
  EXPECT_EQ(std::string(dst, 6), "abcxxx");  // no terminator of its own

  char text[32] = "";
  // strCopy and strAppend return the address of the terminator they wrote: 3 for "dir", then 3 + 5
  // = 8 after "\\name".
  char* end = strCopy(text, "dir");
  EXPECT_EQ(end, text + 3);
  end = strAppend(text, "\\name");
  EXPECT_STREQ(text, "dir\\name");
  EXPECT_EQ(end, text + 8);
}

// Unlike strchr and strrchr, a search for '\0' returns null here instead of the terminator's
// address.
TEST(Strings, SearchesNeverFindTheTerminator) {
  const char* s = "a.b.c";
  EXPECT_EQ(strFind(s, '.'), s + 1);
  EXPECT_EQ(strFindLast(s, '.'), s + 3);
  EXPECT_EQ(strFind(s, 'x'), nullptr);
  EXPECT_EQ(strFind(s, '\0'), nullptr);
  EXPECT_EQ(strFindLast(s, '\0'), nullptr);
  const char* wild = "name?*";
  EXPECT_EQ(strFindAny(wild, "*?"), wild + 4);
  EXPECT_EQ(strFindAny("plain", "*?"), nullptr);
  // An empty set of characters matches nothing.
  EXPECT_EQ(strFindAny("plain", ""), nullptr);
}

TEST(Strings, ParseDecimalTakesTheLeadingDigits) {
  struct Case {
    const char* text;
    int expected;
  };
  // Digits are read from the first byte only: a sign or a leading space gives 0. "4294967297" is
  // 2^32 + 1 and comes back as 1.
  for (const Case& c : std::vector<Case>{{"12ab", 12},
                                         {"a12", 0},
                                         {"", 0},
                                         {"007", 7},
                                         {"-5", 0},
                                         {" 5", 0},
                                         {"4294967297", 1}}) {  // wraps modulo 2^32
    EXPECT_EQ(parseDecimal(c.text), c.expected) << c.text;
  }
  EXPECT_TRUE(isDigit('0'));
  EXPECT_TRUE(isDigit('9'));
  EXPECT_FALSE(isDigit('/'));
  EXPECT_FALSE(isDigit(':'));
}

TEST(Strings, FormatTextFollowsTheWindowsFormatter) {
  char out[64];
  // The return value is the length without the terminator: "x=-5" is 4.
  EXPECT_EQ(formatText(out, sizeof out, "%s=%d", "x", -5), 4);
  EXPECT_STREQ(out, "x=-5");
  // Width, left alignment, zero padding, both hex cases, %c and a literal backslash are each
  // checked in one call.
  formatText(out, sizeof out, "[%5d|%-3s|%x|%X|%u|%05d|%c:\\]", 42, "ab", 255, 255, 7u, 42, 'd');
  EXPECT_STREQ(out, "[   42|ab |ff|FF|7|00042|d:\\]");
  formatText(out, sizeof out, "%lu %ld", 4000000000ul, -7l);
  EXPECT_STREQ(out, "4000000000 -7");
}

// With capacity 4, three characters and a terminator are written and byte 4 keeps its 'x'. The
// return value is the cut length, not the full length.
TEST(Strings, FormatTextStaysInsideItsBuffer) {
  char small[8];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(formatText(small, 4, "%s", "abcdef"), 3);
  EXPECT_EQ(std::string(small, 5), std::string("abc\0x", 5));

  memset(small, 'x', sizeof small);
  // A capacity of 0 writes nothing at all, not even a terminator.
  EXPECT_EQ(formatText(small, 0, "%s", "abc"), 0);
  EXPECT_EQ(small[0], 'x');

  // Whatever the capacity, a result never exceeds 1023 characters.
  std::string longText(3000, 'n');
  std::vector<char> big(4096, 'x');
  int length = formatText(big.data(), big.size(), "%s", longText.c_str());
  // The 3000-byte argument is cut to kMaxPath - 1, that is 1023 characters, although the buffer
  // holds 4096.
  EXPECT_EQ(length, kMaxPath - 1);
  EXPECT_EQ(strlen(big.data()), static_cast<size_t>(kMaxPath - 1));
}
