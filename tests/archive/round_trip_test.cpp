// Every container feature written by the archive writer and read back by
// the reader.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_comment.h"
#include "archive/archive_reader.h"
#include "archive_fixture.h"
#include "entry_reader.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "writer/archive_writer.h"
#include "writer/lz_encoder.h"

namespace {

// The fixture adds a helper that finishes a writer and opens the result in memory, so each test
// builds an archive and reads it back through the reader's normal opening path.
class RoundTripTest : public ArchiveTest {
protected:
  // Writes the archive (one volume) and opens it.
  bool openWritten(ArchiveReader& r, ArchiveWriter& w, const std::string& name = "rt.kel") {
    // No test here sets a volume size, so exactly one volume is expected; at(0) throws rather than
    // reading past an empty result.
    const std::vector<std::vector<u8>> volumes = w.finish();
    EXPECT_EQ(volumes.size(), 1u);
    // The name reaches the reader as the archive's file name, e.g. "setup.exe" for the
    // self-extracting case.
    return openBytes(r, volumes.at(0), false, name);
  }
};

// Copies the characters byte for byte with no terminator, so bytesOf("inside") holds 6 bytes.
std::vector<u8> bytesOf(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

std::vector<u8> sampleData(size_t n, u32 seed) {
  std::vector<u8> v(n);
  // A deterministic pattern that changes from byte to byte, so expected data can be rebuilt from
  // the same seed; e.g. seed 3 gives 3 at i = 0 and (56 + 3) ^ 1 = 58 at i = 8.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 7 + seed) ^ (i >> 3));
  return v;
}

// Packs data with the writer's LZ encoder, as a caller of the writer would.
EntrySpec packedEntry(const std::string& name, const std::vector<u8>& data) {
  LzEncoder encoder;
  EntrySpec e;
  e.name = name;
  // Marked prepacked, so packedData is stored as given rather than packed by the writer.
  e.prepacked = true;
  e.method = 0x33;
  e.unpVersion = 29;
  e.packedData = encoder.compressFile(data.data(), data.size(), false);
  e.unpackedSize = data.size();
  // The CRC is of the original data, not the packed bytes, so the reader's crcOk compares against
  // its unpacked output.
  e.unpackedCrc = crc32Of(data);
  return e;
}

// One solid archive holding a directory, a file with several timestamps, narrow, wide and UTF-8
// names, a large-size header, a host-3 entry and a prepacked entry, all checked after reading
// back.
TEST_F(RoundTripTest, FilesDirectoriesNamesAndTimes) {
  ArchiveSettings settings;
  settings.solid = true;
  ArchiveWriter w(settings);
  const u32 when = makeDosTime(2004, 5, 6, 7, 8, 10);

  EntrySpec timed;
  timed.name = "docs/readme.txt";
  timed.data = bytesOf("read me first");
  timed.attributes = 0x21;
  timed.fileTime = when;
  // Slot 0 is read back as the modification time, slot 1 as creation and slot 3 as archive time;
  // slot 2 is never set, so the access time is expected unset.
  timed.times[0] = {true, 0, false, 0x123456, 3};
  timed.times[1] = {true, makeDosTime(2003, 1, 2, 3, 4, 6), true, 0xAB0000, 1};
  timed.times[3] = {true, makeDosTime(2002, 12, 31, 23, 59, 58), false, 0xCDEF00, 2};
  // The directory is added first, so it is the first block the manual header reads below expect.
  w.addDirectory("docs", when);
  w.addEntry(timed);

  EntrySpec compact;  // CP866 bytes of "АБВ" under the wide name
  compact.name = "\x80\x81\x82-\x41.txt";
  compact.wideName = u"\u0410\u0411\u0412-A.txt";
  w.addEntry(compact);
  // Copies the previous entry and replaces both names, so only the names differ; the narrow form
  // has '?' where the wide name has U+263A.
  EntrySpec mixed = compact;
  mixed.name = "x?y";
  mixed.wideName = u"x\u263Ay";
  w.addEntry(mixed);
  EntrySpec utf8;
  // No narrow name is given; U+1F600 takes a surrogate pair in the u16string, and the entry comes
  // back flagged FILE_UNICODE_NAME.
  utf8.wideForm = WIDE_NAME_UTF8;
  utf8.wideName = u"smile_\U0001F600.txt";
  w.addEntry(utf8);

  EntrySpec large;
  large.name = "large.bin";
  large.data = sampleData(1000, 3);
  // Asks for the large-size header form even though 1000 bytes would fit the small one; the extra
  // flags are ORed into the header and read back one by one.
  large.forceLarge = true;
  large.extraFlags = FILE_SOLID | FILE_VERSION;
  w.addEntry(large);
  EntrySpec unixFile;
  unixFile.name = "unix/run.sh";
  unixFile.hostOs = 3;
  unixFile.attributes = 0x81ED;
  unixFile.data = bytesOf("#!/bin/sh\n");
  w.addEntry(unixFile);
  const std::vector<u8> text = sampleData(20000, 9);
  w.addEntry(packedEntry("packed.dat", text));

  ArchiveReader r;
  ASSERT_TRUE(openWritten(r, w));
  EXPECT_TRUE(r.solid);
  std::vector<ReadEntry> entries;
  // Times are checked on the header itself, so read the first two by hand.
  ASSERT_NE(r.readBlockHeader(), 0u);
  EXPECT_TRUE(r.fileHeader.isDirectory());
  EXPECT_STREQ(r.fileHeader.fileName, "docs");
  // Skips the rest of the current block, so the next readBlockHeader lands on the following
  // header.
  r.seekToNextBlock();
  ASSERT_NE(r.readBlockHeader(), 0u);
  const FileHeader& h = r.fileHeader;
  EXPECT_STREQ(h.fileName, "docs\\readme.txt");
  EXPECT_EQ(h.mtime.year, 2004u);
  EXPECT_EQ(h.mtime.second, 10u);
  EXPECT_EQ(h.mtime.subSecond, 0x123456u);
  EXPECT_EQ(h.ctime.year, 2003u);
  EXPECT_EQ(h.ctime.second, 7u);  // 6 plus the extra second
  EXPECT_EQ(h.ctime.subSecond, 0xAB0000u);
  EXPECT_FALSE(h.atime.isSet());
  EXPECT_EQ(h.arcTime.year, 2002u);
  EXPECT_EQ(h.arcTime.subSecond, 0xCDEF00u);
  EXPECT_EQ(h.attributes, 0x21u);
  // Leaves the reader past the hand-read file, so readAllEntries sees 6 of the 8 entries written
  // (directory and readme already consumed).
  r.seekToNextBlock();

  entries = readAllEntries(r);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].wideName, u"\u0410\u0411\u0412-A.txt");
  EXPECT_EQ(entries[0].name, "\x80\x81\x82-\x41.txt");
  EXPECT_EQ(entries[1].wideName, u"x\u263Ay");
  EXPECT_EQ(entries[2].wideName, u"smile_\U0001F600.txt");
  EXPECT_TRUE(entries[2].flags & FILE_UNICODE_NAME);
  EXPECT_EQ(entries[3].name, "large.bin");
  EXPECT_TRUE(entries[3].flags & FILE_LARGE);
  EXPECT_TRUE(entries[3].flags & FILE_SOLID);
  EXPECT_TRUE(entries[3].flags & FILE_VERSION);
  EXPECT_EQ(entries[3].data, large.data);
  EXPECT_EQ(entries[4].name, "unix\\run.sh");
  EXPECT_EQ(entries[4].attributes, 0x81EDu);  // changed only when used
  EXPECT_EQ(entries[4].data, unixFile.data);
  EXPECT_EQ(entries[5].data, text);
  for (const ReadEntry& e : entries) EXPECT_TRUE(e.crcOk) << e.name;
  // The recording UI must have seen no message at all, and the exit status stays 0.
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
  EXPECT_EQ(exitStatus.code, 0);
}

