/*
 * Tests name matching for extraction at three levels: plain wildcard matching of one name,
 * path-aware matching of a mask against a stored path, and matchingMaskIndex, which returns the
 * 1-based position of the first file mask that takes a name, or 0. The cases show that comparison
 * ignores case, that a mask ending in "." takes names without an extension, and that "*" still
 * refuses the archiver's temporary names. In matchingMaskIndex, exclude masks and include-only
 * masks are applied on top of the file masks, and names of 1024 or more units are refused
 * outright.
 */
#include "extract/masks.h"

#include <gtest/gtest.h>

#include <string>

#include "extract/extract_options.h"

namespace {

// One expected outcome, shared by the wildcard and path-aware tables.
struct WildCase {
  const char* mask;
  const char* name;
  bool match;
};

TEST(MatchWild, Cases) {
  // "*." takes "makefile" and "name." but not "name.c", and "abc." takes "abc": a trailing dot
  // stands for an empty extension.
  const WildCase cases[] = {
      {"a?c", "abc", true},       {"a?c", "ac", false},       {"A?C", "abc", true},
      {"*", "", true},            {"*", "anything.x", true},  {"*.*", "makefile", true},
      {"*.", "makefile", true},   {"*.", "name.", true},      {"*.", "name.c", false},
      {"*.txt", "notes.TXT", true}, {"*.txt", "notes.txt.bak", false}, {"*.txt", "a.b.txt", true},
      {"*.txt", "txt", false},    {"*.t?t", "x.tat", true},   {"abc.", "abc", true},
      {"a.*", "a", true},         {"a*z", "abcz", true},      {"a*z", "abcza", false},
      {"*b*", "abc", true},       {"?", "", false},           {"", "", true},
      {"", "x", false},           {"x*.c", "x.tar.c", true},  {"*.tar.*", "a.tar.gz", true},
  };
  // The mask and name go into the message, so a failing row names itself.
  for (const WildCase& c : cases) EXPECT_EQ(matchWild(c.mask, c.name), c.match) << c.mask << " ~ " << c.name;
}

TEST(MatchWild, QuestionMarkTakesAWholeMultiByteCharacter) {
#ifndef _WIN32
  // On POSIX the narrow code page is UTF-8: "é" is two bytes but one character.
  EXPECT_TRUE(matchWild("?x", "\xC3\xA9x"));
  // Two '?' need two characters, but the name holds only "é" and "x" before the final "x" would
  // have to match.
  EXPECT_FALSE(matchWild("??x", "\xC3\xA9x"));
#endif
}

TEST(MatchMask, PathAwareCases) {
  const WildCase cases[] = {
      // "*" takes every file except the archiver's temporary ones.
      {"*", "a.txt", true},
      {"*", "dir\\sub\\b", true},
      {"*", "noext", true},
      {"*", "__kel_tmp.dat", false},
      {"*", "dir\\__KEL_x", false},
      {"*", "dir/__kel_x", false},
      // Wildcard masks reach into subfolders of their folder.
      {"*.txt", "notes.txt", true},
      {"*.txt", "dir\\notes.txt", true},
      {"doc\\*.txt", "doc\\a.txt", true},
      {"doc\\*.txt", "doc\\x\\a.txt", true},
      {"doc\\*.txt", "a.txt", false},
      // Masks without wildcards name a file or a folder exactly.
      {"readme", "readme", true},
      {"readme", "readme\\file", true},
      {"readme", "dir\\readme", false},
      {"readme", "readmes", false},
      {"dir\\", "dir\\file", true},
      {"dir\\a", "dir\\a", true},
      {"dir\\a", "other\\a", false},
      // Wildcards in the folder part compare whole paths.
      {"d*\\a.txt", "dir\\a.txt", true},
      {"d*\\a.txt", "dir\\b.txt", false},
  };
  // MATCH_PATH_AWARE selects the folder rules shown in the table above.
  for (const WildCase& c : cases)
    EXPECT_EQ(matchMask(c.mask, c.name, MATCH_PATH_AWARE), c.match) << c.mask << " ~ " << c.name;
}

TEST(MatchingMaskIndex, IndexExactnessAndExclusion) {
  ExtractOptions options;
  options.fileMasks.addName("*.c");
  options.fileMasks.addName("src\\main.h");
  options.fileMasks.addName("*");
  bool exact = true;
  // "x.c" first matches "*.c", the first mask, so the result is 1. A wildcard match is not exact.
  EXPECT_EQ(matchingMaskIndex(options, "x.c", nullptr, &exact), 1);
  EXPECT_FALSE(exact);
  // The second mask matches despite the case difference in "SRC", and without wildcards the match
  // counts as exact.
  EXPECT_EQ(matchingMaskIndex(options, "SRC\\main.h", nullptr, &exact), 2);
  EXPECT_TRUE(exact);
  EXPECT_EQ(matchingMaskIndex(options, "other.h", nullptr, &exact), 3);
  // Even the catch-all third mask refuses temporary names, so no mask matches and the result is 0.
  EXPECT_EQ(matchingMaskIndex(options, "__kel_x", nullptr, &exact), 0);

  options.excludeMasks.addName("C:\\..\\*.h");  // reduced to "*.h" before comparing
  // Exclusion wins over the file masks: "other.h" would match mask 3, but the reduced "*.h"
  // exclude mask turns it into 0.
  EXPECT_EQ(matchingMaskIndex(options, "other.h", nullptr, &exact), 0);
  EXPECT_EQ(matchingMaskIndex(options, "x.c", nullptr, &exact), 1);

  options.includeOnlyMasks.addName("keep\\*");
  // Once an include-only mask exists, a name must also match it, so "x.c" outside "keep" drops to
  // 0.
  EXPECT_EQ(matchingMaskIndex(options, "x.c", nullptr, &exact), 0);
  EXPECT_EQ(matchingMaskIndex(options, "keep\\x.c", nullptr, &exact), 1);
  // The server and share prefix does not stop the name from matching "keep\*".
  EXPECT_EQ(matchingMaskIndex(options, "\\\\server\\share\\keep\\x.c", nullptr, &exact), 1);
}

TEST(MatchingMaskIndex, OverLongNamesAreNeverProcessed) {
  ExtractOptions options;
  options.fileMasks.addName("*");
  std::string name(1023, 'a');
  bool exact;
  EXPECT_EQ(matchingMaskIndex(options, name.c_str(), nullptr, &exact), 1);
  name += 'a';
  // A name of 1023 bytes is accepted; at 1024 it is refused even though "*" would match it.
  EXPECT_EQ(matchingMaskIndex(options, name.c_str(), nullptr, &exact), 0);
  std::u16string wide(1024, u'a');
  // A wide name of 1024 units is refused even when the narrow name is short.
  EXPECT_EQ(matchingMaskIndex(options, "a", wide.c_str(), &exact), 0);
}

}  // namespace
