// Block headers read from archives built byte by byte in the tests, so that
// a misreading shared by the archive writer and the reader would show here.
#include <string.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive_fixture.h"
#include "platform/time_stamp.h"

namespace {

class BlockHeaderTest : public ArchiveTest {
protected:
  // Opens marker + main header + the given blocks.
  bool openBlocks(ArchiveReader& r, std::initializer_list<std::vector<u8>> blocks) {
    std::vector<u8> bytes = concat({marker(), makeMainHeader()});
    for (const auto& b : blocks) bytes.insert(bytes.end(), b.begin(), b.end());
    return openBytes(r, bytes);
  }
};

// The fixed part of a file header, as the format's table lists it.
Bytes fileFields(u32 packSize, u32 unpSize, u8 hostOs, u32 crc, u32 time, u8 version, u8 method, u32 nameSize,
                 u32 attributes) {
  Bytes b;
  b.u32_(packSize).u32_(unpSize).u8_(hostOs).u32_(crc).u32_(time).u8_(version).u8_(method).u16_(nameSize).u32_(
      attributes);
  return b;
}

TEST_F(BlockHeaderTest, MinimalArchiveReadsFieldByField) {
  const std::vector<u8> data = {'H', 'e', 'l', 'l', 'o'};
  const u32 dataCrc = ~crc32Update(0xFFFFFFFF, data.data(), 5);
  const u32 dosTime = (2001 - 1980) << 25 | 2 << 21 | 3 << 16 | 4 << 11 | 5 << 5 | 6 / 2;
  Bytes fields = fileFields(5, 5, 2, dataCrc, dosTime, 29, 0x30, 9, 0x21);
  fields.text("hello.txt");
  const std::vector<u8> file = makeHeader(FILE_BLOCK, 0, fields);
  ASSERT_EQ(file.size(), 41u);

  ArchiveReader r;
  ASSERT_TRUE(openBlocks(r, {file, data, makeEndHeader()}));
  EXPECT_EQ(r.sfxOffset, 0u);
  EXPECT_FALSE(r.solid);
  EXPECT_FALSE(r.hasComment);
  EXPECT_EQ(r.tell(), 20);

  EXPECT_EQ(r.readBlockHeader(), 41u);
  EXPECT_EQ(r.currentType, FILE_BLOCK);
  EXPECT_EQ(r.blockStart, 20);
  EXPECT_EQ(r.nextBlockStart, 20 + 41 + 5);
  const FileHeader& h = r.fileHeader;
  EXPECT_STREQ(h.fileName, "hello.txt");
  EXPECT_EQ(h.wideFileName[0], 0);
  EXPECT_EQ(h.packedSize64, 5u);
  EXPECT_EQ(h.unpackedSize64, 5u);
  EXPECT_EQ(h.fileCrc, dataCrc);
  EXPECT_EQ(h.method, 0x30);
  EXPECT_EQ(h.unpVersion, 29);
  EXPECT_EQ(h.attributes, 0x21u);
  EXPECT_EQ(h.mtime.year, 2001u);
  EXPECT_EQ(h.mtime.second, 6u);
  EXPECT_FALSE(h.ctime.isSet());
  EXPECT_EQ(r.lastHeaderCrc, h.crc);

  // The packed data follows the header directly.
  char content[6] = {};
  r.seek(r.nextBlockStart - static_cast<i64>(h.packedSize64), SEEK_FROM_BEGIN);
  EXPECT_EQ(r.read(content, 5), 5);
  EXPECT_STREQ(content, "Hello");

  r.seekToNextBlock();
  EXPECT_EQ(r.readBlockHeader(), 7u);
  EXPECT_EQ(r.currentType, END_BLOCK);
  r.seekToNextBlock();
  EXPECT_EQ(r.readBlockHeader(), 0u);
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
  EXPECT_EQ(exitStatus.code, 0);
  EXPECT_FALSE(r.brokenHeader);
}

TEST_F(BlockHeaderTest, SizesAttributesAndNameRules) {
  // Without FILE_LARGE an all-ones unpacked size stands for "unknown".
  {
    Bytes f = fileFields(0, 0xFFFFFFFF, 2, 0, 0, 29, 0x30, 1, 0x20);
    ArchiveReader r;
    ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, 0, f.text("x"))}));
    ASSERT_NE(r.readBlockHeader(), 0u);
    EXPECT_EQ(r.fileHeader.unpackedSize64, 0x7FFFFFFF00000000ull);
    EXPECT_EQ(r.fileHeader.unpSize, 0u);
  }
  // FILE_LARGE: the high words come before the name.
  {
    Bytes f = fileFields(3, 4, 2, 0, 0, 29, 0x30, 1, 0x20);
    f.u32_(1).u32_(2).text("y");
    ArchiveReader r;
    ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, FILE_LARGE, f)}));
    ASSERT_NE(r.readBlockHeader(), 0u);
    EXPECT_EQ(r.fileHeader.packedSize64, 0x100000003ull);
    EXPECT_EQ(r.fileHeader.unpackedSize64, 0x200000004ull);
    EXPECT_STREQ(r.fileHeader.fileName, "y");
  }
  struct AttributeCase {
    u8 version, hostOs;
    u32 attributes;
    bool directory;
    u32 attributesAfterRead, attributesAfterHostRule;
  };
  const AttributeCase cases[] = {
      {15, 0, 0x10, true, 0x10, 0x10},   // old archive: attribute alone marks a directory
      {29, 0, 0x10, false, 0x10, 0x10},  // newer archive: the flag decides
      {29, 2, 0x27, false, 0x27, 0x27},  // DOS-like hosts keep their attributes
      {29, 3, 0x1FF, false, 0x1FF, 0x20},  // other hosts: plain file on use
      {29, 6, 0x1FF, false, 0x20, 0x20},   // from host 6 on already when read
  };
  for (const AttributeCase& c : cases) {
    Bytes f = fileFields(0, 0, c.hostOs, 0, 0, c.version, 0x30, 3, c.attributes);
    ArchiveReader r;
    ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, 0, f.text("a/b"))}));
    ASSERT_NE(r.readBlockHeader(), 0u);
    EXPECT_EQ(r.fileHeader.isDirectory(), c.directory) << int(c.version) << "/" << int(c.hostOs);
    EXPECT_EQ(r.fileHeader.attributes, c.attributesAfterRead) << int(c.hostOs);
    r.fileHeader.applyHostAttributes();
    EXPECT_EQ(r.fileHeader.attributes, c.attributesAfterHostRule) << int(c.hostOs);
    EXPECT_STREQ(r.fileHeader.fileName, "a\\b");
  }
  // A name field of 2000 bytes: the name is its first 1023 bytes, and the
  // fields after it are still found.
  {
    const std::string longName(2000, 'n');
    Bytes f = fileFields(0, 0, 2, 0, 0, 29, 0x30, 2000, 0x20);
    f.text(longName).u8_(1).u8_(2).u8_(3).u8_(4).u8_(5).u8_(6).u8_(7).u8_(8);
    ArchiveReader r;
    ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, FILE_SALT, f)}));
    ASSERT_NE(r.readBlockHeader(), 0u);
    EXPECT_EQ(strlen(r.fileHeader.fileName), 1023u);
    EXPECT_EQ(r.fileHeader.salt[7], 8);
  }
  EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
}