TEST_F(RoundTripTest, EncryptedFileData) {
  ArchiveWriter w;
  const std::vector<u8> data = sampleData(1000, 5);
  // The same data and password under unpacking versions 29 and 36, named "secret29" and
  // "secret36".
  for (u8 version : {29, 36}) {
    EntrySpec e;
    e.name = "secret" + std::to_string(version);
    e.data = data;
    e.password = "pass word";
    e.unpVersion = version;
    w.addEntry(e);
  }
  ArchiveReader r;
  ASSERT_TRUE(openWritten(r, w));
  // The password is handed to readAllEntries; both entries are expected to carry the encryption
  // and salt flags.
  std::vector<ReadEntry> entries = readAllEntries(r, "pass word");
  ASSERT_EQ(entries.size(), 2u);
  for (const ReadEntry& e : entries) {
    EXPECT_TRUE(e.flags & FILE_ENCRYPTED);
    EXPECT_TRUE(e.flags & FILE_SALT);
    EXPECT_EQ(e.data, data) << e.name;
    EXPECT_TRUE(e.crcOk) << e.name;
  }
}

// A 70000-byte stub starting with 'M','Z' is written before the archive; the reader must find the
// archive after it, reporting sfxOffset 70000.
TEST_F(RoundTripTest, SelfExtractingForm) {
  std::vector<u8> stub(70000, 0x90);
  stub[0] = 'M';
  stub[1] = 'Z';
  ArchiveSettings settings;
  settings.stub = stub;
  ArchiveWriter w(settings);
  w.addFile("inside.txt", bytesOf("inside"));
  // Set after the file is added, yet the comment sub-block is read back as entries[0] and the file
  // as entries[1].
  w.setComment("Title=Setup\n");
  ArchiveReader r;
  ASSERT_TRUE(openWritten(r, w, "setup.exe"));
  EXPECT_EQ(r.sfxOffset, stub.size());
  EXPECT_TRUE(r.hasComment);
  GrowBuffer<u8> comment;
  ASSERT_TRUE(readComment(r, comment));
  EXPECT_EQ(std::string(comment.data(), comment.data() + comment.used()), "Title=Setup\n");
  std::vector<ReadEntry> entries = readAllEntries(r);
  ASSERT_EQ(entries.size(), 2u);  // the comment sub-block and the file
  EXPECT_EQ(entries[1].data, bytesOf("inside"));
}

