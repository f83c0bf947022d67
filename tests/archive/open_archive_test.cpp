// Finding the archive in a file, checking its main header and looking for a
// comment.
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_fixture.h"

namespace {

class OpenArchiveTest : public ArchiveTest {};

// Bytes that never form the marker: every byte is below 'K' or the search
// would have to start there.
std::vector<u8> stubOf(size_t size) {
  std::vector<u8> stub(size);
  u32 x = 12345;
  for (auto& b : stub) {
    // A linear congruential step with a fixed seed, so every call with the same size builds the
    // same stub.
    x = x * 1103515245 + 12345;
    b = static_cast<u8>(x >> 16);
    if (b == 'K') b = 'k';
  }
  return stub;
}

std::vector<u8> smallArchive() {
  const std::vector<u8> data = {'o', 'k'};
  return concat({marker(), makeMainHeader(), makeFileHeader("ok.txt", data), data, makeEndHeader()});
}

TEST_F(OpenArchiveTest, MarkerSearchWindow) {
  struct OffsetCase {
    size_t offset;
    bool found;
  };
  // The search starts after the first seven bytes and reads 0x7FFF0 bytes.
  const size_t lastInWindow = 7 + kMarkerSearchWindow - 1;
  // An archive at offset 0 is found, and so is one at 7 or further up to lastInWindow. Offsets 1
  // to 6 lie inside the seven bytes the search skips, and lastInWindow + 1 is past the window.
  const OffsetCase cases[] = {{0, true}, {1, false}, {6, false}, {7, true}, {1000, true},
                              {lastInWindow, true}, {lastInWindow + 1, false}};
  const std::vector<u8> archive = smallArchive();
  // One stub long enough for the largest offset; each case takes a prefix of it.
  const std::vector<u8> longStub = stubOf(lastInWindow + 1);
  for (const OffsetCase& c : cases) {
    std::vector<u8> bytes(longStub.begin(), longStub.begin() + c.offset);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    ArchiveReader r;
    EXPECT_EQ(openBytes(r, bytes), c.found) << c.offset;
    if (!c.found) continue;
    EXPECT_EQ(r.sfxOffset, c.offset);
    // The reader stands after the 7-byte marker and the 13-byte main header, so at offset + 20.
    EXPECT_EQ(r.tell(), static_cast<i64>(c.offset + 20));
    EXPECT_NE(r.readBlockHeader(), 0u);
    EXPECT_STREQ(r.fileHeader.fileName, "ok.txt");
  }
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
}

TEST_F(OpenArchiveTest, AlmostMarkersArePassedOver) {
  // Each near miss differs from the marker in one later byte; the search
  // goes on at the next byte and finds the real one.
  std::vector<u8> bytes = stubOf(10);
  // Each near miss flips bit 0x40 in one of bytes 1 to 6. All near misses but the last are cut to
  // six bytes before the next one follows.
  for (int differing = 1; differing < 7; ++differing) {
    std::vector<u8> nearMiss = marker();
    nearMiss[differing] ^= 0x40;
    bytes.insert(bytes.end(), nearMiss.begin(), nearMiss.end() - (differing == 6 ? 0 : 1));
  }
  // A lone 'K' just before the real marker must be passed over as well.
  bytes.push_back('K');
  // Records where the real archive begins, before its bytes are appended.
  const size_t offset = bytes.size();
  const std::vector<u8> archive = smallArchive();
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  ArchiveReader r;
  ASSERT_TRUE(openBytes(r, bytes));
  EXPECT_EQ(r.sfxOffset, offset);
}

TEST_F(OpenArchiveTest, FilesThatHoldNoArchive) {
  const std::vector<u8> archive = smallArchive();
  struct NoArchiveCase {
    const char* what;
    std::vector<u8> bytes;
  };
  // Covers input too short for a marker, a marker with no main header, a marker inside the skipped
  // first seven bytes, and no marker at all.
  const NoArchiveCase cases[] = {
      {"empty file", {}},
      {"six bytes", {'K', 'e', 'l', '!', 0x1A, 0x07}},
      {"only the marker", marker()},
      {"marker at offset 3", concat({{1, 2, 3}, archive})},
      {"no marker at all", stubOf(5000)},
  };
  for (const NoArchiveCase& c : cases) {
    ui.clearRecord();
    const std::string path = put("none.kel", c.bytes);
    ArchiveReader r;
    EXPECT_FALSE(r.openNamedArchive(path.c_str(), nullptr)) << c.what;
    EXPECT_FALSE(r.isOpen()) << c.what;
    ASSERT_FALSE(ui.errorLines().empty()) << c.what;
    EXPECT_EQ(ui.errorLines().back(), "The archive is either in unknown format or damaged") << c.what;
  }
  ui.clearRecord();
  ArchiveReader r;
  const std::string missing = dir.file("missing.kel");
  // A missing file gives only the open error, not the format message.
  EXPECT_FALSE(r.openNamedArchive(missing.c_str(), nullptr));
  EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"Cannot open " + missing});
}

