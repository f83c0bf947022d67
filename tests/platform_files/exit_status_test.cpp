// The exit status, its merge rule, the fatal-exit path and the reporters.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "files_fixture.h"
#include "platform/disk_file.h"
#include "platform/exit_status.h"
#include "platform/last_error.h"
#include "ui/interaction.h"

namespace {

struct MergeCase {
  std::vector<int> codes;
  int expected;
};

TEST(ExitStatusTest, MildCodesNeverHideSevereOnes) {
  const MergeCase cases[] = {
      {{EXIT_WARNING, EXIT_CRC}, EXIT_CRC},
      {{EXIT_CRC, EXIT_WARNING}, EXIT_CRC},
      {{EXIT_CRC, EXIT_FATAL}, EXIT_CRC},
      {{EXIT_CREATE, EXIT_CRC}, EXIT_CRC},  // the later of two specific errors wins
      {{EXIT_CRC, EXIT_CREATE}, EXIT_CREATE},
      {{EXIT_CRC, EXIT_USER_BREAK}, EXIT_CRC},
      {{EXIT_FATAL, EXIT_USER_BREAK}, EXIT_FATAL},
      {{EXIT_WRITE, EXIT_USER_BREAK}, EXIT_WRITE},
      {{EXIT_WARNING, EXIT_FATAL}, EXIT_FATAL},
      {{EXIT_FATAL, EXIT_WARNING}, EXIT_FATAL},
      {{EXIT_USER_BREAK, EXIT_WARNING}, EXIT_USER_BREAK},
      {{EXIT_USER_BREAK, EXIT_FATAL}, EXIT_USER_BREAK},
      {{EXIT_USER_BREAK, EXIT_MEMORY}, EXIT_MEMORY},
      {{EXIT_OPEN, EXIT_WARNING, EXIT_FATAL}, EXIT_OPEN},
      {{EXIT_USER_BREAK}, EXIT_USER_BREAK},
      {{}, EXIT_OK},
  };
  for (const MergeCase& c : cases) {
    resetStatus();
    std::string sequence;
    for (int code : c.codes) {
      setCode(code);
      sequence += std::to_string(code) + " ";
    }
    EXPECT_EQ(exitStatus.code, c.expected) << "after " << sequence;
  }
  resetStatus();
  EXPECT_EQ(exitStatus.code, EXIT_OK);
}

class ReportTest : public FilesTest {};

TEST_F(ReportTest, NonFatalReportersLogTheNameAndReturn) {
  reportOpenError("a.kel");
  reportCreateError("dir/b.txt");
  EXPECT_EQ(ui.errorLines(), (std::vector<std::string>{"Cannot open a.kel", "Cannot create dir/b.txt"}));
  EXPECT_EQ(loggedErrorCount, 2);

  // After a break the reports go quiet.
  userBreakState = 1;
  reportOpenError("c.kel");
  EXPECT_EQ(ui.errorLines().size(), 2u);
}

TEST_F(ReportTest, RetryQuestionShowsTheMessageAndKeepsTheSystemError) {
  ui.retryAnswers = {true, false};
  setLastOsError(1234);
  EXPECT_TRUE(askRetryWrite("out.bin"));
  EXPECT_EQ(lastOsError(), 1234);
  EXPECT_FALSE(askRetryWrite("out.bin"));
  ASSERT_EQ(ui.prompts.size(), 2u);
  EXPECT_EQ(ui.prompts[0].text, "Write error in the file out.bin. Probably the disk is full");

  // Without a front end nobody can say Retry.
  setUserInterface(nullptr);
  EXPECT_FALSE(askRetryWrite("out.bin"));
}

// The fatal reporters and exitWith end the process with the code of the
// event, whatever the status held before, and log their line (or none).
TEST_F(ReportTest, FatalReportersEndTheProcessWithTheirCode) {
  ui.echo = true;
  EXPECT_EXIT(
      {
        setCode(EXIT_CRC);
        exitWith(EXIT_USER_BREAK);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        setCode(EXIT_CREATE);
        exitWith(EXIT_FATAL);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(reportReadError("arc.kel"), ::testing::ExitedWithCode(2),
              "\\[error\\] Read error in the file arc.kel");
  EXPECT_EXIT(reportCloseError("arc.kel"), ::testing::ExitedWithCode(2), "\\[error\\] File close error");
  EXPECT_EXIT(reportWriteError("out.bin"), ::testing::ExitedWithCode(5),
              "\\[error\\] Write error in the file out.bin. Probably the disk is full");
  // Out of memory is logged even after a break.
  EXPECT_EXIT(
      {
        userBreakState = 1;
        reportMemoryError();
      },
      ::testing::ExitedWithCode(8), "\\[error\\] Not enough memory");
}

TEST_F(ReportTest, SeekErrorEndsWithoutALogLine) {
  ui.echo = true;
  EXPECT_EXIT(
      {
        fprintf(stderr, "[before]");
        reportSeekError("arc.kel");
      },
      ::testing::ExitedWithCode(2), "^\\[before\\]$");
}

// The whole fatal path: a read error on the archive while an output file is
// being written logs the error, deletes the unfinished output (but keeps a
// file that was only opened) and ends with 2.
TEST_F(ReportTest, ReadErrorDeletesUnfinishedOutputAndEndsWithTwo) {
  ui.echo = true;
  const std::string archiveName = path("arc.kel");
  const std::string outputName = path("out.bin");
  EXPECT_EXIT(
      {
        writeWholeFile(archiveName, "archive bytes");
        DiskFile output;
        if (!output.create(outputName.c_str())) abort();
        output.write("partial", 7);
        DiskFile archive;
        if (!archive.open(archiveName.c_str())) abort();
        fprintf(stderr, "[both files open] ");
        // Pull the handle away under the archive object, as a vanished
        // network drive or removed medium would.
        DiskFile thief;
        thief.handle = archive.handle;
        thief.reportErrors = false;
        thief.close();
        char buffer[16];
        archive.read(buffer, sizeof buffer);
        fprintf(stderr, "[read returned]\n");
      },
      ::testing::ExitedWithCode(2), "both files open\\] \\[error\\] Read error in the file .*arc.kel");
  EXPECT_FALSE(pathExists(outputName.c_str(), nullptr));
  EXPECT_TRUE(pathExists(archiveName.c_str(), nullptr));
}

}  // namespace
