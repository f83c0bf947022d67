// Folders, attributes, full paths, directory search and setting times.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/time_stamp.h"
#include "stamp_helper.h"

namespace {

// sub joins root and each component with the host separator placed before it, so sub({"a", "b"})
// is root, separator, "a", separator, "b"; an empty last component leaves a trailing separator.
class FileSystemTest : public FilesTest {
protected:
  // Joins components with the host separator.
  std::string sub(std::initializer_list<const char*> parts) const {
    std::string result = root;
    for (const char* p : parts) result += std::string(1, kHostSeparator) + p;
    return result;
  }
};

TEST_F(FileSystemTest, CreateDirectoryResults) {
  const std::string dir = sub({"new"});
  // MKDIR_OK for a new folder, MKDIR_FAILED when it exists already.
  EXPECT_EQ(createDirectory(dir.c_str(), nullptr, 0), MKDIR_OK);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(isDirectoryAttr(getAttributes(dir.c_str(), nullptr)));
  EXPECT_EQ(createDirectory(dir.c_str(), nullptr, 0), MKDIR_FAILED) << "exists already";
  // A missing parent is told apart as MKDIR_NO_PARENT, and no level is created on the way.
  EXPECT_EQ(createDirectory(sub({"missing", "child"}).c_str(), nullptr, 0), MKDIR_NO_PARENT);
  EXPECT_FALSE(fs::exists(sub({"missing"})));
}

TEST_F(FileSystemTest, FolderChainCreatesEveryLevel) {
  const std::string full = sub({"a", "b", "c"});
  // With skipLast false every component is a folder, so a, a/b and a/b/c are all made.
  createFolderChain(full.c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(full));

  // With skipLast the last component is a file name.
  const std::string file = sub({"d", "e", "file.txt"});
  createFolderChain(file.c_str(), nullptr, true);
  EXPECT_TRUE(fs::is_directory(sub({"d", "e"})));
  EXPECT_FALSE(fs::exists(file));

  // A trailing separator needs no extra step; existing folders are passed.
  const std::string trailing = sub({"a", "f", ""});
  // "a" already exists from the first call; the walk passes it and creates only "f".
  createFolderChain(trailing.c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(sub({"a", "f"})));

  // The wide path is walked when given.
  const std::u16string wideLeaf = u"\u00fcber";
  std::u16string widePath;
  // Root is widened byte by byte, assuming an ASCII scratch path; the leaf folder has a non-ASCII
  // name that only the wide path can carry.
  for (char ch : sub({"w"})) widePath += static_cast<char16_t>(static_cast<unsigned char>(ch));
  widePath += static_cast<char16_t>(kHostSeparator);
  widePath += wideLeaf;
  widePath += static_cast<char16_t>(kHostSeparator);
  widePath += u"x.txt";
  // skipLast true leaves x.txt uncreated; only w and the wide-named folder under it must exist.
  createFolderChain("", widePath.c_str(), true);
  EXPECT_TRUE(fs::is_directory(fs::path(sub({"w"})) / pathOfWide(wideLeaf)));
}

// Only the host's separator splits the walk.
TEST_F(FileSystemTest, FolderChainSplitsAtTheHostSeparatorOnly) {
#ifdef _WIN32
  // "p/q\r": the folder "p/q" cannot be made while "p" is missing.
  const std::string name = root + "\\p/q\\r";
  createFolderChain(name.c_str(), nullptr, true);
  EXPECT_FALSE(fs::exists(sub({"p"})));
#else
  // "p\q/r": the backslash is part of the folder name "p\q".
  const std::string name = root + "/p\\q/r";
  createFolderChain(name.c_str(), nullptr, true);
  EXPECT_TRUE(fs::is_directory(root + "/p\\q"));
  EXPECT_FALSE(fs::exists(root + "/p"));
#endif
}

TEST_F(FileSystemTest, AttributesAndDeletion) {
  const std::string file = sub({"f.txt"});
  // A missing file reads as ATTR_INVALID and pathExists is false.
  EXPECT_EQ(getAttributes(file.c_str(), nullptr), ATTR_INVALID);
  EXPECT_FALSE(pathExists(file.c_str(), nullptr));
  EXPECT_FALSE(isDirectoryAttr(ATTR_INVALID)) << "the invalid value has every bit set";

  writeWholeFile(file, "f");
  EXPECT_TRUE(pathExists(file.c_str(), nullptr));
  EXPECT_FALSE(isDirectoryAttr(getAttributes(file.c_str(), nullptr)));

  // The read-only bit set by setAttributes is seen by getAttributes, and clearAttributes removes
  // it again.
  EXPECT_TRUE(setAttributes(file.c_str(), nullptr, ATTR_READONLY));
  EXPECT_TRUE(getAttributes(file.c_str(), nullptr) & ATTR_READONLY);
  EXPECT_TRUE(clearAttributes(file.c_str(), nullptr));
  EXPECT_FALSE(getAttributes(file.c_str(), nullptr) & ATTR_READONLY);
  // Writable again for the owner.
  {
    DiskFile writer;
    ASSERT_TRUE(writer.open(file.c_str(), nullptr, true));
  }

  EXPECT_TRUE(deleteFileByName(file.c_str(), nullptr));
  EXPECT_FALSE(fs::exists(file));
  // A second delete of the same name and setAttributes on the missing file both return false.
  EXPECT_FALSE(deleteFileByName(file.c_str(), nullptr));
  EXPECT_FALSE(setAttributes(file.c_str(), nullptr, 0));
}

TEST_F(FileSystemTest, FullPathOf) {
  const fs::path saved = fs::current_path();
  // The working folder is switched to root so relative names resolve inside it, and it is restored
  // at the end.
  fs::current_path(root);
  char out[kMaxPath];
#ifdef _WIN32
  fullPathOf("a\\.\\b\\..\\c.txt", out);
#else
  // "." is dropped, the doubled separator counts once and "b/.." cancels, leaving a/c.txt under
  // the working folder.
  fullPathOf("a/./b//../c.txt", out);
#endif
  // Expected paths use fs::current_path(), the form the system reports for the folder just
  // entered.
  std::string expected = fs::current_path().string() + kHostSeparator + "a" + kHostSeparator + "c.txt";
  EXPECT_EQ(std::string(out), expected);

  // An absolute name stays (normalised); a trailing separator is kept.
  std::string absolute = root + kHostSeparator + "x" + kHostSeparator;
  fullPathOf(absolute.c_str(), out);
  EXPECT_EQ(std::string(out), fs::current_path().string() + kHostSeparator + "x" + kHostSeparator);

  // In place, and the failure case: the name itself.
  char inPlace[kMaxPath] = "name.txt";
  // The same buffer may be both input and output.
  fullPathOf(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), fs::current_path().string() + kHostSeparator + "name.txt");
  // out holds other text first, so the check shows that the result is written over it rather than
  // leaving out untouched.
  strcpy(out, "junk");
  fullPathOf("", out);
  EXPECT_EQ(std::string(out), "");
  fs::current_path(saved);
}

