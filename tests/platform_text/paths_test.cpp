// Names and paths: name parts, roots, extensions, safe names and the names
// of the next volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "text_helpers.h"

namespace {

// Each byte becomes one unit. The wide expectations therefore only match the narrow ones for the
// ASCII names these cases use.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Runs an in-place operation on a copy in a full-size path buffer.
template <class Operation>
std::string inPlace(const std::string& text, Operation operation) {
  // The buffer is a full kMaxPath and zero-filled, so operations that lengthen a name, such as
  // appending ".kel", have room.
  std::vector<char> buffer(kMaxPath, 0);
  // The copy includes the terminator (size + 1).
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  operation(buffer.data());
  // The result is read up to the first zero, which the operation may have moved.
  return buffer.data();
}

}  // namespace

// ---- name part and folder part ----

TEST(Paths, NameOf) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name part starts after the last slash, backslash or drive colon in the second byte. A
  // trailing separator or a bare "C:" gives an empty name.
  for (const Case& c : std::vector<Case>{{"C:x", "x"},
                                         {"a/b/c", "c"},
                                         {"a\\b\\c", "c"},
                                         {"a/b\\", ""},
                                         {"", ""},
                                         {"name", "name"},
                                         {"C:", ""},
                                         {":x", ":x"},  // a colon in the first byte is no drive
                                         {"C:\\dir\\file.txt", "file.txt"}}) {
    EXPECT_STREQ(nameOf(c.path), c.name) << c.path;
    std::u16string wide = widen(c.path);
    EXPECT_EQ(std::u16string(nameOfW(wide.c_str())), widen(c.name)) << c.path;
  }
}

TEST(Paths, FolderPartAndRemovingTheName) {
  struct Case {
    const char* path;
    const char* folderPart;  // pathPartOf
    const char* removed;     // removeNameFromPath
  };
  // pathPartOf keeps the trailing separator. removeNameFromPath drops it unless it belongs to a
  // root, as in "C:\\" or "\\". "dir\\sub\\" has an empty name, so only its separator goes.
  for (const Case& c : std::vector<Case>{{"C:\\name", "C:\\", "C:\\"},  // the root keeps its backslash
                                         {"C:/d/x", "C:/d/", "C:/d"},
                                         {"x", "", ""},
                                         {"C:x", "C:", "C:"},
                                         {"\\x", "\\", "\\"},
                                         {"a\\b", "a\\", "a"},
                                         {"dir\\sub\\", "dir\\sub\\", "dir\\sub"}}) {
    char out[kMaxPath];
    pathPartOf(c.path, out);
    EXPECT_STREQ(out, c.folderPart) << c.path;
    EXPECT_EQ(inPlace(c.path, removeNameFromPath), c.removed) << c.path;
  }
}

TEST(Paths, RootOf) {
  struct Case {
    const char* path;
    const char* root;
  };
  // A drive root is always written with a backslash. A UNC root needs both server and share, and
  // it gets a trailing backslash only when more path follows it. A digit before the colon is no
  // drive.
  for (const Case& c : std::vector<Case>{{"d:/dir/f", "d:\\"},  // the letter as written
                                         {"C:", "C:\\"},
                                         {"\\\\server\\share", "\\\\server\\share"},
                                         {"\\\\server\\share\\dir\\f", "\\\\server\\share\\"},
                                         {"\\\\server", ""},
                                         {"\\dir\\f", ""},
                                         {"dir\\f", ""},
                                         {"1:\\x", ""},
                                         {"", ""}}) {
    // The buffer is prefilled, so the empty expectations prove an empty root is actually written.
    char out[kMaxPath] = "garbage";
    pathRootOf(c.path, out);
    EXPECT_STREQ(out, c.root) << c.path;
  }
  EXPECT_TRUE(startsWithDriveLetter("c:"));
  EXPECT_FALSE(startsWithDriveLetter("cx"));
  EXPECT_FALSE(startsWithDriveLetter(""));
}

TEST(Paths, LastCharOf) {
  const char* empty = "";
  // On an empty string, lastCharOf returns the start itself rather than a byte before it.
  EXPECT_EQ(lastCharOf(empty), empty);
  const char* plain = "dir\\";
  EXPECT_EQ(lastCharOf(plain), plain + 3);
}