// Each case writes one comment variant followed by file.txt, then checks readComment's result, the
// text, the exit status, and that the reader's position is unchanged.
TEST_F(RoundTripTest, Comments) {
  const std::string narrow = std::string(300, 'c');
  struct CommentCase {
    const char* what;
    std::function<void(ArchiveWriter&)> add;
    bool read;
    std::string text;
    int status;
  };
  char converted[64];
  // The expected text is whatever toNarrow produces for the same UTF-16 string, so the case does
  // not depend on the platform charset.
  toNarrow(u"Gr\u00fc\u00dfe", converted, sizeof converted);
  // 16 + 21 + 500 = 537 bytes, a comment long enough to be stored packed.
  const std::vector<u8> script = bytesOf("Setup=setup.exe\nTitle=Packed comment\n" + std::string(500, 'x'));
  std::vector<u8> damaged = bytesOf("damaged");
  const CommentCase cases[] = {
      {"stored narrow, 300 bytes", [&](ArchiveWriter& w) { w.setComment(narrow); }, true, narrow, 0},
      {"UTF-16", [&](ArchiveWriter& w) { w.setCommentUtf16(u"Gr\u00fc\u00dfe"); }, true, converted, 0},
      {"empty", [&](ArchiveWriter& w) { w.setComment(""); }, false, "", 0},
      {"packed",
       [&](ArchiveWriter& w) {
         // Built like a packed file, then turned into a CMT sub-block with attributes 0.
         EntrySpec e = packedEntry("CMT", script);
         e.blockType = SUB_BLOCK;
         e.attributes = 0;
         w.addEntry(e);
       },
       true, std::string(script.begin(), script.end()), 0},
      {"data CRC wrong",
       [&](ArchiveWriter& w) {
         EntrySpec e;
         e.blockType = SUB_BLOCK;
         e.name = "CMT";
         e.attributes = 0;
         e.prepacked = true;
         e.packedData = damaged;
         e.unpackedSize = damaged.size();
         // The damaged bytes are stored with a CRC that does not match them; reading yields no
         // text and exit status 3.
         e.unpackedCrc = 1234;
         w.addEntry(e);
       },
       false, "", 3},
      {"encrypted, plain headers",
       [&](ArchiveWriter& w) {
         EntrySpec e;
         e.blockType = SUB_BLOCK;
         e.name = "CMT";
         e.attributes = 0;
         e.data = bytesOf("hidden");
         e.password = "pw";
         w.addEntry(e);
       },
       false, "", 0},
      {"unknown method",
       [&](ArchiveWriter& w) {
         EntrySpec e = packedEntry("CMT", script);
         e.blockType = SUB_BLOCK;
         // Only the method differs from a readable packed comment; the comment is refused without
         // setting an error status.
         e.method = 0x36;
         w.addEntry(e);
       },
       false, "", 0},
      {"unpack version too new",
       [&](ArchiveWriter& w) {
         EntrySpec e = packedEntry("CMT", script);
         e.blockType = SUB_BLOCK;
         // Only the unpacking version differs from the readable packed case; the comment is
         // refused with no error status.
         e.unpVersion = 37;
         w.addEntry(e);
       },
       false, "", 0},
      {"after the first file",
       [&](ArchiveWriter& w) {
         // With a file block before it, the CMT sub-block is not taken as the archive comment.
         w.addFile("first", bytesOf("1"));
         w.addEntry([] {
           EntrySpec e;
           e.blockType = SUB_BLOCK;
           e.name = "CMT";
           e.data = bytesOf("late");
           return e;
         }());
       },
       false, "", 0},
  };
  for (const CommentCase& c : cases) {
    // Clears exitStatus between cases, so each status expectation covers only its own case.
    resetStatus();
    ArchiveWriter w;
    c.add(w);
    w.addFile("file.txt", bytesOf("data"));
    ArchiveReader r;
    ASSERT_TRUE(openWritten(r, w)) << c.what;
    // Recorded so that readComment can be shown to return the reader to where it was.
    const i64 position = r.tell();
    GrowBuffer<u8> text;
    EXPECT_EQ(readComment(r, text), c.read) << c.what;
    EXPECT_EQ(std::string(text.data(), text.data() + text.used()), c.text) << c.what;
    EXPECT_EQ(exitStatus.code, c.status) << c.what;
    EXPECT_EQ(r.tell(), position) << c.what;
  }
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
}