TEST_F(BlockHeaderTest, UnicodeNamesInBothForms) {
  struct NameCase {
    const char* what;
    std::vector<u8> field;
    std::u16string wide;
    bool flagKept;
  };
  const NameCase cases[] = {
      {"UTF-8 (no zero byte)", {'d', 0xC3, 0xA9, 'j', 0xC3, 0xA0}, u"d\u00e9j\u00e0", true},
      {"compact after the zero byte", {'a', 'b', 'c', 0, 0x00, 0xC0, 0x01}, u"abc", true},
      {"compact with a corrected run", {'A', 'B', 0, 0x04, 0xC0, 0x80, 0xCF}, u"\u0410\u0411", true},
      {"compact that yields nothing", {'a', 'b', 'c', 0, 0x04}, u"", false},
  };
  for (const NameCase& c : cases) {
    Bytes f = fileFields(0, 0, 2, 0, 0, 29, 0x30, static_cast<u32>(c.field.size()), 0x20);
    f.raw(c.field);
    ArchiveReader r;
    ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, FILE_UNICODE_NAME, f)}));
    ASSERT_NE(r.readBlockHeader(), 0u) << c.what;
    EXPECT_EQ(std::u16string(r.fileHeader.wideFileName), c.wide) << c.what;
    EXPECT_EQ((r.fileHeader.flags & FILE_UNICODE_NAME) != 0, c.flagKept) << c.what;
  }
  // The UTF-8 name also becomes the narrow (OEM) name: one byte per letter.
  Bytes f = fileFields(0, 0, 2, 0, 0, 29, 0x30, 6, 0x20);
  f.raw(cases[0].field);
  ArchiveReader r;
  ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, FILE_UNICODE_NAME, f)}));
  ASSERT_NE(r.readBlockHeader(), 0u);
  EXPECT_EQ(strlen(r.fileHeader.fileName), 4u);
  EXPECT_EQ(r.fileHeader.fileName[0], 'd');
  EXPECT_EQ(r.fileHeader.fileName[2], 'j');
}

