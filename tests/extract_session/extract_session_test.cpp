// Extraction of writer-made archives: round trips of the container
// features, the failure paths with their messages and exit codes, and
// hostile names that must not lead outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "extract/extract_session.h"
#include "extract/output_files.h"
#include "extract_fixture.h"
#include "platform/exit_status.h"
#include "platform/extract_host.h"
#include "platform/file_system.h"
#include "platform/strings.h"
#include "platform/time_stamp.h"
#include "writer/lz_encoder.h"

namespace fs = std::filesystem;

namespace {

// Produces deterministic bytes: the same size and seed always give the same vector, which lets a
// test build two identical files from one seed. Of every 97 bytes, positions 0 to 59 cycle through
// a 20-character phrase and positions 60 to 96 take noise, so 37 of every 97 bytes are noise.
std::vector<u8> patterned(size_t size, u32 seed) {
  std::vector<u8> v(size);
  u32 x = seed;
  for (size_t i = 0; i < size; i++) {
    // The generator state advances for every byte, including text bytes, so the noise at a
    // position depends only on the seed and the index.
    x = x * 1103515245 + 12345;
    // Runs of repeated text with some noise, so that LZ finds matches.
    v[i] = (i % 97 < 60) ? u8("the quick brown fox "[i % 20]) : u8(x >> 24);
  }
  return v;
}

// Builds an uncompressed entry with a fixed DOS time, so that tests can compare the extracted
// file's time against the same makeDosTime value.
EntrySpec storedEntry(const std::string& name, const std::vector<u8>& data) {
  EntrySpec e;
  e.name = name;
  e.data = data;
  e.fileTime = makeDosTime(2021, 6, 15, 10, 30, 20);
  return e;
}

// Builds an entry whose data is compressed in advance by the given encoder, with the size and CRC
// of the unpacked data recorded for the extractor to check. The solid flag goes both to
// compressFile and, as FILE_SOLID, to the header; callers pass one encoder for every entry of an
// archive.
EntrySpec packedEntry(LzEncoder& encoder, const std::string& name, const std::vector<u8>& data, bool solid) {
  EntrySpec e;
  e.name = name;
  e.prepacked = true;
  e.method = 0x33;
  e.unpVersion = 29;
  e.packedData = encoder.compressFile(data.data(), data.size(), solid);
  e.unpackedSize = data.size();
  e.unpackedCrc = crc32Of(data);
  if (solid) e.extraFlags |= FILE_SOLID;
  return e;
}

using ExtractSessionTest = ExtractTest;

}  // namespace

// Five entries count as done: the docs directory and four files. The deep and deep/er folders are
// created only as parents and are not counted.
TEST_F(ExtractSessionTest, StoredFilesFoldersAndTimesRoundTrip) {
  ArchiveWriter writer;
  std::vector<u8> a = bytesOf("alpha contents\n");
  std::vector<u8> big = patterned(200000, 7);
  writer.addDirectory("docs", makeDosTime(2020, 1, 2, 3, 4, 6));
  writer.addEntry(storedEntry("docs\\a.txt", a));
  writer.addEntry(storedEntry("deep\\er\\big.bin", big));
  writer.addEntry(storedEntry("empty.txt", {}));
  EntrySpec ro = storedEntry("readonly.txt", bytesOf("ro"));
  // The read-only bit must come back on the extracted file; it is checked through ATTR_READONLY
  // below.
  ro.attributes = 0x21;
  writer.addEntry(ro);
  std::string archive = writeArchive(writer);

  EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
  // treeOf lists folders with a trailing slash, in sorted order; the backslashes in stored names
  // become folder levels on disk.
  EXPECT_EQ(treeOf(out()), (std::vector<std::string>{"deep/", "deep/er/", "deep/er/big.bin", "docs/", "docs/a.txt",
                                                     "empty.txt", "readonly.txt"}));
  EXPECT_EQ(readFileBytes(out("docs/a.txt")), a);
  EXPECT_EQ(readFileBytes(out("deep/er/big.bin")), big);
  EXPECT_TRUE(readFileBytes(out("empty.txt")).empty());
  EXPECT_EQ(filesDone, 5u);
  // The directory was added first, so its line comes before any file's.
  EXPECT_EQ(ui.infoLines().front(), "Extracting docs");

  FoundEntry found;
  ASSERT_TRUE(findOne(out("docs/a.txt").c_str(), nullptr, found));
  EXPECT_EQ(found.dosTime, makeDosTime(2021, 6, 15, 10, 30, 20));
  ASSERT_TRUE(findOne(out("readonly.txt").c_str(), nullptr, found));
  EXPECT_NE(found.attributes & ATTR_READONLY, 0u);
}

