// The folder packer behind `kel create` and the demo: every file of the
// sample folder comes back identical through the reader and the decoders,
// whichever way it was packed.
#include <gtest/gtest.h>

#include <map>

#include "archive_fixture.h"
#include "entry_reader.h"
#include "writer/folder_packer.h"

namespace {

// The sample folder lies under the source tree given by the build-time macro.
const char* kSampleFolder = TESSEL_SOURCE_DIR "/samples/demo";

struct PackCase {
  const char* label;
  bool solid;
  const char* password;
  bool encryptHeaders;
};

class FolderPacker : public ArchiveTest {};

TEST_F(FolderPacker, SampleFolderRoundTrips) {
  const PackCase cases[] = {
      {"plain", false, "", false},
      {"solid", true, "", false},
      {"encrypted", false, "demo password", false},
      {"solid, encrypted headers", true, "demo password", true},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The case index (&c - cases, 0 to 3) names the archive, so each case writes its own file,
    // demo-0.kel to demo-3.kel.
    std::string archive = dir.file(std::string("demo-") + std::to_string(&c - cases) + ".kel");
    PackOptions options;
    options.solid = c.solid;
    options.password = c.password;
    options.encryptHeaders = c.encryptHeaders;
    std::vector<PackedEntry> packed;
    std::string error;
    ASSERT_TRUE(packFolder(kSampleFolder, archive, options, &packed, &error)) << error;

    std::map<std::string, std::string> methods;
    for (const PackedEntry& e : packed) methods[e.name] = e.method;
    // Entry names use backslash separators, and each one records the method the packer chose for
    // it; a folder entry is reported as "folder".
    EXPECT_EQ(methods["docs\\about.txt"], "ppm");
    EXPECT_EQ(methods["bin\\hello"], "lz+x86");
    EXPECT_EQ(methods["media\\chord.wav"], "lz+audio");
    EXPECT_EQ(methods["media\\picture.bmp"], "lz+delta");
    EXPECT_EQ(methods["media"], "folder");

    if (c.encryptHeaders) {
      // The header password is asked through the front end.
      ui.passwords.push_back(c.password);
    }
    ArchiveReader reader;
    ASSERT_TRUE(reader.open(archive.c_str()));
    ASSERT_TRUE(reader.openArchive(false));
    // The unencrypted cases pass an empty, non-null password. readEntryData only applies it to
    // entries flagged FILE_ENCRYPTED.
    std::vector<ReadEntry> entries = readAllEntries(reader, c.password);
    int files = 0;
    for (const ReadEntry& e : entries) {
      // Sub-blocks and directories are skipped. Each remaining file is compared with its source
      // after turning backslashes into '/'.
      if (e.type != FILE_BLOCK || (e.flags & FILE_DIRECTORY) == FILE_DIRECTORY) continue;
      std::string path = std::string(kSampleFolder) + "/" + e.name;
      for (char& ch : path)
        if (ch == '\\') ch = '/';
      EXPECT_TRUE(e.crcOk) << e.name;
      EXPECT_EQ(e.data, readBytes(path)) << e.name;
      files++;
    }
    // Exactly the four files whose methods are checked above must come back.
    EXPECT_EQ(files, 4);
  }
}

}  // namespace