// Collects every match of mask until findNext returns false, then sorts, so callers compare
// without relying on search order; entries, when given, also receives each full FoundEntry.
std::vector<std::string> findAll(const std::string& mask, std::vector<FoundEntry>* entries = nullptr) {
  FileFinder finder;
  finder.setMask(mask.c_str());
  std::vector<std::string> names;
  FoundEntry entry;
  while (finder.findNext(entry)) {
    names.push_back(entry.name);
    if (entries) entries->push_back(entry);
  }
  EXPECT_FALSE(finder.findNext(entry)) << "the end stays the end";
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileSystemTest, FinderListsMatchesWithFullPaths) {
  writeWholeFile(sub({"a.txt"}), "12345");
  writeWholeFile(sub({"b.txt"}), "");
  writeWholeFile(sub({"c.dat"}), "");
  writeWholeFile(sub({"noext"}), "");
  fs::create_directory(sub({"sub"}));

  std::vector<FoundEntry> entries;
  // Names come back as full paths built from the mask's folder.
  EXPECT_EQ(findAll(sub({"*"}), &entries),
            (std::vector<std::string>{sub({"a.txt"}), sub({"b.txt"}), sub({"c.dat"}), sub({"noext"}),
                                      sub({"sub"})}))
      << "never . or ..";
  for (const FoundEntry& e : entries) {
    std::string n = e.name;
    if (n == sub({"sub"})) {
      EXPECT_TRUE(e.isDirectory);
      EXPECT_TRUE(e.attributes & ATTR_DIRECTORY);
    } else {
      EXPECT_FALSE(e.isDirectory) << n;
    }
    if (n == sub({"a.txt"})) {
      EXPECT_EQ(e.size, 5u);
    }
    EXPECT_EQ(e.wideName[0], 0) << "plain ASCII needs no wide twin";
    EXPECT_NE(e.mtime.year, 0u);
    // Each entry's DOS time is the conversion of its mtime.
    EXPECT_EQ(e.dosTime, stampToDos(e.mtime));
  }

  EXPECT_EQ(findAll(sub({"*.txt"})), (std::vector<std::string>{sub({"a.txt"}), sub({"b.txt"})}));
  EXPECT_EQ(findAll(sub({"?.dat"})), (std::vector<std::string>{sub({"c.dat"})}));
  EXPECT_EQ(findAll(sub({"*.*"})).size(), 5u) << "*.* also matches names without a dot";
  EXPECT_TRUE(findAll(sub({"*.none"})).empty());
  // A mask in a missing folder gives no matches rather than an error.
  EXPECT_TRUE(findAll(sub({"nothere", "*"})).empty());
  EXPECT_TRUE(findAll("").empty());
}

