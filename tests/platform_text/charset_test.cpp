// UTF-8 decoding, the code-page conversions and the multi-byte scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include <iconv.h>  // an independent CP437 table to check ours against
#endif

#include "platform/charset.h"
#include "text_helpers.h"

// ---- utf8Decode ----

TEST(Utf8Decode, YieldsTheLongestValidPrefix) {
  struct Case {
    const char* bytes;
    int capacity;
    std::u16string expected;
  };
  const std::vector<Case> cases{
      {"\xF0\x9F\x98\x80", 16, u"\xD83D\xDE00"},  // four bytes -> surrogate pair
      {"a\x80"
       "b",
       16, u"a"},                        // a stray continuation byte ends the output
      {"\xC3", 16, u""},                 // lead byte right before the end
      {"\xE2\x82"
       "A",
       16, u""},                         // missing continuation byte
      {"\xC3\xA9\xE2\x82\xAC!", 16, u"\x00E9\x20AC!"},
      {"\xC0\xAF", 16, u"/"},            // overlong forms are taken as they decode
      {"\xED\xA0\x80", 16, u"\xD800"},   // so are encoded surrogates
      {"\xF4\x8F\xBF\xBF", 16, u"\xDBFF\xDFFF"},  // U+10FFFF, the largest
      {"x\xF4\x90\x80\x80", 16, u"x"},   // above U+10FFFF
      {"x\xF8\x88\x80\x80\x80", 16, u"x"},  // 11111xxx is no lead byte
      {"abcde", 3, u"ab"},               // capacity includes the terminator
      {"a\xF0\x9F\x98\x80", 3, u"a"},    // a pair does not fit into one unit
      {"ab\xF0\x9F\x98\x80", 5, u"ab\xD83D\xDE00"},
      {"abc", 1, u""},
      {"", 4, u""},
  };
  for (const Case& c : cases) {
    std::vector<WChar> out(c.capacity + 4, u'#');
    int written = utf8Decode(c.bytes, out.data(), c.capacity);
    EXPECT_EQ(std::u16string(out.data()), c.expected) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(written, static_cast<int>(c.expected.size()));
    EXPECT_EQ(out[c.capacity], u'#') << "wrote past the capacity";
  }
  WChar untouched = u'#';
  EXPECT_EQ(utf8Decode("abc", &untouched, 0), 0);
  EXPECT_EQ(untouched, u'#');
}

// ---- byte order ----

TEST(ByteOrder, WideToBytesAndBack) {
  const WChar wide[] = u"A\x20AC";
  u8 bytes[10];
  memset(bytes, 0xEE, sizeof bytes);
  wideToBytesLE(wide, bytes, 8);
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 8), (std::vector<u8>{0x41, 0, 0xAC, 0x20, 0, 0, 0xEE, 0xEE}));

  memset(bytes, 0xEE, sizeof bytes);
  wideToBytesLE(wide, bytes, 1);  // stops after the maximum number of units
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 4), (std::vector<u8>{0x41, 0, 0xEE, 0xEE}));

  const u8 pairs[] = {0x41, 0, 0xAC, 0x20, 0, 0, 0x42, 0};
  WChar back[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  bytesLEToWide(pairs, back, 6);
  EXPECT_EQ(std::u16string(back), u"A\x20AC");
  EXPECT_EQ(back[3], u'#');  // stopped at the zero unit
  bytesLEToWide(pairs, back, 1);
  EXPECT_EQ(back[1], u'\x20AC');
}

// ---- the system conversions ----

TEST(CodePages, AsciiRoundTripsAndShortBuffersStayTerminated) {
  WChar wide[16];
  char narrow[16];
  EXPECT_TRUE(toWide("Setup 1.0\\x", wide, 16));
  EXPECT_EQ(std::u16string(wide), u"Setup 1.0\\x");
  EXPECT_TRUE(toNarrow(wide, narrow, 16));
  EXPECT_STREQ(narrow, "Setup 1.0\\x");

  EXPECT_FALSE(toWide("abcdef", wide, 4));
  EXPECT_EQ(wide[3], 0);
  EXPECT_LE(std::u16string(wide).size(), 3u);
  EXPECT_FALSE(toNarrow(u"abcdef", narrow, 4));
  EXPECT_EQ(narrow[3], 0);
  EXPECT_LE(strlen(narrow), 3u);
}