TEST_F(ExtractSessionTest, UnicodeNamesInBothFormsRoundTrip) {
  ArchiveWriter writer;
  // The narrow name holds a placeholder; the wide name decides the name on disk.
  EntrySpec compact = storedEntry("caf? compact.txt", bytesOf("c"));
  compact.wideName = u"caf\u00e9 compact.txt";
  compact.wideForm = WIDE_NAME_COMPACT;
  writer.addEntry(compact);
  // The narrow name is empty, so only the UTF-8 wide name can name this entry; its backslash makes
  // a folder.
  EntrySpec utf8 = storedEntry("", bytesOf("u"));
  utf8.wideName = u"\u65e5\u672c\\\u8a9e.txt";
  utf8.wideForm = WIDE_NAME_UTF8;
  writer.addEntry(utf8);
  std::string archive = writeArchive(writer);

  EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
  EXPECT_EQ(readFileBytes(out(u8"caf\u00e9 compact.txt")), bytesOf("c"));
  EXPECT_EQ(readFileBytes(out(u8"\u65e5\u672c/\u8a9e.txt")), bytesOf("u"));
}

TEST_F(ExtractSessionTest, CompressedAndSolidEntriesRoundTrip) {
  // Each pass uses its own writer and encoder, and clears out() and the status so the second pass
  // cannot pass on files left by the first. The first entry is never solid because it starts the
  // stream; only the second continues it in the solid pass.
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "non-solid");
    ScratchDir local;
    ArchiveSettings settings;
    settings.solid = solid;
    ArchiveWriter writer(settings);
    LzEncoder encoder;
    std::vector<u8> one = patterned(70000, 1), two = patterned(50000, 2);
    writer.addEntry(packedEntry(encoder, "one.bin", one, false));
    writer.addEntry(packedEntry(encoder, "two.bin", two, solid));
    std::string archive = writeArchive(writer, solid ? "solid.kel" : "plain.kel");
    fs::remove_all(out());
    resetStatus();
    EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
    EXPECT_EQ(readFileBytes(out("one.bin")), one);
    EXPECT_EQ(readFileBytes(out("two.bin")), two);
  }
}

TEST_F(ExtractSessionTest, SolidArchiveDecodesSkippedEntriesWithoutWriting) {
  // The first file exists already and is kept: the second must still decode,
  // because it continues the first one's stream.
  ArchiveSettings settings;
  settings.solid = true;
  ArchiveWriter writer(settings);
  LzEncoder encoder;
  // Both come from seed 3, so two has the same content as one.
  std::vector<u8> one = patterned(40000, 3), two = patterned(40000, 3);
  writer.addEntry(packedEntry(encoder, "one.bin", one, false));
  writer.addEntry(packedEntry(encoder, "two.bin", two, true));
  std::string archive = writeArchive(writer);
  fs::create_directories(out());
  writeFileBytes(out("one.bin"), bytesOf("keep me"));
  // Answers "no" to the replace question for one.bin, so its data is decoded but not written.
  ui.replaceAnswers.push_back(REPLACE_NO);

  EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
  EXPECT_EQ(readFileBytes(out("one.bin")), bytesOf("keep me"));
  EXPECT_EQ(readFileBytes(out("two.bin")), two);
  // An empty error list shows that two.bin passed its CRC even though one.bin was skipped.
  EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
}

