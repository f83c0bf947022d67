// Multi-volume sets: both numberings, the fall-back to the old numbering,
// a missing or cancelled volume, a volume that is no archive, and the
// packed-data CRC of split parts.
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_fixture.h"
#include "entry_reader.h"
#include "extract/data_pipe.h"
#include "platform/paths.h"
#include "writer/archive_writer.h"

namespace {

std::vector<u8> sampleData(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 13 + (i >> 8));
  return v;
}

class VolumesTest : public ArchiveTest {
protected:
  // A set whose one big file is split over three volumes, and a small file
  // in the last one.
  std::vector<std::string> writeSet(const std::string& firstName, bool newNumbering, const std::string& password = "") {
    ArchiveSettings s;
    s.newNumbering = newNumbering;
    s.volumeSize = 2000;
    ArchiveWriter w(s);
    EntrySpec big;
    big.name = "big.bin";
    big.data = payload;
    big.password = password;
    w.addEntry(big);
    w.addFile("small.txt", std::vector<u8>{'s'});
    return w.writeVolumes(dir.file(firstName));
  }
  const std::vector<u8> payload = sampleData(4500);
};

TEST_F(VolumesTest, SplitFileIsReadAsOneStreamInBothNumberings) {
  struct SetCase {
    const char* first;
    bool newNumbering;
    std::vector<std::string> names;
  };
  const SetCase cases[] = {
      {"set.part1.kel", true, {"set.part1.kel", "set.part2.kel", "set.part3.kel"}},
      {"old.kel", false, {"old.kel", "old.k00", "old.k01"}},
  };
  for (const SetCase& c : cases) {
    ui.clearRecord();
    const std::vector<std::string> written = writeSet(c.first, c.newNumbering);
    ASSERT_EQ(written.size(), c.names.size()) << c.first;
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(nameOf(written[i].c_str()), c.names[i]);

    ArchiveReader r;
    ASSERT_TRUE(r.open(written[0].c_str()));
    ASSERT_TRUE(r.openArchive(false));
    std::vector<ReadEntry> entries = readAllEntries(r);
    ASSERT_EQ(entries.size(), 2u) << c.first;
    EXPECT_EQ(entries[0].name, "big.bin");
    EXPECT_EQ(entries[0].data, payload);
    EXPECT_TRUE(entries[0].crcOk);
    EXPECT_EQ(entries[1].name, "small.txt");
    EXPECT_STREQ(nameOf(r.name), c.names[2].c_str());
    EXPECT_EQ(ui.infoLines(), (std::vector<std::string>{"Extracting from " + c.names[1], "Extracting from " + c.names[2]}));
    EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
  }
}

TEST_F(VolumesTest, EncryptedDataSplitsAtCipherBlocks) {
  const std::vector<std::string> written = writeSet("enc.part1.kel", true, "split pw");
  ASSERT_GE(written.size(), 3u);
  ArchiveReader r;
  ASSERT_TRUE(r.open(written[0].c_str()));
  ASSERT_TRUE(r.openArchive(false));
  std::vector<ReadEntry> entries = readAllEntries(r, "split pw");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].data, payload);
  EXPECT_TRUE(entries[0].crcOk);
}

TEST_F(VolumesTest, EncryptedHeadersAcrossVolumes) {
  ArchiveSettings s;
  s.volumeSize = 1500;
  s.headerPassword = "vol pw";
  s.encryptVersion = 36;
  ArchiveWriter w(s);
  w.addFile("big.bin", payload);
  const std::vector<std::string> written = w.writeVolumes(dir.file("hidden.part1.kel"));
  ASSERT_GE(written.size(), 3u);
  ui.passwords.push_back("vol pw");
  ArchiveReader r;
  ASSERT_TRUE(r.open(written[0].c_str()));
  ASSERT_TRUE(r.openArchive(false));
  std::vector<ReadEntry> entries = readAllEntries(r);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, payload);
  EXPECT_TRUE(entries[0].crcOk);
  // Every volume's headers open with the password asked once.
  EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 1);
  EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
}

TEST_F(VolumesTest, NewNumberingFallsBackToOldNamesWithoutAsking) {
  // The set says new numbering, but its files carry old-style names.
  const std::vector<std::string> written = writeSet("mixed.part1.kel", true);
  ASSERT_EQ(written.size(), 3u);
  const std::string second = dir.file("mixed.part1.k00");
  ASSERT_EQ(rename(written[1].c_str(), second.c_str()), 0);
  ArchiveReader r;
  ASSERT_TRUE(r.open(written[0].c_str()));
  ASSERT_TRUE(r.openArchive(false));
  ASSERT_NE(r.readBlockHeader(), 0u);
  ASSERT_TRUE(r.fileHeader.flags & FILE_SPLIT_AFTER);
  EXPECT_TRUE(r.switchToNextVolume(nullptr, 'X'));
  EXPECT_EQ(std::string(r.name), second);
  EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_NEXT_VOLUME), 0);
  EXPECT_TRUE(r.fileHeader.flags & FILE_SPLIT_BEFORE);
  // Positioned on the continuation's data.
  EXPECT_EQ(r.tell(), r.nextBlockStart - static_cast<i64>(r.fileHeader.packedSize64));
}