TEST(CodePages, NonAsciiConversions) {
  WChar wide[16];
  char narrow[16];
#if defined(_WIN32)
  // Western Windows: ANSI code page 1252.
  EXPECT_TRUE(toWide("\x80\xE9", wide, 16));
  EXPECT_EQ(std::u16string(wide), u"\x20AC\x00E9");
  EXPECT_TRUE(toNarrow(u"\x20AC\x00E9", narrow, 16));
  EXPECT_STREQ(narrow, "\x80\xE9");
#else
  // POSIX: the ANSI code page is UTF-8.
  EXPECT_TRUE(toWide("\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80", wide, 16));
  EXPECT_EQ(std::u16string(wide), u"\x20AC\x00E9\xD83D\xDE00");
  EXPECT_TRUE(toNarrow(wide, narrow, 16));
  EXPECT_STREQ(narrow, "\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80");

  // What cannot be converted becomes the default character.
  struct Case {
    const char* bytes;
    std::u16string expected;
  };
  for (const Case& c : std::vector<Case>{{"a\xFF"
                                          "b",
                                          u"a?b"},
                                         {"a\xC3", u"a?"},
                                         {"\xC0\xAF", u"?"},  // overlong: refused here
                                         {"\xED\xA0\x80z", u"?z"}}) {
    EXPECT_TRUE(toWide(c.bytes, wide, 16));
    EXPECT_EQ(std::u16string(wide), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
  EXPECT_TRUE(toNarrow(u"a\xD800" u"b\xDC00", narrow, 16));
  EXPECT_STREQ(narrow, "a?b?");

  // A character that does not fit whole is left out, not split.
  EXPECT_FALSE(toWide("ab\xF0\x9F\x98\x80", wide, 4));
  EXPECT_EQ(std::u16string(wide), u"ab");
  EXPECT_FALSE(toNarrow(u"a\x20AC", narrow, 4));
  EXPECT_STREQ(narrow, "a");
#endif
}

// ---- code page 437 ----

namespace {
struct OemCase {
  u8 oem;
  const char* posixAnsi;  // UTF-8
  const char* windowsAnsi;  // code page 1252
};
// Letters that exist in CP437, in UTF-8 and in code page 1252.
const OemCase kOemCases[] = {
    {0x81, "\xC3\xBC", "\xFC"},  // ü
    {0x84, "\xC3\xA4", "\xE4"},  // ä
    {0x94, "\xC3\xB6", "\xF6"},  // ö
    {0x9A, "\xC3\x9C", "\xDC"},  // Ü
    {0xE1, "\xC3\x9F", "\xDF"},  // ß
    {0xA4, "\xC3\xB1", "\xF1"},  // ñ
    {0x9C, "\xC2\xA3", "\xA3"},  // £
    {0x80, "\xC3\x87", "\xC7"},  // Ç
};

std::string ansiExpected(const OemCase& c) {
#if defined(_WIN32)
  return c.windowsAnsi;
#else
  return c.posixAnsi;
#endif
}
}  // namespace

TEST(Oem, LettersRoundTripThroughTheAnsiCodePage) {
  for (const OemCase& c : kOemCases) {
    char buffer[kMaxPath] = {'x', static_cast<char>(c.oem), 'y', 0};
    oemToAnsi(buffer, buffer);  // in place
    EXPECT_EQ(std::string(buffer), "x" + ansiExpected(c) + "y") << int(c.oem);
    ansiToOem(buffer, buffer);
    EXPECT_EQ(std::string(buffer), std::string("x") + char(c.oem) + "y") << int(c.oem);

    const char oem[] = {static_cast<char>(c.oem), 0};
    EXPECT_EQ(std::string(oemToAnsiShared(oem)), ansiExpected(c));
  }
  const char* shared = oemToAnsiShared("first");
  EXPECT_EQ(oemToAnsiShared("second"), shared);  // one buffer, overwritten
  EXPECT_STREQ(shared, "second");
}

TEST(Oem, UpperCase) {
  struct Case {
    u8 in, out;
  };
  for (const Case& c : std::vector<Case>{{'a', 'A'}, {'z', 'Z'}, {'Q', 'Q'}, {'1', '1'}, {':', ':'},
                                         {0x81, 0x9A}, {0x84, 0x8E}, {0x87, 0x80}, {0xA4, 0xA5}, {0x9A, 0x9A}}) {
    EXPECT_EQ(upperOemChar(c.in), c.out) << int(c.in);
  }
}

#if !defined(_WIN32)
TEST(Oem, PosixTableMatchesTheSystemsCodePage437) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter on this system";
  for (int b = 0x80; b <= 0xFF; b++) {
    char in[2] = {static_cast<char>(b), 0};
    char reference[8] = {};
    char* inPtr = in;
    char* outPtr = reference;
    size_t inLeft = 1, outLeft = sizeof reference - 1;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << b;
    char ours[kMaxPath];
    oemToAnsi(in, ours);
    EXPECT_STREQ(ours, reference) << b;
    ansiToOem(ours, ours);  // and every one of the 128 comes back
    EXPECT_EQ(static_cast<u8>(ours[0]), b);
    EXPECT_EQ(ours[1], 0);
  }
  iconv_close(cd);
}

TEST(Oem, PosixLimits) {
  char buffer[kMaxPath];
  // A character CP437 lacks, and malformed UTF-8, become '?'.
  ansiToOem("\xE2\x82\xAC|\xFF|\xC3\xA9", buffer);
  EXPECT_STREQ(buffer, "?|?|\x82");

  // Box drawing takes three UTF-8 bytes per OEM byte: the in-place result is
  // cut at a character boundary within kMaxPath - 1 bytes.
  memset(buffer, 0xB0, 600);
  buffer[600] = 0;
  oemToAnsi(buffer, buffer);
  EXPECT_EQ(strlen(buffer), 1023u);
  for (int i = 0; i < 1023; i += 3) ASSERT_EQ(std::string(buffer + i, 3), "\xE2\x96\x91") << i;
}
#endif

// ---- comparison and classification ----

TEST(CompareNoCase, OrdersAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"SETUP", "setup", 0},
                                         {"Kel", "kEL", 0},
                                         {"", "", 0},
                                         {"abc", "abd", -1},
                                         {"abd", "ABC", 1},
                                         {"a", "", 1},
                                         {"", "a", -1}}) {
    EXPECT_EQ(compareNoCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
  }
  EXPECT_EQ(compareNoCaseN("HELLOworld", "helloThere", 5), 0);
  EXPECT_NE(compareNoCaseN("HELLOworld", "helloThere", 6), 0);
  EXPECT_EQ(compareNoCaseN("ab", "AB", 100), 0);  // a count past the end stops there
  EXPECT_EQ(compareNoCaseN("ab", "ABC", 100), -1);
  EXPECT_EQ(compareNoCaseN("x", "y", 0), 0);
#if defined(_WIN32)
  EXPECT_EQ(compareNoCase("\xC9T\xC9", "\xE9t\xE9"), 0);  // ÉTÉ in code page 1252
#else
  EXPECT_EQ(compareNoCase("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"), 0);  // ÉTÉ in UTF-8
  EXPECT_NE(compareNoCase("\xFF", "\xFE"), 0);  // broken bytes still differ
#endif
}