TEST_F(ExtractSessionTest, EncryptedEntries) {
  // Writes a fresh archive under a new name for each case, with a stored file encrypted with
  // "pass".
  auto build = [&](const std::string& name) {
    ArchiveWriter writer;
    EntrySpec e = storedEntry("secret.txt", bytesOf("top secret text, longer than one block"));
    e.password = "pass";
    e.unpVersion = 36;
    writer.addEntry(e);
    return writeArchive(writer, name);
  };

  {
    SCOPED_TRACE("right password from the options");
    EXPECT_EQ(extract(build("a.kel"), "pass"), EXIT_OK) << ui.transcript();
    EXPECT_EQ(readFileBytes(out("secret.txt")), bytesOf("top secret text, longer than one block"));
  }
  {
    SCOPED_TRACE("wrong password: CRC message, no file left");
    fs::remove_all(out());
    resetStatus();
    ui.clearRecord();
    // A wrong password surfaces as a CRC failure with EXIT_CRC, and the decoded file is removed.
    EXPECT_EQ(extract(build("b.kel"), "nope"), EXIT_CRC);
    EXPECT_EQ(ui.errorLines(),
              std::vector<std::string>{"CRC failed in the encrypted file secret.txt (wrong password ?)"});
    EXPECT_FALSE(fileExists(out("secret.txt")));
  }
  {
    SCOPED_TRACE("password asked, then cancelled");
    fs::remove_all(out());
    resetStatus();
    resetInteractionStateForTests();
    ui.clearRecord();
    // No password is given and none is queued, so the prompt is cancelled: one error and
    // EXIT_WARNING, with no file made.
    EXPECT_EQ(extract(build("c.kel")), EXIT_WARNING);
    EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 1);
    EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"Wrong password for secret.txt"});
    EXPECT_FALSE(fileExists(out("secret.txt")));
  }
  {
    SCOPED_TRACE("password asked and given");
    fs::remove_all(out());
    resetStatus();
    resetInteractionStateForTests();
    ui.passwords.push_back(std::string("pass"));
    EXPECT_EQ(extract(build("d.kel")), EXIT_OK) << ui.transcript();
    EXPECT_EQ(readFileBytes(out("secret.txt")), bytesOf("top secret text, longer than one block"));
  }
}

TEST_F(ExtractSessionTest, EncryptedHeaders) {
  ArchiveSettings settings;
  // The header password matches the file password, so the answer to the single prompt opens both.
  settings.headerPassword = "hdr";
  settings.encryptVersion = 36;
  ArchiveWriter writer(settings);
  EntrySpec e = storedEntry("inner.txt", bytesOf("hidden names"));
  e.password = "hdr";
  e.unpVersion = 36;
  writer.addEntry(e);
  std::string archive = writeArchive(writer);
  ui.passwords.push_back(std::string("hdr"));
  EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
  EXPECT_EQ(readFileBytes(out("inner.txt")), bytesOf("hidden names"));
  // The header password serves the file data too: asked once only.
  EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 1);
}

TEST_F(ExtractSessionTest, MultiVolumeSplitEntries) {
  ArchiveSettings settings;
  // 70000 stored bytes in volumes of 30000 need at least three volumes.
  settings.volumeSize = 30000;
  ArchiveWriter writer(settings);
  std::vector<u8> big = patterned(70000, 9);
  writer.addEntry(storedEntry("big.bin", big));
  writer.addEntry(storedEntry("after.txt", bytesOf("after")));
  std::vector<std::string> names = writer.writeVolumes(dir.file("set.part1.kel"));
  ASSERT_GE(names.size(), 3u);

  EXPECT_EQ(extract(names[0]), EXIT_OK) << ui.transcript();
  EXPECT_EQ(readFileBytes(out("big.bin")), big);
  EXPECT_EQ(readFileBytes(out("after.txt")), bytesOf("after"));

  // Starting at a later volume: the continued part is not extracted.
  fs::remove_all(out());
  resetStatus();
  ui.clearRecord();
  // The exit code is not checked here. big.bin begins in an earlier volume, so the later volume
  // alone does not create it.
  extract(names.back());
  EXPECT_FALSE(fileExists(out("big.bin")));
}

TEST_F(ExtractSessionTest, DamagedSplitPartIsReportedAtTheSwitch) {
  ArchiveSettings settings;
  settings.volumeSize = 30000;
  ArchiveWriter writer(settings);
  std::vector<u8> big = patterned(70000, 10);
  writer.addEntry(storedEntry("big.bin", big));
  std::vector<std::string> names = writer.writeVolumes(dir.file("set.part1.kel"));
  ASSERT_GE(names.size(), 2u);
  std::vector<u8> first = readFileBytes(names[0]);
  // Finds the stored data in the first volume by its first 64 bytes. Offset 1000 lies inside the
  // part held in that volume.
  auto pos = std::search(first.begin(), first.end(), big.begin(), big.begin() + 64);
  ASSERT_NE(pos, first.end());
  pos[1000] ^= 0x01;
  writeFileBytes(names[0], first);

  EXPECT_EQ(extract(names[0]), EXIT_CRC);
  // The packed-data check of the first volume fails when it switches to the next one, and the
  // check of the whole file fails after that. The file is then removed.
  EXPECT_EQ(ui.errorLines(), (std::vector<std::string>{"Packed data CRC failed in big.bin", "CRC failed in big.bin"}));
  EXPECT_FALSE(fileExists(out("big.bin")));
}