TEST(Paths, Extensions) {
  struct Case {
    const char* name;
    int dot;  // offset of the extension's dot, -1 for none
  };
  // Only the name part is searched, and the last dot wins. A leading dot, as in ".hidden", still
  // counts as an extension at offset 0.
  for (const Case& c : std::vector<Case>{{"dir.v1/name", -1},  // the dot is in the folder part
                                         {"dir.v1\\name", -1},
                                         {"a.tar.gz", 5},
                                         {"name.", 4},
                                         {"x", -1},
                                         {"dir\\a.b", 5},
                                         {".hidden", 0}}) {
    const char* dot = extensionOf(c.name);
    EXPECT_EQ(dot ? static_cast<int>(dot - c.name) : -1, c.dot) << c.name;
  }
  // The comparison ignores case and covers the whole text after the dot. "ex" does not match
  // "exe". An empty extension matches only a name that ends in a dot.
  EXPECT_TRUE(hasExtension("SETUP.EXE", "exe"));
  EXPECT_TRUE(hasExtension("dir.x\\a.Kel", "KEL"));
  EXPECT_FALSE(hasExtension("a.exe", "ex"));
  EXPECT_FALSE(hasExtension("noext", ""));
  EXPECT_TRUE(hasExtension("dot.", ""));
}

TEST(Paths, Wildcards) {
  // A non-empty wide name decides alone. A null or empty one leaves the answer to the narrow name,
  // and with both null the answer is false.
  EXPECT_TRUE(containsWildcard("*.txt", nullptr));
  EXPECT_TRUE(containsWildcard("a?", u""));  // an empty wide name leaves it to the narrow one
  EXPECT_FALSE(containsWildcard("a.txt", nullptr));
  EXPECT_FALSE(containsWildcard(nullptr, nullptr));
  EXPECT_FALSE(containsWildcard("*.txt", u"a.txt"));  // a wide name decides
  EXPECT_TRUE(containsWildcard("a.txt", u"*"));
}

// ---- safe names ----

TEST(Paths, StripUnsafePrefix) {
  struct Case {
    const char* name;
    const char* safe;
  };
  // Drive prefixes, UNC server and share, leading separators and any part up to a ".." component
  // are removed. A trailing ".." with nothing after it, as in "a/..", is kept.
  const std::vector<Case> cases{
      {"C:/a/b", "a/b"},
      {"C:\\a\\b", "a\\b"},
      {"../../x", "x"},
      {"..\\..\\x", "x"},
      {"a/../../b", "b"},
      {"./x", "x"},
      {"...x", "...x"},
      {"a/..", "a/.."},
      {"\\\\server\\share\\x/y", "x/y"},
      {"/abs/path", "abs/path"},
      {"C:\\..\\..\\x", "x"},
      {"\\\\srv\\share\\C:\\x", "x"},  // each peeled layer can uncover another
      {"..\\", ""},
      {"dir\\..\\", ""},
      {"\\\\server", "server"},  // without a share only the separators go
      {"plain\\name.txt", "plain\\name.txt"},
      {"", ""},
  };
  // Each case runs three ways: narrow with a returned pointer, wide, and narrow copied over its
  // own buffer.
  for (const Case& c : cases) {
    EXPECT_STREQ(stripUnsafePrefix(c.name, nullptr), c.safe) << c.name;
    std::u16string wide = widen(c.name);
    EXPECT_EQ(std::u16string(stripUnsafePrefixW(wide.c_str(), nullptr)), widen(c.safe)) << c.name;
    // Copying into the name's own buffer.
    EXPECT_EQ(inPlace(c.name, [](char* s) { stripUnsafePrefix(s, s); }), c.safe) << c.name;
  }
  // Exactly two dots: the narrow form drops them, the wide form gives them back.
  EXPECT_STREQ(stripUnsafePrefix("..", nullptr), "");
  EXPECT_EQ(std::u16string(stripUnsafePrefixW(u"..", nullptr)), u"..");
}

// "C:\\" plus 1500 bytes leaves 1500 after stripping. The copy is cut to kMaxPath - 1 = 1023
// bytes, and the 'x' fill beyond would show up in strlen if no terminator were written.
TEST(Paths, StripUnsafePrefixCutsItsCopy) {
  std::string longName = "C:\\" + std::string(1500, 'n');
  std::vector<char> out(kMaxPath + 8, 'x');
  stripUnsafePrefix(longName.c_str(), out.data());
  EXPECT_EQ(strlen(out.data()), static_cast<size_t>(kMaxPath - 1));
  std::u16string longWide = widen(longName);
  std::vector<WChar> wideOut(kMaxPath + 8, u'x');
  stripUnsafePrefixW(longWide.c_str(), wideOut.data());
  EXPECT_EQ(wideLength(wideOut.data()), kMaxPath - 1);
}