// A comment embedded in the main block belongs to an old format: the flag
// announces a comment, but nothing is decoded from it.
TEST_F(RoundTripTest, EmbeddedCommentIsNotDecoded) {
  ArchiveSettings settings;
  // The main header announces a comment through this flag even though only the old-style block
  // follows, so hasComment is true while readComment yields nothing.
  settings.extraMainFlags = MAIN_COMMENT;
  ArchiveWriter w(settings);
  w.addRawBlock(OLD_COMMENT_BLOCK, 0, {5, 0, 29, 0x30, 0, 0, 'h', 'e', 'l', 'l', 'o'});
  w.addFile("f", bytesOf("f"));
  ArchiveReader r;
  ASSERT_TRUE(openWritten(r, w));
  EXPECT_TRUE(r.hasComment);
  GrowBuffer<u8> text;
  EXPECT_FALSE(readComment(r, text));
  EXPECT_EQ(text.used(), 0u);
  EXPECT_EQ(r.tell(), 20);
}

// A stream and a security sub-block after a file, plus a stream sub-block written by hand with
// large size words, each found by name and unpacked.
TEST_F(RoundTripTest, StreamAndSecuritySubBlocks) {
  ArchiveWriter w;
  w.addFile("file.txt", bytesOf("main data"));
  const std::vector<u8> streamData = sampleData(3000, 1);
  const std::vector<u8> descriptor = sampleData(80, 2);
  w.addStream(u":info.txt", streamData);
  w.addSecurity(descriptor);
  // The same stream sub-block once more with the 64-bit size words, so that
  // the name ends 8 bytes later inside the header.
  EntrySpec largeStream;
  largeStream.blockType = SUB_BLOCK;
  largeStream.name = "STM";
  largeStream.attributes = 0;
  for (char16_t c : std::u16string(u":big")) {
    // The stream name goes into the header data as UTF-16 little-endian, low byte first; ":big" is
    // 4 characters, hence 8 bytes.
    largeStream.headerData.push_back(static_cast<u8>(c));
    largeStream.headerData.push_back(static_cast<u8>(c >> 8));
  }
  largeStream.data = bytesOf("x");
  largeStream.forceLarge = true;
  w.addEntry(largeStream);

  ArchiveReader r;
  ASSERT_TRUE(openWritten(r, w));
  // Skips the file's data so the named sub-block searches start after it.
  ASSERT_NE(r.findBlockOfType(FILE_BLOCK), 0u);
  r.seekToNextBlock();

  ASSERT_NE(r.findNamedSubBlock("STM"), 0u);
  WChar stream[64];
  // Returns the character count: ":info.txt" is 9 characters, within the 64-character capacity.
  EXPECT_EQ(streamNameOf(r.subHeader, stream, 64), 9);
  EXPECT_EQ(std::u16string(stream), u":info.txt");
  // Into an open file, as the extraction writes a stream.
  DiskFile out;
  const std::string outPath = dir.file("stream.out");
  ASSERT_TRUE(out.create(outPath.c_str()));
  // No buffer but an open file: the data is written straight to the file; the ACL case below uses
  // the opposite pairing.
  EXPECT_TRUE(unpackSubBlockData(r, nullptr, &out));
  EXPECT_TRUE(out.close());
  EXPECT_EQ(readBytes(outPath), streamData);
  // Each sub-block is skipped before searching for the next name.
  r.seekToNextBlock();

  ASSERT_NE(r.findNamedSubBlock("ACL"), 0u);
  GrowBuffer<u8> acl;
  ASSERT_TRUE(unpackSubBlockData(r, &acl, nullptr));
  EXPECT_EQ(std::vector<u8>(acl.data(), acl.data() + acl.used()), descriptor);
  r.seekToNextBlock();

  ASSERT_NE(r.findNamedSubBlock("STM"), 0u);
  EXPECT_EQ(r.subHeader.subBlockData.used(), 8u);
  EXPECT_EQ(streamNameOf(r.subHeader, stream, 64), 4);
  EXPECT_EQ(std::u16string(stream), u":big");
  EXPECT_TRUE(ui.lines.empty()) << ui.transcript();
}