TEST_F(ExtractSessionTest, BreakDuringDecodingEndsWithUserBreakAndRemovesTheFile) {
  ArchiveWriter writer;
  // 4 << 20 is 4 MiB, large enough that decoding is still running when the break is set.
  writer.addEntry(storedEntry("huge.bin", patterned(4 << 20, 11)));
  std::string archive = writeArchive(writer);
  fs::create_directories(out());
  // The body runs in a child process. exit(0) is reached only if extraction returns without a
  // break, and then the expected exit code does not match.
  EXPECT_EXIT(
      {
        // The pump leaves the queue alone for its first 100 ms.
        DataPipe::uiPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        int dispatched = 0;
        ui.onDispatch = [&] {
          // Sets the break flag on the third dispatch of the UI queue, in the middle of decoding.
          if (++dispatched == 3) userBreakState = 1;
        };
        extract(archive);
        exit(0);
      },
      ::testing::ExitedWithCode(EXIT_USER_BREAK), "");
  // Runs in the parent after the child has exited: the partly written file must be gone.
  EXPECT_FALSE(fileExists(out("huge.bin")));
}

TEST_F(ExtractSessionTest, MissingNextVolumeLeavesNoPartialFile) {
  ArchiveSettings settings;
  settings.volumeSize = 30000;
  ArchiveWriter writer(settings);
  writer.addEntry(storedEntry("small.txt", bytesOf("small")));
  writer.addEntry(storedEntry("big.bin", patterned(70000, 4)));
  std::vector<std::string> names = writer.writeVolumes(dir.file("set.part1.kel"));
  ASSERT_GE(names.size(), 2u);
  // small.txt fits whole in the first volume, while big.bin needs the removed second one.
  fs::remove(names[1]);
  // The prompt for the volume is cancelled (empty answer queue).

  EXPECT_EQ(extract(names[0]), EXIT_CRC);
  // Files completed before the missing volume are kept; only the split one is dropped.
  EXPECT_EQ(readFileBytes(out("small.txt")), bytesOf("small"));
  EXPECT_FALSE(fileExists(out("big.bin")));
  EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_NEXT_VOLUME), 1);
  std::vector<std::string> errors = ui.errorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "The required volume is absent");
}

TEST_F(ExtractSessionTest, SelfExtractingFormIsFound) {
  ArchiveSettings settings;
  // Puts 5000 bytes before the archive, as a self-extracting file does. The 'K' tests that the
  // search passes a false start.
  settings.stub = patterned(5000, 5);
  settings.stub[100] = 'K';  // a stray marker start in the stub
  ArchiveWriter writer(settings);
  writer.addEntry(storedEntry("payload.txt", bytesOf("payload")));
  std::string archive = writeArchive(writer, "setup.exe");
  EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
  EXPECT_EQ(readFileBytes(out("payload.txt")), bytesOf("payload"));
}

TEST_F(ExtractSessionTest, DamagedDataFailsItsCrc) {
  std::vector<u8> data = patterned(5000, 6);
  // Runs once with keepBroken off and once with it on. Either way the bad file gives EXIT_CRC, and
  // the file after it is still extracted.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keepBroken" : "deleted");
    ArchiveWriter writer;
    writer.addEntry(storedEntry("bad.bin", data));
    writer.addEntry(storedEntry("good.txt", bytesOf("good")));
    std::string archive = writeArchive(writer, keep ? "keep.kel" : "del.kel");
    std::vector<u8> bytes = readFileBytes(archive);
    // The stored data follows the first file header; flip a byte in its middle.
    auto pos = std::search(bytes.begin(), bytes.end(), data.begin(), data.begin() + 64);
    ASSERT_NE(pos, bytes.end());
    // Offset 2500 is the middle of the 5000 stored bytes.
    pos[2500] ^= 0x55;
    writeFileBytes(archive, bytes);

    fs::remove_all(out());
    resetStatus();
    ui.clearRecord();
    EXPECT_EQ(extract(archive, nullptr, keep), EXIT_CRC);
    EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"CRC failed in bad.bin"});
    EXPECT_EQ(readFileBytes(out("good.txt")), bytesOf("good"));
    EXPECT_EQ(fileExists(out("bad.bin")), keep);
    if (keep) {
      // A kept broken file has its full length, not a cut-off part.
      EXPECT_EQ(readFileBytes(out("bad.bin")).size(), data.size());
    }
  }
}