TEST(PlainAscii, OnlyBytes32To127) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{"Program Files~", true},
                                         {"", true},
                                         {"\x7F", true},
                                         {"a\tb", false},
                                         {"\x1F", false},
                                         {"caf\xC3\xA9", false},
                                         {"\x80", false}}) {
    EXPECT_EQ(isPlainAscii(c.text), c.expected) << testing::PrintToString(std::string(c.text));
  }
  EXPECT_TRUE(isPlainAsciiW(u"Program Files~\x7F"));
  EXPECT_FALSE(isPlainAsciiW(u"a\tb"));
  EXPECT_FALSE(isPlainAsciiW(u"\x0080"));
  EXPECT_FALSE(isPlainAsciiW(u"\x20AC"));
}

// ---- multi-byte scanning ----

TEST(MultiByte, NextCharStepsOverWholeCharactersButNotTheTerminator) {
  struct Case {
    LeadByteTable table;
    const char* text;
    std::vector<int> starts;  // offsets of the characters
  };
  const std::vector<Case> cases{
      {dbcsTable(), "a\x83\x5C" "b", {0, 1, 3}},
      {dbcsTable(), "a\x83", {0, 1}},  // a lead byte right before the end is one byte
      {utf8Table(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {0, 1, 3, 6, 10}},
      {utf8Table(), "\xE2\x82", {0}},  // a cut sequence ends at the terminator
      {utf8Table(), "\xE2" "ab", {0, 1, 2}},  // a lead byte does not swallow ASCII
      {utf8Table(), "\x80\x80", {0, 1}},  // stray continuation bytes are single
      {singleByteTable(), "\x83\x5C", {0, 1}},
  };
  for (const Case& c : cases) {
    ScopedLeadBytes scope(c.table);
    std::vector<int> starts;
    for (const char* p = c.text; *p != 0; p = nextChar(p)) starts.push_back(static_cast<int>(p - c.text));
    EXPECT_EQ(starts, c.starts) << testing::PrintToString(std::string(c.text));
  }
}

TEST(MultiByte, FindCharSkipsBytesInsideCharacters) {
  ScopedLeadBytes scope(dbcsTable());
  // 0x83 0x2E is one double-byte character whose second byte looks like '.'.
  const char* s = "a.b\x83.c";
  EXPECT_EQ(findFirstChar(s, '.'), s + 1);
  EXPECT_EQ(findLastChar(s, '.'), s + 1);
  const char* t = "\x83.x";
  EXPECT_EQ(findFirstChar(t, '.'), nullptr);
  EXPECT_EQ(findLastChar(t, '\0'), nullptr);
  {
    ScopedLeadBytes single(singleByteTable());
    EXPECT_EQ(findLastChar(s, '.'), s + 4);
  }
}

// ---- wide helpers ----

TEST(WideHelpers, LibrarySemanticsOnUnits) {
  WChar buffer[16];
  WChar* end = wideCopy(buffer, u"dir");
  EXPECT_EQ(end, buffer + 3);
  end = wideAppend(buffer, u"\\a.b");
  EXPECT_EQ(std::u16string(buffer), u"dir\\a.b");
  EXPECT_EQ(end, buffer + 7);
  EXPECT_EQ(wideLength(buffer), 7);
  EXPECT_EQ(wideFind(buffer, u'.'), buffer + 5);
  const WChar* dots = u"a.b.c";
  EXPECT_EQ(wideFindLast(dots, u'.'), dots + 3);
  EXPECT_EQ(wideFind(buffer, u'\0'), nullptr);
  EXPECT_EQ(wideFindAny(buffer, u"?.\\"), buffer + 3);
  EXPECT_EQ(wideFindAny(buffer, u"*?"), nullptr);
  EXPECT_EQ(wideParseDecimal(u"128x"), 128);
  EXPECT_EQ(wideParseDecimal(u"x1"), 0);

  for (WChar& unit : buffer) unit = u'#';
  wideCopyN(buffer, u"abc", 2);  // no terminator of its own
  EXPECT_EQ(std::u16string(buffer, 3), u"ab#");
  wideCopyN(buffer, u"a", 5);  // stops after the terminator, no padding
  EXPECT_EQ(std::u16string(buffer, 3), std::u16string(u"a\0#", 3));
}