TEST(Paths, StorableNames) {
  struct Case {
    const char* name;
    bool storable;
    const char* repaired;  // makeNameStorable
  };
  // Colons other than a drive colon in the second byte, tabs, and any of | < > " * ? make a name
  // unstorable. Each one is replaced by '_'. "a:b" passes because its colon sits where a drive
  // colon would.
  for (const Case& c : std::vector<Case>{{"ab:c", false, "ab_c"},
                                         {"a|b", false, "a_b"},
                                         {"", false, ""},
                                         {"C:name", true, "C:name"},
                                         {"a:b", true, "a:b"},  // taken for a drive colon
                                         {"a", true, "a"},
                                         {"a\tb", false, "a_b"},
                                         {"a?b:c", false, "a_b_c"},
                                         {"C:x", true, "C:x"},
                                         {"<\"*>", false, "____"},
                                         {"C:\\dir\\f:s", false, "C:\\dir\\f_s"},
                                         {"dir\\file.txt", true, "dir\\file.txt"}}) {
    EXPECT_EQ(nameIsStorable(c.name), c.storable) << c.name;
    std::string repaired = inPlace(c.name, makeNameStorable);
    EXPECT_EQ(repaired, c.repaired) << c.name;
    // The empty name stays empty after repair and is still unstorable, so it is left out of the
    // recheck.
    if (*c.name) {
      EXPECT_TRUE(nameIsStorable(repaired.c_str())) << c.name;
    }
  }
  // Every forward slash is turned into a backslash, including a trailing one.
  EXPECT_EQ(inPlace("a/b\\c/", slashesToBackslashes), "a\\b\\c\\");
}

// ---- multi-byte names ----

// In a double-byte code page the second byte of a character can be 0x5C,
// the backslash; character-wise scans must not take it for a separator.
TEST(Paths, DoubleByteCharactersAreNotSplit) {
  // In this table 0x83 is a lead byte, so 0x83 0x5C is one character and not a backslash.
  ScopedLeadBytes scope(dbcsTable());
  const char* name = "dir\\\x83\x5Cname";
  // The name starts after the real backslash at offset 3, not after the 0x5C at offset 5.
  EXPECT_EQ(nameOf(name), name + 4);
  const char* bare = "\x83\x5C";
  EXPECT_EQ(nameOf(bare), bare);
  const char* driveLike = "\x83:x";  // ':' as a second byte is no drive colon
  EXPECT_EQ(nameOf(driveLike), driveLike);
  const char* tail = "ab\x83\x5C";
  EXPECT_EQ(lastCharOf(tail), tail + 2);
  // A lead byte with no second byte before the terminator counts as a one-byte character.
  const char* cut = "ab\x83";
  EXPECT_EQ(lastCharOf(cut), cut + 2);
  // "\x83/" is a single character, so only the later slashes change.
  EXPECT_EQ(inPlace("\x83/a/b", slashesToBackslashes), "\x83/a\\b");
  const char* dotted = "a.b\x83.";
  // "\x83." is one character, so the last real dot is the one at offset 1.
  EXPECT_EQ(extensionOf(dotted), dotted + 1);
  // The whole "\x83\x5Cname" is the name part, and the separator before it goes with it.
  EXPECT_EQ(inPlace("dir\\\x83\x5Cname", removeNameFromPath), "dir");
}

// On POSIX the narrow code page is UTF-8; scans step over whole sequences.
TEST(Paths, Utf8NamesKeepTheirSequences) {
  ScopedLeadBytes scope(utf8Table());
  const char* name = "d\xC3\xAF" "r\\na\xC3\xAFve.t\xE2\x82\xAC" "xt";
  // The name part begins after the backslash at offset 4, and the extension runs from the last
  // dot, taking the three-byte euro sign along.
  EXPECT_STREQ(nameOf(name), "na\xC3\xAFve.t\xE2\x82\xAC" "xt");
  EXPECT_STREQ(extensionOf(name), ".t\xE2\x82\xAC" "xt");
  const char* euro = "x\xE2\x82\xAC";
  // The euro sign takes three bytes, so the last character starts at offset 1.
  EXPECT_EQ(lastCharOf(euro), euro + 1);
  // Only '?' and the colon, which is not in the second byte, are replaced. The multi-byte
  // sequences pass through unchanged.
  EXPECT_EQ(inPlace("\xE2\x82\xAC?\xF0\x9F\x98\x80:/", makeNameStorable), "\xE2\x82\xAC_\xF0\x9F\x98\x80_/");
  EXPECT_TRUE(nameIsStorable("\xC3\xA9t\xC3\xA9\\caf\xC3\xA9"));
  EXPECT_EQ(inPlace("\xC3\xA9/\xC3\xA9", slashesToBackslashes), "\xC3\xA9\\\xC3\xA9");
}