TEST_F(ExtractSessionTest, TruncatedArchiveLeavesNoPartialFile) {
  ArchiveWriter writer;
  writer.addEntry(storedEntry("first.txt", bytesOf("first")));
  writer.addEntry(storedEntry("cut.bin", patterned(20000, 8)));
  std::string archive = writeArchive(writer);
  std::vector<u8> bytes = readFileBytes(archive);
  // Removing 12000 trailing bytes cuts into cut.bin's 20000 stored bytes; first.txt, stored
  // earlier, stays whole.
  bytes.resize(bytes.size() - 12000);
  writeFileBytes(archive, bytes);

  EXPECT_EQ(extract(archive), EXIT_CRC);
  EXPECT_EQ(readFileBytes(out("first.txt")), bytesOf("first"));
  EXPECT_FALSE(fileExists(out("cut.bin")));
}

TEST_F(ExtractSessionTest, UnknownMethodIsReportedAndNotCreated) {
  ArchiveWriter writer;
  EntrySpec e;
  e.name = "old.bin";
  e.prepacked = true;
  e.method = 0x33;
  // With unpVersion 20 this entry is rejected as an unknown method. That gives a warning rather
  // than a CRC code, and the next entry is still extracted.
  e.unpVersion = 20;
  e.packedData = bytesOf("whatever");
  e.unpackedSize = 8;
  writer.addEntry(e);
  writer.addEntry(storedEntry("new.txt", bytesOf("new")));
  std::string archive = writeArchive(writer);
  EXPECT_EQ(extract(archive), EXIT_WARNING);
  EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"Unknown method in old.bin"});
  EXPECT_FALSE(fileExists(out("old.bin")));
  EXPECT_EQ(readFileBytes(out("new.txt")), bytesOf("new"));
}

TEST_F(ExtractSessionTest, NothingExtractedIsAWarningButFoldersCount) {
  {
    ArchiveWriter writer;
    // This name is not extracted, so nothing is created and the run ends with the "nothing
    // extracted" warning.
    writer.addEntry(storedEntry("__kel_tmp.dat", bytesOf("internal")));
    EXPECT_EQ(extract(writeArchive(writer, "none.kel")), EXIT_WARNING);
    EXPECT_TRUE(treeOf(out()).empty());
  }
  {
    resetStatus();
    ArchiveWriter writer;
    writer.addDirectory("only");
    // A folder alone counts as extracted, so filesDone is 1 and the code is OK.
    EXPECT_EQ(extract(writeArchive(writer, "dirs.kel")), EXIT_OK);
    EXPECT_EQ(filesDone, 1u);
  }
}

TEST_F(ExtractSessionTest, NotAnArchive) {
  std::string kel = dir.file("junk.kel"), other = dir.file("junk.dat");
  writeFileBytes(kel, patterned(3000, 1));
  writeFileBytes(other, patterned(3000, 1));
  // Random bytes give only a warning, whatever the extension. A missing archive gives EXIT_OPEN
  // with one error line.
  EXPECT_EQ(extract(kel), EXIT_WARNING);
  resetStatus();
  EXPECT_EQ(extract(other), EXIT_WARNING);  // only the "nothing extracted" warning
  resetStatus();
  ui.clearRecord();
  EXPECT_EQ(extract(dir.file("missing.kel")), EXIT_OPEN);
  EXPECT_EQ(ui.errorLines().size(), 1u);
}

