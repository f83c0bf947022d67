// DiskFile: reading, writing and seeking, the life cycle of created files,
// the open-file table and the error policy.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/exit_status.h"
#include "platform/file_system.h"
#include "ui/interaction.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace {

// Adds nothing to FilesTest: each test runs in its own emptied scratch folder with the fixture's
// recording front end installed.
class DiskFileTest : public FilesTest {};

// Cycles through 'a' to 'z' so each offset has a known byte: offset 5 is 'f' and offset 90 is 'a'
// + 90 % 26 = 'm'.
std::string bytes(int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += static_cast<char>('a' + i % 26);
  return s;
}

// The position moves as follows: 100 after writing, 90 after seeking -10 from the end, 94 after
// reading 4, 90 again after seeking -4, 91 after readByte, so a 64-byte read then gets only the 9
// bytes left.
TEST_F(DiskFileTest, WriteSeekTellLengthAndRead) {
  const std::string name = path("data.bin");
  const std::string content = bytes(100);
  DiskFile file;
  ASSERT_TRUE(file.create(name.c_str()));
  EXPECT_TRUE(file.write(content.data(), content.size()));
  // A zero-length write succeeds and leaves the position at 100.
  EXPECT_TRUE(file.write("ignored", 0));
  EXPECT_EQ(file.tell(), 100);

  ASSERT_TRUE(file.seek(-10, SEEK_FROM_END));
  EXPECT_EQ(file.tell(), 90);
  EXPECT_EQ(file.length(), 100);
  EXPECT_EQ(file.tell(), 90) << "length keeps the position";

  char buffer[64] = {};
  EXPECT_EQ(file.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), content.substr(90, 4));
  ASSERT_TRUE(file.seek(-4, SEEK_FROM_CURRENT));
  EXPECT_EQ(file.tell(), 90);
  EXPECT_EQ(file.readByte(), static_cast<u8>(content[90]));
  EXPECT_EQ(file.read(buffer, sizeof buffer), 9) << "a short read at the end";
  // Once at the end, read returns a count of 0 and readByte returns the value 0.
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file.readByte(), 0);

  // 3 from the beginning plus 2 from the current position lands on offset 5.
  ASSERT_TRUE(file.seek(3, SEEK_FROM_BEGIN));
  ASSERT_TRUE(file.seek(2, SEEK_FROM_CURRENT));
  EXPECT_EQ(file.readByte(), static_cast<u8>(content[5]));

  u32 closes = file.closeCount;
  EXPECT_TRUE(file.close());
  // closeCount grows by exactly one for the close that releases the handle.
  EXPECT_EQ(file.closeCount, closes + 1);
  EXPECT_EQ(file.handle, kInvalidFileHandle);
  EXPECT_TRUE(file.close()) << "closing a closed file is nothing to do";
  EXPECT_EQ(readWholeFile(name), content);
}

// Created files are expected to be deleted by their destructor unless they were closed first or
// allowDelete was cleared.
TEST_F(DiskFileTest, CreatedFileSurvivesOnlyWhenClosed) {
  const std::string unfinished = path("unfinished.bin");
  const std::string finished = path("finished.bin");
  const std::string kept = path("kept.bin");
  {
    DiskFile a, b;
    auto c = std::make_unique<DiskFile>();
    ASSERT_TRUE(a.create(unfinished.c_str()));
    ASSERT_TRUE(b.create(finished.c_str()));
    ASSERT_TRUE(c->create(kept.c_str()));
    a.write("x", 1);
    b.write("y", 1);
    EXPECT_TRUE(b.close());
    c->write("z", 1);
    c->allowDelete = false;  // for instance "keep broken files"
  }
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_EQ(readWholeFile(finished), "y");
  EXPECT_EQ(readWholeFile(kept), "z");
  // The kept file's handle and table slot went with its object: it can be
  // deleted now (Windows refuses while a handle is open), and the exit path
  // finds nothing left to close.
  EXPECT_TRUE(deleteFileByName(kept.c_str(), nullptr));
  EXPECT_TRUE(DiskFile::closeAllFiles());

  // An opened (not created) file is never deleted by its object.
  writeWholeFile(finished, "y");
  { DiskFile reader; ASSERT_TRUE(reader.open(finished.c_str())); }
  EXPECT_TRUE(fs::exists(finished));
}

// remove refuses while allowDelete is false and keeps the handle open; once allowed it closes the
// handle and deletes the file.
TEST_F(DiskFileTest, RemoveHonoursAllowDelete) {
  const std::string name = path("r.bin");
  DiskFile file;
  ASSERT_TRUE(file.create(name.c_str()));
  file.allowDelete = false;
  EXPECT_FALSE(file.remove());
  EXPECT_NE(file.handle, kInvalidFileHandle);
  file.allowDelete = true;
  EXPECT_TRUE(file.remove());
  EXPECT_EQ(file.handle, kInvalidFileHandle);
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(DiskFileTest, NamePairs) {
  // A wide name alone is stored in narrow form too (the system's
  // conversion); a narrow name alone leaves the wide one empty.
  const std::u16string wideName = u"wide only.txt";
  // Each byte of root becomes one UTF-16 unit, which assumes the scratch path is ASCII.
  std::u16string widePath;
  for (char ch : root) widePath += static_cast<char16_t>(static_cast<unsigned char>(ch));
  widePath += static_cast<char16_t>(kHostSeparator);
  widePath += wideName;

  DiskFile byWide;
  // With nullptr as the narrow name, create fills name from the wide one.
  ASSERT_TRUE(byWide.create(nullptr, widePath.c_str()));
  EXPECT_EQ(std::string(byWide.name), path("wide only.txt"));
  EXPECT_EQ(std::u16string(byWide.wideName), widePath);
  EXPECT_TRUE(byWide.close());

  DiskFile byNarrow;
  ASSERT_TRUE(byNarrow.open(path("wide only.txt").c_str()));
  EXPECT_EQ(byNarrow.wideName[0], 0);

  // A non-ASCII wide name reaches the file system unchanged.
  const std::u16string unicode = u"\u00e9t\u00e9 \u65e5\u672c.txt";
  // Drops the 13 units of "wide only.txt" from widePath, keeping root and the separator, and
  // appends the non-ASCII leaf.
  std::u16string unicodePath = widePath.substr(0, widePath.size() - wideName.size()) + unicode;
  DiskFile byUnicode;
  ASSERT_TRUE(byUnicode.create("", unicodePath.c_str()));
  byUnicode.write("u", 1);
  EXPECT_TRUE(byUnicode.close());
  // Both std::filesystem and pathExists given only the wide name must find the file.
  EXPECT_TRUE(fs::exists(pathOfWide(unicodePath)));
  EXPECT_TRUE(pathExists(nullptr, unicodePath.c_str()));
}

TEST_F(DiskFileTest, PositionGuardRestoresUnlessTheFileWasReopened) {
  const std::string name = path("g.bin");
  writeWholeFile(name, bytes(50));
  DiskFile file;
  ASSERT_TRUE(file.open(name.c_str()));
  file.seek(20, SEEK_FROM_BEGIN);
  {
    // The guard notes position 20 and seeks back to it when the block ends, undoing the seek to
    // 40.
    PositionGuard guard(file);
    file.seek(40, SEEK_FROM_BEGIN);
  }
  EXPECT_EQ(file.tell(), 20);

  {
    // Close and open happen inside the guard's lifetime; the test expects the guard to notice and
    // leave the new file at 7.
    PositionGuard guard(file);
    // A volume switch: the same object closes and opens (another) file.
    file.close();
    ASSERT_TRUE(file.open(name.c_str()));
    file.seek(7, SEEK_FROM_BEGIN);
  }
  EXPECT_EQ(file.tell(), 7) << "the guard must not seek in the reopened file";
}

TEST_F(DiskFileTest, PreallocateAndTruncate) {
  const std::string name = path("p.bin");
  DiskFile file;
  ASSERT_TRUE(file.create(name.c_str()));
  // preallocate grows the length to 5000 without moving the position; truncate then cuts at the
  // current position, so after writing 10 bytes the length falls from 5000 to 10.
  file.preallocate(5000);
  EXPECT_EQ(file.length(), 5000);
  EXPECT_EQ(file.tell(), 0);
  file.write("0123456789", 10);
  EXPECT_TRUE(file.truncate());
  EXPECT_EQ(file.length(), 10);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(fs::file_size(name), 10u);
}

TEST_F(DiskFileTest, DevicesAreRecognised) {
  DiskFile device;
  ASSERT_TRUE(device.open(kNullDevice, nullptr, true));
  // isDevice is true for the null device and false for a regular file, both before and after
  // close.
  EXPECT_TRUE(device.isDevice());
  char buffer[30000];
  // More than the device chunk: the null device has nothing to give.
  EXPECT_EQ(device.read(buffer, sizeof buffer), 0);

  const std::string name = path("plain.bin");
  writeWholeFile(name, "x");
  DiskFile plain;
  ASSERT_TRUE(plain.open(name.c_str()));
  EXPECT_FALSE(plain.isDevice());
  EXPECT_TRUE(plain.close());
  EXPECT_FALSE(plain.isDevice());
}

TEST_F(DiskFileTest, FailuresWithoutReportingComeBackAsResults) {
  DiskFile missing;
  EXPECT_FALSE(missing.open(path("missing.bin").c_str()));
  EXPECT_FALSE(missing.create(path("no" + std::string(1, kHostSeparator) + "such.bin").c_str()));
  EXPECT_TRUE(ui.lines.empty()) << "open and create say nothing themselves";

  // A folder is not a file.
  DiskFile folder;
  EXPECT_FALSE(folder.open(root.c_str()));

  const std::string name = path("q.bin");
  writeWholeFile(name, "abc");
  DiskFile file;
  // With reportErrors false, failed seeks and writes come back as false without a prompt and
  // without touching exitStatus.
  file.reportErrors = false;
  ASSERT_TRUE(file.open(name.c_str()));
  EXPECT_FALSE(file.seek(-5, SEEK_FROM_BEGIN));
  // From the end of the 3-byte file, -5 gives offset -2.
  EXPECT_FALSE(file.seek(-5, SEEK_FROM_END)) << "before the start once made absolute";
  EXPECT_EQ(file.tell(), 0);
  EXPECT_FALSE(file.write("no", 2)) << "opened for reading only";
  EXPECT_TRUE(ui.prompts.empty());
  EXPECT_EQ(exitStatus.code, EXIT_OK);
}

TEST_F(DiskFileTest, ReportedOpenAndCreateFailures) {
  // Starts from EXIT_OK so the exitStatus checks see only this test's calls.
  resetStatus();
  DiskFile file;
  const std::string missing = path("missing.kel");
  // A reported open failure logs a line but leaves the status at EXIT_OK; a reported create
  // failure also sets EXIT_CREATE.
  EXPECT_FALSE(file.openReported(missing.c_str()));
  EXPECT_EQ(exitStatus.code, EXIT_OK);
  const std::string nowhere = path("no" + std::string(1, kHostSeparator) + "out.txt");
  EXPECT_FALSE(file.createReported(nowhere.c_str()));
  EXPECT_EQ(exitStatus.code, EXIT_CREATE);
  EXPECT_EQ(ui.errorLines(), (std::vector<std::string>{"Cannot open " + missing, "Cannot create " + nowhere}));
  resetStatus();
}

TEST_F(DiskFileTest, FailedWriteAsksUntilCancelThenEndsWithFive) {
  ui.echo = true;
  const std::string name = path("w.bin");
  // The child answers retry twice, then cancel; each retry repeats the failing write on the
  // read-only handle, and the third answer ends the process with 5 after logging the write error,
  // which the pattern matches right after the echoed third question.
  EXPECT_EXIT(
      {
        writeWholeFile(name, "abc");
        for (bool answer : std::vector<bool>(2, true)) ui.retryAnswers.push_back(answer);
        ui.retryAnswers.push_back(false);
        DiskFile file;
        if (!file.open(name.c_str())) abort();  // read-only: every write fails
        file.write("data", 4);
      },
      ::testing::ExitedWithCode(5),
      "retry question 3: cancel\\] Write error in the file .*w.bin. Probably the disk is full");
}

TEST_F(DiskFileTest, ReadAndSeekFailuresEndWithTwo) {
  ui.echo = true;
  const std::string name = path("s.bin");
  // With reportErrors left at its default, a seek to -1 ends the process with 2 and logs nothing.
  EXPECT_EXIT(
      {
        writeWholeFile(name, "abc");
        DiskFile file;
        if (!file.open(name.c_str())) abort();
        file.seek(-1, SEEK_FROM_BEGIN);
      },
      ::testing::ExitedWithCode(2), "");
  // A second object closes the same handle value, so the original object's next read fails and
  // ends the process with 2.
  EXPECT_EXIT(
      {
        writeWholeFile(name, "abc");
        DiskFile file;
        if (!file.open(name.c_str())) abort();
        DiskFile thief;
        thief.handle = file.handle;
        thief.close();
        char b[4];
        file.read(b, 4);
      },
      ::testing::ExitedWithCode(2), "Read error in the file .*s.bin");
}

// The open-file table has 256 slots: the 257th file works, but the exit
// path does not know it.
TEST_F(DiskFileTest, CloseAllFilesCoversTheTableOnly) {
  const std::string name = path("many.bin");
  writeWholeFile(name, "many");
  const std::string created = path("created.bin");
  std::vector<std::unique_ptr<DiskFile>> files;
  auto first = std::make_unique<DiskFile>();
  ASSERT_TRUE(first->create(created.c_str()));
  files.push_back(std::move(first));
  // The created file takes one slot and this loop opens kOpenFileSlots more, so the last file
  // opened finds no free slot.
  for (int i = 1; i <= kOpenFileSlots; i++) {
    auto f = std::make_unique<DiskFile>();
    ASSERT_TRUE(f->open(name.c_str())) << i;
    files.push_back(std::move(f));
  }
  DiskFile& extra = *files.back();

  // Only table entries are closed: the first kOpenFileSlots objects lose their handles, and the
  // created file, never closed by its object, is deleted.
  EXPECT_TRUE(DiskFile::closeAllFiles());
  for (int i = 0; i < kOpenFileSlots; i++) EXPECT_EQ(files[i]->handle, kInvalidFileHandle) << i;
  EXPECT_FALSE(fs::exists(created)) << "created and not closed: deleted";
  EXPECT_TRUE(fs::exists(name));
  ASSERT_NE(extra.handle, kInvalidFileHandle);
  char buffer[8];
  // The untracked file is still open and reads all 4 bytes of "many".
  EXPECT_EQ(extra.read(buffer, sizeof buffer), 4);

  // Closing the untracked file frees nothing it does not own; a new file
  // finds a slot again.
  files.clear();
  DiskFile again;
  ASSERT_TRUE(again.open(name.c_str()));
  EXPECT_TRUE(DiskFile::closeAllFiles());
  EXPECT_EQ(again.handle, kInvalidFileHandle);
}

#ifndef _WIN32
// A write that stops part-way (here at the process's file size limit) and
// is retried continues from where the whole buffer started, so nothing is
// written twice.
class LimitRaisingUi : public EchoingUi {
public:
  // Logs and echoes the question, then lifts the file size limit back to saved and answers retry,
  // so the repeated write can complete.
  bool promptRetryWrite(const char* text) override {
    EchoingUi::promptRetryWrite(text);
    struct rlimit unlimited = saved;
    setrlimit(RLIMIT_FSIZE, &unlimited);
    return true;
  }
  // The limit that getrlimit read before the test lowered it.
  struct rlimit saved;
};

TEST_F(DiskFileTest, PartialWriteRetriedFromTheStartOfTheBuffer) {
  LimitRaisingUi retryUi;
  setUserInterface(&retryUi);
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &retryUi.saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
  // process, which is the signal's default action.
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);

  const std::string name = path("partial.bin");
  const std::string head = bytes(600), tail = std::string(1000, 'T');
  DiskFile file;
  ASSERT_TRUE(file.create(name.c_str()));
  struct rlimit limit = retryUi.saved;
  // With a soft limit of 1000, the 600-byte head fits and only 400 bytes of the 1000-byte tail do.
  limit.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_TRUE(file.write(head.data(), head.size()));
  EXPECT_TRUE(file.write(tail.data(), tail.size()));  // 400 bytes fit, then the limit

  // The limit and the signal action are restored before the checks.
  setrlimit(RLIMIT_FSIZE, &retryUi.saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(retryUi.promptCount(RecordingUi::PROMPT_RETRY_WRITE), 1);
  // 600 + 1000 = 1600 after one question: the retry began again at offset 600, so the 400 bytes
  // already written are overwritten, not repeated.
  EXPECT_EQ(file.tell(), 1600);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(readWholeFile(name), head + tail);
  // retryUi dies with this scope, so the fixture's front end is put back first.
  setUserInterface(&ui);
}
#endif

}  // namespace