TEST_F(BlockHeaderTest, ExtendedTimesAndCommentInside) {
  const u32 modified = (2010 - 1980) << 25 | 1 << 21 | 2 << 16 | 3 << 11 | 4 << 5 | 10 / 2;
  const u32 created = (2009 - 1980) << 25 | 12 << 21 | 31 << 16 | 23 << 11 | 59 << 5 | 58 / 2;
  Bytes f = fileFields(0, 0, 2, 0, modified, 29, 0x30, 1, 0x20);
  f.text("t");
  // mtime: present, 3 fraction bytes; ctime: present, +1 s, 1 byte;
  // atime: absent; arcTime: present, 2 bytes.
  f.u16_(0xB000 | 0x0D00 | 0x0000 | 0x000A);
  f.u8_(0x56).u8_(0x34).u8_(0x12);  // mtime fraction 0x123456
  f.u32_(created).u8_(0x98);        // ctime fraction 0x980000
  f.u32_(modified).u8_(0x22).u8_(0x11);  // arcTime fraction 0x112200
  const size_t fieldsEnd = 7 + f.v.size();
  // A file comment after the fields is not covered by the CRC.
  f.text("comment bytes");
  ArchiveReader r;
  ASSERT_TRUE(openBlocks(r, {makeHeader(FILE_BLOCK, FILE_EXT_TIME | FILE_COMMENT_INSIDE, f, -1, -1, fieldsEnd)}));
  ASSERT_NE(r.readBlockHeader(), 0u);
  const FileHeader& h = r.fileHeader;
  EXPECT_EQ(h.mtime.year, 2010u);
  EXPECT_EQ(h.mtime.second, 10u);
  EXPECT_EQ(h.mtime.subSecond, 0x123456u);
  EXPECT_EQ(h.ctime.year, 2009u);
  EXPECT_EQ(h.ctime.second, 59u);
  EXPECT_EQ(h.ctime.subSecond, 0x980000u);
  EXPECT_FALSE(h.atime.isSet());
  EXPECT_EQ(h.arcTime.minute, 4u);
  EXPECT_EQ(h.arcTime.subSecond, 0x112200u);
  EXPECT_FALSE(r.brokenHeader);
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
}

TEST_F(BlockHeaderTest, LongBlocksOfUnknownTypeAreSkippedWithTheirData) {
  Bytes body;
  body.u32_(4);
  ArchiveReader r;
  ASSERT_TRUE(openBlocks(r, {makeHeader(0x77, BLOCK_LONG, body), {1, 2, 3, 4}, makeEndHeader(END_NEXT_VOLUME)}));
  EXPECT_EQ(r.findBlockOfType(END_BLOCK), 7u);
  EXPECT_EQ(r.blockStart, 20 + 11 + 4);
  EXPECT_EQ(r.endHeader.flags, END_NEXT_VOLUME);
}

// Every failure of a single header: what it reports, the status it leaves,
// and whether the header is still handed out.
TEST_F(BlockHeaderTest, DamagedHeaders) {
  const std::string corruptUnknown = "The file \"???\" header is corrupt";
  struct DamageCase {
    const char* what;
    std::vector<u8> block;
    bool returned;
    std::vector<std::string> errors;
    int status;
    bool broken;
  };
  Bytes good = fileFields(0, 0, 2, 0, 0, 29, 0x30, 5, 0x20);
  good.text("f.txt");
  std::vector<u8> badCrc = makeHeader(FILE_BLOCK, 0, good);
  badCrc[0] ^= 0xFF;
  Bytes huge = fileFields(0, 0, 2, 0, 0, 29, 0x30, 1, 0x20);
  huge.u32_(0xFFFFFFFF).u32_(0).text("h");
  Bytes overlong = fileFields(0, 0, 2, 0, 0, 29, 0x30, 50, 0x20);
  overlong.text("short");
  const DamageCase cases[] = {
      {"size below 7", makeHeader(FILE_BLOCK, 0, Bytes(), 5), false, {corruptUnknown}, 3, true},
      {"file CRC mismatch", badCrc, true, {"The file \"f.txt\" header is corrupt"}, 1, true},
      // A packed size this large would put the next block before this one.
      {"next block not after this one", makeHeader(FILE_BLOCK, FILE_LARGE, huge), false, {corruptUnknown}, 3, true},
      {"name field beyond the header", makeHeader(FILE_BLOCK, 0, overlong), false, {corruptUnknown}, 3, true},
  };
  for (const DamageCase& c : cases) {
    ArchiveReader r;
    ASSERT_TRUE(openBlocks(r, {c.block})) << c.what;
    // The comment scan of openArchive has read (and reported) the block
    // once already; what follows is the reading proper.
    ui.clearRecord();
    resetStatus();
    EXPECT_EQ(r.readBlockHeader() != 0, c.returned) << c.what;
    EXPECT_EQ(ui.errorLines(), c.errors) << c.what;
    EXPECT_EQ(exitStatus.code, c.status) << c.what;
    EXPECT_EQ(r.brokenHeader, c.broken) << c.what;
  }
}