TEST_F(ExtractSessionTest, ReplaceAnswers) {
  ArchiveWriter writer;
  writer.addEntry(storedEntry("sub\\f.txt", bytesOf("new")));
  std::string archive = writeArchive(writer);
  struct Case {
    const char* label;
    std::vector<int> answers;
    std::string rename;
    std::string expectOld;   // content of sub/f.txt afterwards
    // A bare rename keeps the folder of the original. A name with a folder (here an absolute path
    // under out) replaces the whole path.
    std::string renamedTo;   // where the new content went, relative to out
  } cases[] = {
      {"yes", {REPLACE_YES}, "", "new", ""},
      {"no", {REPLACE_NO}, "", "old", ""},
      {"bare rename stays in the folder", {REPLACE_RENAME}, "g.txt", "old", "sub/g.txt"},
      {"rename with a folder replaces the whole name", {REPLACE_RENAME}, out("h.txt"), "old", "h.txt"},
  };
  // Each case rebuilds sub/f.txt with "old" and clears the status and interaction state, so
  // answers from one case cannot carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out());
    fs::create_directories(out("sub"));
    writeFileBytes(out("sub/f.txt"), bytesOf("old"));
    resetStatus();
    resetInteractionStateForTests();
    ui.replaceAnswers.assign(c.answers.begin(), c.answers.end());
    if (!c.rename.empty()) ui.renames.push_back(c.rename);
    extract(archive);
    EXPECT_EQ(readFileBytes(out("sub/f.txt")), bytesOf(c.expectOld));
    if (!c.renamedTo.empty()) {
      EXPECT_EQ(readFileBytes(out(c.renamedTo)), bytesOf("new"));
    }
  }
}

TEST_F(ExtractSessionTest, DirectoryEntriesOverExistingPaths) {
  ArchiveWriter writer;
  writer.addDirectory("here");
  writer.addDirectory("blocked");
  writer.addEntry(storedEntry("blocked\\inside.txt", bytesOf("in")));
  std::string archive = writeArchive(writer);
  // An existing folder named like a directory entry raises no question; only the file that blocks
  // "blocked" does, so one prompt is expected.
  fs::create_directories(out("here"));
  writeFileBytes(out("blocked"), bytesOf("a file where a folder goes"));
  // The question names the folder; "yes" removes the file in its way.
  ui.replaceAnswers.push_back(REPLACE_YES);

  EXPECT_EQ(extract(archive), EXIT_OK) << ui.transcript();
  EXPECT_TRUE(ui.errorLines().empty()) << ui.transcript();
  EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_REPLACE), 1);
  EXPECT_EQ(readFileBytes(out("blocked/inside.txt")), bytesOf("in"));
}

TEST_F(ExtractSessionTest, ReplaceCancelEndsWithUserBreak) {
  ArchiveWriter writer;
  writer.addEntry(storedEntry("f.txt", bytesOf("new")));
  std::string archive = writeArchive(writer);
  fs::create_directories(out());
  writeFileBytes(out("f.txt"), bytesOf("old"));
  ui.replaceAnswers.push_back(REPLACE_CANCEL);
  // Cancel ends the process, so it runs under EXPECT_EXIT in a child.
  EXPECT_EXIT(extract(archive), ::testing::ExitedWithCode(EXIT_USER_BREAK), "");
}

// Hostile names end up inside the destination (or nowhere), never beside it.
TEST_F(ExtractSessionTest, UnsafeNamesStayInsideTheDestination) {
  // Cases with an empty landsAs, such as ".." or a name that collapses to its own folder, must
  // create nothing.
  struct Case {
    std::string stored;
    std::u16string wide;  // UTF-8 form when not empty
    std::string landsAs;  // relative to out; empty: not created at all
  } cases[] = {
      {"..\\up.txt", u"", "up.txt"},
      {"a\\..\\..\\..\\mid.txt", u"", "mid.txt"},
      {"\\abs.txt", u"", "abs.txt"},
      {"/etc/slash.txt", u"", "etc/slash.txt"},
      {"C:\\drive.txt", u"", "drive.txt"},
      {"c:rel.txt", u"", "rel.txt"},
      {"\\\\server\\share\\unc.txt", u"", "unc.txt"},
      {"..", u"", ""},
      {"x\\..", u"", ""},
      {"", u"..\\..\\wide.txt", "wide.txt"},
      {"", u"sub\\..", ""},
  };
  ArchiveWriter writer;
  int n = 0;
  // Each entry's content carries its case number, so a file that lands shows which name it came
  // from.
  for (const Case& c : cases) {
    EntrySpec e = storedEntry(c.stored, bytesOf("entry " + std::to_string(n++)));
    if (!c.wide.empty()) {
      e.wideName = c.wide;
      e.wideForm = WIDE_NAME_UTF8;
    }
    writer.addEntry(e);
  }
  std::string archive = writeArchive(writer, "hostile.kel");
  extract(archive);

  // Beside the destination there is only the archive itself.
  std::vector<std::string> scratch = treeOf(dir.path());
  // Any path not under out/ besides the archive would mean a name escaped the destination.
  for (const std::string& name : scratch)
    EXPECT_TRUE(name == "hostile.kel" || name.rfind("out/", 0) == 0) << name;
  n = 0;
  for (const Case& c : cases) {
    // The index is taken before the continue, so it still matches the numbering used when the
    // entries were written.
    int index = n++;
    if (c.landsAs.empty()) continue;
    SCOPED_TRACE(c.landsAs);
    EXPECT_EQ(readFileBytes(out(c.landsAs)), bytesOf("entry " + std::to_string(index)));
  }
}