// ---- volume names ----

TEST(VolumeNames, NewNumbering) {
  struct Case {
    const char* name;
    const char* next;
  };
  // The number chosen is the first digit group after the first dot of the name part. Without one,
  // an earlier group, even in the folder part, is used, and with none at all the first byte is
  // raised. Carries can add a digit, as 99 becomes 100. An .exe or .sfx extension in either case,
  // or none, becomes .kel, while .rar is kept.
  for (const Case& c : std::vector<Case>{
           {"x.part1.kel", "x.part2.kel"},
           {"x.part09.kel", "x.part10.kel"},
           {"x.part99.kel", "x.part100.kel"},  // carry into a new digit
           {"setup.part1.exe", "setup.part2.kel"},
           {"setup.part1.SFX", "setup.part2.kel"},
           {"a.1of3.kel", "a.2of3.kel"},  // the earlier group after the first dot wins
           {"a.b2c3.kel", "a.b3c3.kel"},
           {"x1.part2.kel", "x1.part3.kel"},
           {"x1y.kel", "x2y.kel"},
           {"9.kel", "10.kel"},
           {"arc.kel", "brc.kel"},  // no digit: the first byte counts
           {"arc", "brc.kel"},
           {"arc.", "brc.kel"},
           {"vol2\\arc.kel", "vol3\\arc.kel"},  // a digit in the folder part counts too
           {"vol9\\arc.kel", "vol10\\arc.kel"},
           {"d1\\x.part1.kel", "d1\\x.part2.kel"},
           {"C:\\in.2\\x.part7.rar", "C:\\in.2\\x.part8.rar"},
       }) {
    EXPECT_EQ(inPlace(c.name, [](char* s) { deriveNextVolumeName(s, false); }), c.next) << c.name;
  }
}

TEST(VolumeNames, OldNumbering) {
  struct Case {
    const char* name;
    const char* next;
  };
  // The last two extension bytes act as a counter starting at 00. A carry out of 99 raises the
  // byte before them, as k99 becomes l00. An .exe, a missing or an empty extension starts over at
  // .k00.
  for (const Case& c : std::vector<Case>{{"arc.kel", "arc.k00"},
                                         {"arc.k00", "arc.k01"},
                                         {"arc.k09", "arc.k10"},
                                         {"arc.k99", "arc.l00"},
                                         {"arc.exe", "arc.k00"},
                                         {"arc", "arc.k00"},
                                         {"arc.", "arc.k00"},
                                         {"arc.z", "arc.z00"},
                                         {"arc.999", "arc.A00"},
                                         {"v1.0\\arc.k41", "v1.0\\arc.k42"}}) {
    EXPECT_EQ(inPlace(c.name, [](char* s) { deriveNextVolumeName(s, true); }), c.next) << c.name;
  }
}

TEST(VolumeNames, NameWithoutRoomIsLeftAlone) {
  // 1018 bytes plus ".kel" is 1022 and is accepted. 1019 bytes is not, so this pair pins the exact
  // bound.
  std::string longName(kMaxPath - 5, 'a');  // 1019 bytes: no room for five more
  EXPECT_EQ(inPlace(longName, [](char* s) { deriveNextVolumeName(s, false); }), longName);
  std::string fits(kMaxPath - 6, 'a');
  EXPECT_EQ(inPlace(fits, [](char* s) { deriveNextVolumeName(s, false); }), "b" + fits.substr(1) + ".kel");
}

TEST(VolumeNames, NumberPosition) {
  struct Case {
    const char* name;
    int position;
  };
  // The position is the offset of the last digit of the group deriveNextVolumeName would raise: 7
  // is the '2' of "12". It is 0 when no digit exists.
  for (const Case& c : std::vector<Case>{{"x.part12.kel", 7}, {"a.1of3.kel", 2}, {"abc", 0}, {"", 0}, {"d7\\x.kel", 1}}) {
    std::string name = c.name;
    EXPECT_EQ(volumeNumberPosition(&name[0]) - &name[0], c.position) << c.name;
  }
}