TEST_F(BlockHeaderTest, DamagedCommentIsNoLongerFound) {
  Bytes f = fileFields(3, 3, 2, 0, 0, 29, 0x30, 3, 0);
  f.text("CMT");
  std::vector<u8> sub = makeHeader(SUB_BLOCK, 0, f);
  sub[0] ^= 0x55;
  ArchiveReader r;
  ASSERT_TRUE(openBlocks(r, {sub, {'a', 'b', 'c'}}));
  // The scan of openArchive already read it once, under its new name.
  EXPECT_FALSE(r.hasComment);
  EXPECT_EQ(r.findNamedSubBlock("CMT"), 0u);
  EXPECT_STREQ(r.subHeader.fileName, "CMT- ???");
  EXPECT_EQ(exitStatus.code, 1);
}

TEST_F(BlockHeaderTest, TruncatedArchives) {
  const std::vector<u8> data = {'d', 'a', 't', 'a'};
  const std::vector<u8> file = makeFileHeader("name.txt", data);
  const std::vector<u8> whole = concat({marker(), makeMainHeader(), file, data});
  struct TruncCase {
    const char* what;
    size_t keep;
    bool firstHeaderRead;
    std::vector<std::string> errors;
    int status;
  };
  const std::string unexpected = "Unexpected end of archive";
  const TruncCase cases[] = {
      {"clean end after the main header", 20, false, {}, 0},
      {"three bytes of a header", 23, false, {unexpected}, 1},
      {"header cut in the name", 20 + file.size() - 2, false, {unexpected}, 1},
      // The header is whole but its data is not: the end shows on the next read.
      {"data cut short", whole.size() - 1, true, {unexpected}, 1},
      {"complete, without an end block", whole.size(), true, {}, 0},
  };
  for (const TruncCase& c : cases) {
    ArchiveReader r;
    ASSERT_TRUE(openBytes(r, std::vector<u8>(whole.begin(), whole.begin() + c.keep))) << c.what;
    ui.clearRecord();
    resetStatus();
    u32 size = r.readBlockHeader();
    EXPECT_EQ(size != 0, c.firstHeaderRead) << c.what;
    if (size) {
      r.seekToNextBlock();
      EXPECT_EQ(r.readBlockHeader(), 0u) << c.what;
    }
    EXPECT_EQ(ui.errorLines(), c.errors) << c.what;
    EXPECT_EQ(exitStatus.code, c.status) << c.what;
  }
}

// A packed size that reaches far past the end of the file (further than a
// file position may go) ends the archive with a report, not the process.
TEST_F(BlockHeaderTest, PackedSizeFarBeyondTheFile) {
  Bytes f = fileFields(0, 0, 2, 0, 0, 29, 0x30, 1, 0x20);
  f.u32_(0x3FFFFFF0).u32_(0).text("z");  // a packed size of about 2^62 bytes
  ArchiveReader r;
  ASSERT_TRUE(openBytes(r, concat({marker(), makeMainHeader(), makeHeader(FILE_BLOCK, FILE_LARGE, f)})));
  ui.clearRecord();
  ASSERT_NE(r.readBlockHeader(), 0u);
  EXPECT_GT(r.nextBlockStart, static_cast<i64>(1) << 61);
  r.seekToNextBlock();
  EXPECT_EQ(r.readBlockHeader(), 0u);
  EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"Unexpected end of archive"});
  EXPECT_EQ(exitStatus.code, 1);
}

TEST_F(BlockHeaderTest, SearchesStopAtTheEndBlock) {
  const std::vector<u8> data = {'x'};
  ArchiveReader r;
  ASSERT_TRUE(openBlocks(r, {makeFileHeader("a", data), data, makeEndHeader(), makeFileHeader("b", data), data}));
  EXPECT_EQ(r.findNamedSubBlock("CMT"), 0u);
  EXPECT_EQ(r.currentType, END_BLOCK);
  r.seek(20, SEEK_FROM_BEGIN);
  EXPECT_EQ(r.findBlockOfType(SUB_BLOCK), 0u);
  EXPECT_EQ(r.currentType, END_BLOCK);
  r.seek(20, SEEK_FROM_BEGIN);
  EXPECT_NE(r.findBlockOfType(FILE_BLOCK), 0u);
  EXPECT_STREQ(r.fileHeader.fileName, "a");
}

}  // namespace