// A path of folders of 99 characters each (file systems limit one part).
std::string deepName(char c, int parts, const char* separator) {
  // Separators go only between parts: 10 parts give 10 × 99 + 9 = 999 characters, and 20 parts
  // give 1999.
  std::string name;
  for (int i = 0; i < parts; i++) name += std::string(i ? separator : "") + std::string(99, c);
  return name;
}

TEST_F(ExtractSessionTest, OverlongNamesAreSkipped) {
  ArchiveWriter writer;
  // A 1999-character name, refused outright.
  writer.addEntry(storedEntry(deepName('n', 20, "\\"), bytesOf("long")));
  // Fits the archive, but not behind the destination folder.
  writer.addEntry(storedEntry(deepName('m', 10, "\\"), bytesOf("long too")));
  writer.addEntry(storedEntry("short.txt", bytesOf("short")));
  std::string archive = writeArchive(writer);
  // Both long names fail with one error each and EXIT_CREATE; only short.txt is made.
  EXPECT_EQ(extract(archive), EXIT_CREATE);
  EXPECT_EQ(treeOf(out()), std::vector<std::string>{"short.txt"});
  EXPECT_EQ(ui.errorLines().size(), 2u) << ui.transcript();

  // Relative to the current folder, as the module extracts: the cut
  // 2000-byte name would fit now, and must still not be created.
  fs::remove_all(out());
  fs::create_directories(out());
  resetStatus();
  ui.clearRecord();
  // The current folder belongs to the whole process, so it is saved and restored for the tests
  // that follow.
  fs::path previous = fs::current_path();
  fs::current_path(out());
  ExtractOptions options;
  // Drives ExtractSession directly: command "X", every name matched by "*", and the archive path
  // from the first run.
  strCopy(options.command, "X");
  options.fileMasks.addName("*");
  options.archiveNames.addName(archive.c_str());
  {
    ExtractSession session;
    session.run(options);
  }
  fs::current_path(previous);
  EXPECT_EQ(exitStatus.code, EXIT_CREATE);
#ifndef _WIN32
  // (Windows paths without the long-path prefix stop at 260 characters.)
  EXPECT_EQ(readFileBytes(out(deepName('m', 10, "/"))), bytesOf("long too"));
#endif
  // The first part of the refused 1999-character name must not exist even as a folder.
  EXPECT_FALSE(fs::exists(out(std::string(99, 'n'))));
}

TEST(ReservedDeviceNames, Table) {
  struct Case {
    const char* part;
    bool reserved;
  } cases[] = {
      {"CON", true},    {"con", true},       {"nul.txt", true}, {"AUX", true},    {"PRN.x.y", true},
      {"COM1", true},   {"lpt9.log", true},  {"CON ", true},    {"conin$", true}, {"COM0", false},
      {"COM10", false}, {"CONSOLE", false},  {"NULL", false},   {"a.con", false}, {"", false},
      {"LPT", false},
  };
  // Device names match case-insensitively, with any extension or trailing space. COM0, COM10,
  // longer words, a name that only ends in ".con", and the empty string do not match.
  for (const Case& c : cases) EXPECT_EQ(isReservedDeviceName(c.part), c.reserved) << c.part;
}