TEST_F(OpenArchiveTest, MainHeaderChecks) {
  std::vector<u8> badMain = makeMainHeader();
  // Changing byte 0, which the CRC check covers, makes the main header fail its check.
  badMain[0] ^= 1;
  const std::vector<u8> bad = concat({marker(), badMain, makeEndHeader()});
  {
    ArchiveReader r;
    // With the third argument false the corrupt main header fails the open; with true the same
    // bytes open, still with the one report.
    EXPECT_FALSE(openBytes(r, bad, false));
    EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"The archive header is corrupt"});
  }
  ui.clearRecord();
  {
    ArchiveReader r;
    EXPECT_TRUE(openBytes(r, bad, true));
    EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"The archive header is corrupt"});
  }
  // The encryption version byte: up to 36 is understood.
  for (u8 version : {29, 36, 37}) {
    ui.clearRecord();
    resetStatus();
    // MAIN_ENCRYPT_VERSION adds a version byte after the six reserved bytes. Up to 36 opens; 37 is
    // refused with status 1 but writes no line.
    const std::vector<u8> main = makeHeader(MAIN_BLOCK, MAIN_ENCRYPT_VERSION, Bytes().u16_(0).u32_(0).u8_(version));
    ArchiveReader r;
    EXPECT_EQ(openBytes(r, concat({marker(), main, makeEndHeader()})), version <= 36) << int(version);
    EXPECT_EQ(r.mainHeader.encryptVersion, version);
    EXPECT_EQ(exitStatus.code, version <= 36 ? 0 : 1);
    EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
  }
  // Flags the reader keeps.
  ArchiveReader r;
  ASSERT_TRUE(openBytes(r, concat({marker(), makeMainHeader(MAIN_SOLID | MAIN_COMMENT), makeEndHeader()})));
  EXPECT_TRUE(r.solid);
  EXPECT_TRUE(r.hasComment);
  EXPECT_FALSE(r.encryptedHeaders);
}

TEST_F(OpenArchiveTest, CommentScan) {
  const std::vector<u8> data = {'c'};
  auto sub = [&](const std::string& name) {
    Bytes f;
    // A sub-block holding one stored data byte with its matching CRC, named by the argument.
    f.u32_(1).u32_(1).u8_(2).u32_(~crc32Update(0xFFFFFFFF, data.data(), 1)).u32_(0).u8_(29).u8_(0x30);
    f.u16_(static_cast<u32>(name.size())).u32_(0).text(name);
    return concat({makeHeader(SUB_BLOCK, 0, f), data});
  };
  const std::vector<u8> file = concat({makeFileHeader("f", data), data});
  {
    ArchiveReader r;
    // An unrelated sub-block before CMT does not stop the scan.
    ASSERT_TRUE(openBytes(r, concat({marker(), makeMainHeader(), sub("ACL"), sub("CMT"), file, makeEndHeader()})));
    EXPECT_TRUE(r.hasComment);
    // The scan leaves the position and the block positions as they were.
    EXPECT_EQ(r.tell(), 20);
    // After the scan, blockStart and nextBlockStart are again the main header's, 7 and 20.
    EXPECT_EQ(r.blockStart, 7);
    EXPECT_EQ(r.nextBlockStart, 20);
  }
  {
    // A comment after the first file block is not looked for.
    ArchiveReader r;
    ASSERT_TRUE(openBytes(r, concat({marker(), makeMainHeader(), file, sub("CMT"), makeEndHeader()})));
    EXPECT_FALSE(r.hasComment);
    EXPECT_EQ(r.tell(), 20);
  }
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
}

}  // namespace