TEST_F(FileSystemTest, FinderKeepsWideNamesThatNeedThem) {
  const std::u16string leaf = u"\u00e4\u00f6\u00fc.txt";
  writeWholeFile(fs::path(root) / pathOfWide(leaf), "x");
  std::u16string wideMask;
  for (char ch : root) wideMask += static_cast<char16_t>(static_cast<unsigned char>(ch));
  wideMask += static_cast<char16_t>(kHostSeparator);
  wideMask += u"*";

  FileFinder finder;
  // The wide mask, with its terminating zero, goes straight into the finder's buffer, which
  // assumes WChar has the size of char16_t; the narrow mask is still set as well.
  memcpy(finder.wideMask, wideMask.c_str(), (wideMask.size() + 1) * sizeof(WChar));
  finder.setMask((root + kHostSeparator + "*").c_str());
  FoundEntry entry;
  ASSERT_TRUE(finder.findNext(entry));
  // The found wide name is the mask's folder part, without the "*", followed by the leaf.
  std::u16string expected = wideMask.substr(0, wideMask.size() - 1) + leaf;
  EXPECT_EQ(std::u16string(entry.wideName), expected);
  EXPECT_FALSE(finder.findNext(entry));
}

TEST_F(FileSystemTest, FindOne) {
  writeWholeFile(sub({"one.txt"}), "abc");
  FoundEntry entry;
  // findOne fills the entry with the full name and the size, 3 for "abc".
  ASSERT_TRUE(findOne(sub({"one.txt"}).c_str(), nullptr, entry));
  EXPECT_EQ(std::string(entry.name), sub({"one.txt"}));
  EXPECT_EQ(entry.size, 3u);
  EXPECT_FALSE(findOne(sub({"two.txt"}).c_str(), nullptr, entry));
  // Wildcards are refused before any search, even when they would match.
  EXPECT_FALSE(findOne(sub({"one.*"}).c_str(), nullptr, entry));
  EXPECT_FALSE(findOne(sub({"on?.txt"}).c_str(), nullptr, entry));
  EXPECT_FALSE(findOne("x", u"on*.txt", entry)) << "the wide name decides when present";
}

TEST_F(FileSystemTest, SetFileTimesKeepsReadOnlyFilesReadOnly) {
  const std::string file = sub({"ro.txt"});
  writeWholeFile(file, "r");
  ASSERT_TRUE(setAttributes(file.c_str(), nullptr, ATTR_READONLY));
  const TimeStamp modified = stamp(2011, 6, 15, 12, 30, 45, 1234500);
  const TimeStamp accessed = stamp(2012, 1, 2, 3, 4, 6, 0);
  // Times are set on a read-only file, and the read-only bit must still be there afterwards.
  setFileTimes(file.c_str(), &modified, nullptr, &accessed);
  EXPECT_TRUE(getAttributes(file.c_str(), nullptr) & ATTR_READONLY);

  FoundEntry entry;
  ASSERT_TRUE(findOne(file.c_str(), nullptr, entry));
  EXPECT_TRUE(stampsEqual(entry.mtime, modified));
  EXPECT_TRUE(stampsEqual(entry.atime, accessed));

  // Unset stamps leave a time alone; folders take times too.
  TimeStamp unset;
  setFileTimes(file.c_str(), &unset, nullptr, nullptr);
  ASSERT_TRUE(findOne(file.c_str(), nullptr, entry));
  EXPECT_TRUE(stampsEqual(entry.mtime, modified));
  const std::string dir = sub({"timed"});
  fs::create_directory(dir);
  // A folder takes a modification time just as a file does.
  setFileTimes(dir.c_str(), &modified, nullptr, nullptr);
  ASSERT_TRUE(findOne(dir.c_str(), nullptr, entry));
  EXPECT_TRUE(stampsEqual(entry.mtime, modified));
  EXPECT_TRUE(clearAttributes(file.c_str(), nullptr));
}

TEST_F(FileSystemTest, OpenFileTakesTimesAndAttributes) {
  const std::string file = sub({"t.txt"});
  const TimeStamp modified = stamp(2020, 2, 29, 23, 59, 58, 9999900);
  DiskFile out;
  ASSERT_TRUE(out.create(file.c_str()));
  out.write("t", 1);
  // Times can be set through the open handle before close.
  EXPECT_TRUE(out.setTimes(&modified, nullptr, nullptr));
  EXPECT_TRUE(out.close());
  // setAttributes still works after close, going by the name the object kept.
  EXPECT_TRUE(out.setAttributes(ATTR_READONLY));

  FoundEntry entry;
  ASSERT_TRUE(findOne(file.c_str(), nullptr, entry));
  EXPECT_TRUE(stampsEqual(entry.mtime, modified));
  EXPECT_TRUE(entry.attributes & ATTR_READONLY);

  // The raw times of a search put back on the file as they were.
  EXPECT_TRUE(out.setAttributes(0));
  DiskFile again;
  ASSERT_TRUE(again.open(file.c_str(), nullptr, true, true));
  const TimeStamp other = stamp(2001, 1, 1, 0, 0, 0, 0);
  EXPECT_TRUE(again.setTimes(&other, nullptr, nullptr));
  // Raw times from the earlier search replace the 2001 stamp and must come back unchanged, so
  // setRawTimes applies them without conversion.
  EXPECT_TRUE(again.setRawTimes(&entry.rawMtime, nullptr, nullptr));
  EXPECT_TRUE(again.close());
  FoundEntry after;
  ASSERT_TRUE(findOne(file.c_str(), nullptr, after));
  EXPECT_EQ(after.rawMtime, entry.rawMtime);
}

}  // namespace