TEST_F(RoundTripTest, StreamNamesAreCheckedBeforeUse) {
  struct NameCase {
    std::u16string name;
    bool safe;
  };
  const NameCase cases[] = {
      {u":stream", true},      {u":s:$DATA", true},   {u"", false},
      {u":", false},           {u"stream", false},    {u":..\\..\\evil.exe", false},
      {u":a/b", false},        {u"\\x", false},       {u"C:\\x", false},
  };
  // Accepted names start with ':' and have more after it, a second ':' included; empty, a bare
  // ':', no leading ':', '/' or '\\' inside, and drive forms are refused.
  for (const NameCase& c : cases) EXPECT_EQ(isSafeStreamName(c.name.c_str()), c.safe);
}

TEST_F(RoundTripTest, OversizedSubBlockDataIsRefused) {
  ArchiveWriter w;
  w.addFile("f", bytesOf("f"));
  EntrySpec e;
  e.blockType = SUB_BLOCK;
  e.name = "ACL";
  e.attributes = 0;
  e.prepacked = true;
  e.packedData = bytesOf("tiny");
  // A declared unpacked size far beyond the 4 packed bytes: the reader refuses it, leaves the
  // buffer empty, reports a corrupt header and sets status 3.
  e.unpackedSize = 0xFFFFFF00u;
  e.unpackedCrc = 0;
  w.addEntry(e);
  ArchiveReader r;
  ASSERT_TRUE(openWritten(r, w));
  ASSERT_NE(r.findNamedSubBlock("ACL"), 0u);
  GrowBuffer<u8> buffer;
  EXPECT_FALSE(unpackSubBlockData(r, &buffer, nullptr));
  EXPECT_EQ(buffer.used(), 0u);
  EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"The file \"ACL\" header is corrupt"});
  EXPECT_EQ(exitStatus.code, 3);
}

}  // namespace