#ifdef _WIN32
TEST_F(ExtractSessionTest, ReservedDeviceNamesAreNotOpened) {
  ArchiveWriter writer;
  writer.addEntry(storedEntry("CON", bytesOf("1")));
  writer.addEntry(storedEntry("dir\\nul.txt", bytesOf("2")));
  writer.addEntry(storedEntry("COM1\\x.txt", bytesOf("3")));
  writer.addEntry(storedEntry("fine.txt", bytesOf("4")));
  std::string archive = writeArchive(writer);
  // Each of the three device names, whether the whole name, a file part or a folder part, gives
  // one error; fine.txt is still made.
  EXPECT_EQ(extract(archive), EXIT_CREATE);
  EXPECT_EQ(readFileBytes(out("fine.txt")), bytesOf("4"));
  EXPECT_EQ(ui.errorLines().size(), 3u) << ui.transcript();
}

TEST_F(ExtractSessionTest, UnstorableCharactersAreReplaced) {
  ArchiveWriter writer;
  writer.addEntry(storedEntry("what?.txt", bytesOf("q")));
  std::string archive = writeArchive(writer);
  // '?' becomes '_' and the file is written, but the change is still reported with EXIT_CREATE.
  EXPECT_EQ(extract(archive), EXIT_CREATE);
  EXPECT_EQ(readFileBytes(out("what_.txt")), bytesOf("q"));
}
#else
TEST_F(ExtractSessionTest, DeviceAsOutputEndsWithWriteError) {
  ArchiveWriter writer;
  writer.addEntry(storedEntry("dev.txt", bytesOf("data")));
  std::string archive = writeArchive(writer);
  fs::create_directories(out());
  // The existing output is a link to a device; answering yes leads to a write error exit instead
  // of deleting it.
  fs::create_symlink("/dev/null", out("dev.txt"));
  ui.replaceAnswers.push_back(REPLACE_YES);
  EXPECT_EXIT(extract(archive), ::testing::ExitedWithCode(EXIT_WRITE), "");
  // The link is left alone: a device is never deleted.
  EXPECT_TRUE(fs::is_symlink(out("dev.txt")));
}
#endif

TEST_F(ExtractSessionTest, StreamSubBlocks) {
  ArchiveWriter writer;
  EntrySpec ro = storedEntry("target.txt", bytesOf("main data"));
  ro.attributes = 0x21;
  writer.addEntry(ro);
  // A stream block belongs to the entry before it. The two unsafe stream names below follow
  // other.txt.
  writer.addStream(u":meta", bytesOf("stream data"));
  writer.addEntry(storedEntry("other.txt", bytesOf("other")));
  writer.addStream(u":..\\..\\escape", bytesOf("bad"));
  writer.addStream(u"\\evil", bytesOf("bad"));
  std::string archive = writeArchive(writer);
  // The refused streams make the result a warning, not OK.
  EXPECT_EQ(extract(archive), EXIT_WARNING);
  EXPECT_EQ(readFileBytes(out("target.txt")), bytesOf("main data"));
  FoundEntry found;
  ASSERT_TRUE(findOne(out("target.txt").c_str(), nullptr, found));
  // Writing the stream must keep the read-only bit and the time of target.txt.
  EXPECT_NE(found.attributes & ATTR_READONLY, 0u);
  EXPECT_EQ(found.dosTime, makeDosTime(2021, 6, 15, 10, 30, 20));
  u8 stream[64];
  // A negative result means the file system keeps no streams.
  int n = readAlternateStream(out("target.txt").c_str(), nullptr, u":meta", stream, sizeof stream);
  if (n >= 0) {
    EXPECT_EQ(std::vector<u8>(stream, stream + n), bytesOf("stream data"));
  } else {
    // A file system without streams: the extraction said so in a line.
    EXPECT_NE(ui.transcript().find("Stream :meta of"), std::string::npos) << ui.transcript();
  }
  // The unsafe names are refused, and nothing was made beside the files.
  std::vector<std::string> tree = treeOf(out());
#ifdef _WIN32
  // Wine keeps a stream as a file named "file:stream" beside the file.
  tree.erase(std::remove(tree.begin(), tree.end(), "target.txt:meta"), tree.end());
#endif
  EXPECT_EQ(tree, (std::vector<std::string>{"other.txt", "target.txt"}));
  int refused = 0;
  // Counts error lines that mention "unsafe"; each refused stream name gives one.
  for (const std::string& line : ui.errorLines()) refused += line.find("unsafe") != std::string::npos;
  EXPECT_EQ(refused, 2) << ui.transcript();
}