TEST_F(VolumesTest, MissingVolume) {
  const std::vector<std::string> written = writeSet("gone.part1.kel", true);
  ASSERT_EQ(written.size(), 3u);
  // The second and third volumes were renamed; the names after the one the
  // user picks are derived from it.
  const std::string moved = dir.file("renamed.part2.kel");
  ASSERT_EQ(rename(written[1].c_str(), moved.c_str()), 0);
  ASSERT_EQ(rename(written[2].c_str(), dir.file("renamed.part3.kel").c_str()), 0);

  // Cancelled: back on the first volume, where the reader was.
  {
    ArchiveReader r;
    ASSERT_TRUE(r.open(written[0].c_str()));
    ASSERT_TRUE(r.openArchive(false));
    ASSERT_NE(r.readBlockHeader(), 0u);
    const i64 position = r.tell();
    DataPipe pipe;
    pipe.packedCrc = ~r.fileHeader.fileCrc;  // as if every part byte had been read
    EXPECT_FALSE(r.switchToNextVolume(&pipe, 'X'));
    EXPECT_TRUE(r.isOpen());
    EXPECT_EQ(std::string(r.name), written[0]);
    EXPECT_EQ(r.tell(), position);
    ASSERT_EQ(ui.promptCount(RecordingUi::PROMPT_NEXT_VOLUME), 1);
    EXPECT_EQ(ui.prompts[0].text, written[1]);
    EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"The required volume is absent"});
  }
  // The user points at the moved file.
  ui.clearRecord();
  ui.nextVolumes.push_back(moved);
  {
    ArchiveReader r;
    ASSERT_TRUE(r.open(written[0].c_str()));
    ASSERT_TRUE(r.openArchive(false));
    std::vector<ReadEntry> entries = readAllEntries(r);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].data, payload);
    EXPECT_TRUE(entries[0].crcOk);
    EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
  }
}

TEST_F(VolumesTest, PackedCrcOfAPartIsChecked) {
  const std::vector<std::string> written = writeSet("crc.part1.kel", true);
  ASSERT_EQ(written.size(), 3u);
  ArchiveReader r;
  ASSERT_TRUE(r.open(written[0].c_str()));
  ASSERT_TRUE(r.openArchive(false));
  ASSERT_NE(r.readBlockHeader(), 0u);
  DataPipe pipe;
  pipe.packedCrc = 0x12345678;  // not what the part's bytes give
  EXPECT_TRUE(r.switchToNextVolume(&pipe, 'X'));
  EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"Packed data CRC failed in big.bin"});
  EXPECT_EQ(exitStatus.code, 0);
  // The pipe is set up for the continuation.
  EXPECT_TRUE(pipe.continued);
  EXPECT_EQ(pipe.packedRemaining, static_cast<i64>(r.fileHeader.packedSize64));
  EXPECT_EQ(pipe.packedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(pipe.packedRead, 0u);
  EXPECT_EQ(pipe.progressTotal, static_cast<u64>(r.length()));
}

TEST_F(VolumesTest, SwitchAtAnEndBlock) {
  // Volumes that end between entries: the end block asks for the next one.
  ArchiveSettings s;
  s.volumeSize = 120;
  ArchiveWriter w(s);
  w.addFile("a.txt", std::vector<u8>(40, 'a'));
  w.addFile("b.txt", std::vector<u8>(40, 'b'));
  const std::vector<std::string> written = w.writeVolumes(dir.file("ends.part1.kel"));
  ASSERT_EQ(written.size(), 2u);
  ArchiveReader r;
  ASSERT_TRUE(r.open(written[0].c_str()));
  ASSERT_TRUE(r.openArchive(false));
  ASSERT_NE(r.findBlockOfType(END_BLOCK), 0u);
  EXPECT_TRUE(r.endHeader.flags & END_NEXT_VOLUME);
  DataPipe pipe;
  pipe.continued = true;
  EXPECT_TRUE(r.switchToNextVolume(&pipe, 'X'));
  EXPECT_FALSE(pipe.continued);
  EXPECT_EQ(r.currentType, FILE_BLOCK);
  EXPECT_STREQ(r.fileHeader.fileName, "b.txt");
}

TEST_F(VolumesTest, NoContinuationInTheNextVolume) {
  const std::vector<std::string> written = writeSet("lost.part1.kel", true);
  ASSERT_EQ(written.size(), 3u);
  // The second volume is replaced by an archive that holds no file at all.
  ArchiveWriter empty;
  ASSERT_TRUE(writeBytes(written[1], empty.finish().at(0)));
  ArchiveReader r;
  ASSERT_TRUE(r.open(written[0].c_str()));
  ASSERT_TRUE(r.openArchive(false));
  ASSERT_NE(r.readBlockHeader(), 0u);
  DataPipe pipe;
  pipe.packedCrc = ~r.fileHeader.fileCrc;
  EXPECT_TRUE(r.switchToNextVolume(&pipe, 'X'));
  // Nothing more is read for the entry, instead of a stale header's data.
  EXPECT_FALSE(pipe.continued);
  EXPECT_EQ(pipe.packedRemaining, 0);
}

TEST_F(VolumesTest, NextVolumeThatIsNoArchiveEndsTheProcess) {
  const std::vector<std::string> written = writeSet("bad.part1.kel", true);
  ASSERT_EQ(written.size(), 3u);
  ASSERT_TRUE(writeBytes(written[1], std::vector<u8>(100, 'z')));
  EXPECT_EXIT(
      {
        ArchiveReader r;
        r.open(written[0].c_str());
        r.openArchive(false);
        r.readBlockHeader();
        r.switchToNextVolume(nullptr, 'X');
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace
