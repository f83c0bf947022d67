// NameList and the defaults of ExtractOptions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "extract/extract_options.h"
#include "platform/name_list.h"
#include "text_helpers.h"

namespace {

// Reads the rest of the list as (name, twin or "(null)") pairs.
std::vector<std::pair<std::string, std::u16string>> readAll(NameList& list) {
  std::vector<std::pair<std::string, std::u16string>> entries;
  const char* name;
  const WChar* twin;
  while (list.nextEntry(&name, &twin)) entries.emplace_back(name, wideOf(twin));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(twin, nullptr);
  return entries;
}

using Entries = std::vector<std::pair<std::string, std::u16string>>;

}  // namespace

TEST(NameList, TwinsStayWithTheirNamesAcrossRewind) {
  NameList list;
  EXPECT_EQ(list.addName("A", u"wide A"), 0u);
  EXPECT_EQ(list.addName("B"), 2u);
  EXPECT_EQ(list.addName("C", u"wide C"), 4u);
  EXPECT_EQ(list.count(), 3);

  const Entries expected{{"A", u"wide A"}, {"B", u"(null)"}, {"C", u"wide C"}};
  EXPECT_EQ(readAll(list), expected);
  EXPECT_EQ(list.nextName(), nullptr);  // stays at the end
  list.rewind();
  EXPECT_EQ(readAll(list), expected);
}

TEST(NameList, EmptyTwinCountsAsNone) {
  NameList list;
  list.addName("A", u"");
  list.addName("B", u"b");
  EXPECT_EQ(readAll(list), (Entries{{"A", u"(null)"}, {"B", u"b"}}));
}

// A reader that skips the twins must still keep the wide walk in step, or
// the next reader that asks for them would get the wrong one.
TEST(NameList, TwinsAreConsumedAlsoWhenNotAskedFor) {
  NameList list;
  list.addName("A", u"a");
  list.addName("B");
  list.addName("C", u"c");
  EXPECT_STREQ(list.nextName(), "A");
  EXPECT_STREQ(list.nextName(), "B");
  EXPECT_EQ(readAll(list), (Entries{{"C", u"c"}}));
}

TEST(NameList, NamesAddedDuringAReadAreYielded) {
  NameList list;
  list.addName("first", u"1");
  list.addName("second");
  EXPECT_STREQ(list.nextName(), "first");
  list.addName("third", u"3");
  EXPECT_EQ(readAll(list), (Entries{{"second", u"(null)"}, {"third", u"3"}}));
}

TEST(NameList, NextCopy) {
  NameList list;
  list.addName("short", u"wide");
  list.addName("a-much-longer-name", u"a-much-longer-twin");
  list.addName("plain");

  // Without a narrow buffer nothing is read.
  EXPECT_FALSE(list.nextCopy(nullptr, nullptr, 16));

  char narrow[8];
  WChar wide[8];
  ASSERT_TRUE(list.nextCopy(narrow, wide, 8));
  EXPECT_STREQ(narrow, "short");
  EXPECT_EQ(std::u16string(wide), u"wide");

  // A name longer than the buffers is cut but still terminated.
  ASSERT_TRUE(list.nextCopy(narrow, wide, 8));
  EXPECT_STREQ(narrow, "a-much-");
  EXPECT_EQ(std::u16string(wide), u"a-much-");

  // A name without a twin gives an empty wide copy.
  wide[0] = u'x';
  ASSERT_TRUE(list.nextCopy(narrow, wide, 8));
  EXPECT_STREQ(narrow, "plain");
  EXPECT_EQ(wide[0], 0);

  EXPECT_FALSE(list.nextCopy(narrow, wide, 8));
}

TEST(NameList, ManyNamesSurviveGrowthAndClear) {
  NameList list;
  for (int i = 0; i < 500; i++) {
    std::string name = "name" + std::to_string(i);
    std::u16string twin = u"w" + std::u16string(name.begin(), name.end());
    list.addName(name.c_str(), i % 3 == 0 ? twin.c_str() : nullptr);
  }
  EXPECT_EQ(list.count(), 500);
  const char* name;
  const WChar* twin;
  for (int i = 0; i < 500; i++) {
    ASSERT_TRUE(list.nextEntry(&name, &twin));
    std::string expected = "name" + std::to_string(i);
    ASSERT_EQ(name, expected);
    if (i % 3 == 0)
      ASSERT_EQ(wideOf(twin), u"w" + std::u16string(expected.begin(), expected.end()));
    else
      ASSERT_EQ(twin, nullptr);
  }

  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.nextName(), nullptr);
  EXPECT_EQ(list.addName("again", u"x"), 0u);
  EXPECT_EQ(readAll(list), (Entries{{"again", u"x"}}));
}

// A fresh record is the neutral one an archive reader uses for the comment:
// no command and no masks; only the time rule has a non-zero default.
TEST(ExtractOptions, Defaults) {
  ExtractOptions options;
  EXPECT_STREQ(options.command, "");
  EXPECT_STREQ(options.destPath, "");
  EXPECT_EQ(options.wideDestPath[0], 0);
  EXPECT_STREQ(options.password, "");
  EXPECT_FALSE(options.restoreSecurity);
  EXPECT_FALSE(options.keepBroken);
  EXPECT_FALSE(options.shareWrite);
  EXPECT_EQ(options.setMtime, 4u);
  EXPECT_EQ(options.setCtime, 0u);
  EXPECT_EQ(options.setAtime, 0u);
  for (NameList* list : {&options.fileMasks, &options.excludeMasks, &options.includeOnlyMasks, &options.archiveNames}) {
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->nextName(), nullptr);
  }
}
