// Message texts, the log operations and their counting, the silence after a
// break, progress shares.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "support/recording_ui.h"
#include "ui/interaction.h"

namespace {

using Messages = InteractionTest;

TEST(MessageTexts, KnownNumbersGiveTheirExactText) {
  struct Case {
    int id;
    const char* text;
  };
  const Case cases[] = {
      {100, "Select destination folder"},
      {101, "Extracting %s"},
      {104, "The file \"%s\" header is corrupt"},
      {112, "CRC failed in the encrypted file %s (wrong password ?)"},
      {116, "Write error in the file %s. Probably the disk is full"},
      {125, "Close"},
      {127,
       "Errors encountered while performing the operation\nLook at the information window for more "
       "details"},
      {131,
       "Some files could not be created.\nPlease close all applications, reboot Windows and restart "
       "this installation"},
      {133, "All files"},
      {153, "manually.</lI><br><br>"},
      {155, "created automatically before extraction.</lI></ul>"},
  };
  for (const Case& c : cases) EXPECT_STREQ(loadText(c.id), c.text) << "id " << c.id;
}

TEST_F(Messages, NumbersWithoutTextAreEmptyAndNeverLogged) {
  for (int id : {0, -1, 99, 105, 106, 122, 134, 149, 156, 1000}) {
    EXPECT_STREQ(loadText(id), "") << "id " << id;
    reportError(nullptr, loadText(id), "name.txt");
    logInfo(loadText(id), "name.txt");
  }
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(loggedErrorCount, 0);
}

TEST(MessageTexts, EightResultsCanBeHeldAtOnce) {
  // A message and its caption, or several parts of one text, are held
  // together: the first result must survive the seven calls after it.
  const int ids[8] = {125, 100, 101, 102, 103, 126, 128, 133};
  const char* expected[8] = {"Close", "Select destination folder", "Extracting %s", "Skipping %s",
                             "Unexpected end of archive", "Error", "bytes", "All files"};
  const char* held[8];
  for (int i = 0; i < 8; i++) held[i] = loadText(ids[i]);
  for (int i = 0; i < 8; i++) EXPECT_STREQ(held[i], expected[i]) << "id " << ids[i];
}

// A catalog stand-in: translates "Close" and marks every text it sees.
int translatorCalls = 0;
void toGerman(char* text, int capacity) {
  translatorCalls++;
  if (strcmp(text, "Close") == 0) strncpy(text, "Schlie\xc3\x9f" "en", capacity);
}

TEST(MessageTexts, EveryTextPassesThroughTheTranslator) {
  translatorCalls = 0;
  setTextTranslator(toGerman);
  EXPECT_STREQ(loadText(MSG_CLOSE), "Schlie\xc3\x9f" "en");
  EXPECT_STREQ(loadText(MSG_ERROR), "Error");
  EXPECT_STREQ(loadText(122), "");  // looked up too, like every number
  setTextTranslator(nullptr);
  EXPECT_EQ(translatorCalls, 3);
  EXPECT_STREQ(loadText(MSG_CLOSE), "Close");
}

TEST_F(Messages, ErrorLinesAreCountedByTheFormatRule) {
  const char* empty = "";  // a variable, so the compiler does not flag the empty format
  logError(nullptr);       // counts, no line
  logError(empty);         // neither
  logError("Cannot open %s", "a.txt");
  logInfo(empty);
  logInfo("Extracting %s", "b.txt");
  EXPECT_EQ(loggedErrorCount, 2);
  EXPECT_EQ(ui.transcript(), "! Cannot open a.txt\nExtracting b.txt");
}

TEST_F(Messages, AfterABreakReportsAreSilentButLogErrorStillCounts) {
  userBreakState = 1;
  reportError(nullptr, loadText(MSG_CRC_FAILED), "a.txt");
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(loggedErrorCount, 0);

  logError(loadText(MSG_WRITE_ERROR), "b.txt");
  logInfo("Extracting %s", "c.txt");
  EXPECT_EQ(ui.transcript(), "! Write error in the file b.txt. Probably the disk is full\nExtracting c.txt");
  EXPECT_EQ(loggedErrorCount, 1);

  userBreakState = 2;  // the start window closing is a break as well
  reportError(nullptr, "%s", "late");
  EXPECT_EQ(ui.lines.size(), 2u);
}

TEST_F(Messages, ReportErrorFormatsIntoAnErrorLine) {
  reportError(nullptr, loadText(MSG_FILE_HEADER_CORRUPT), "dir\\a%b.txt");
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_TRUE(ui.lines[0].isError);
  // The formatted message is passed on as text: its % is not formatted again.
  EXPECT_EQ(ui.lines[0].text, "The file \"dir\\a%b.txt\" header is corrupt");
  EXPECT_EQ(loggedErrorCount, 1);
}

TEST_F(Messages, LogTextIsNotAFormat) {
  logText("100% of %s done %d");
  logText("");
  logText(nullptr);
  ASSERT_EQ(ui.lines.size(), 1u);
  EXPECT_EQ(ui.lines[0].text, "100% of %s done %d");
  EXPECT_FALSE(ui.lines[0].isError);
}

TEST_F(Messages, LongLinesAreCutTo1023Characters) {
  std::string name(3000, 'n');
  logInfo("%s", name.c_str());
  logError("%s", name.c_str());
  reportError(nullptr, "x %s", name.c_str());
  ASSERT_EQ(ui.lines.size(), 3u);
  EXPECT_EQ(ui.lines[0].text, name.substr(0, 1023));
  EXPECT_EQ(ui.lines[1].text, name.substr(0, 1023));
  EXPECT_EQ(ui.lines[2].text, "x " + name.substr(0, 1021));
}

// A front end whose output disturbs the OS error value, as writing to a
// window or a terminal may.
class ClobberingUi : public RecordingUi {
public:
  void appendLogLine(bool isError, const char* text) override {
    setLastOsError(9999);
    RecordingUi::appendLogLine(isError, text);
  }
};

TEST(ReportError, KeepsTheOsErrorValue) {
  ClobberingUi ui;
  ScopedUserInterface scope(ui);
  for (int before : {5, 0}) {
    setLastOsError(before);
    reportError(nullptr, loadText(MSG_CANNOT_OPEN), "a.txt");
    EXPECT_EQ(lastOsError(), before);
  }
  EXPECT_EQ(ui.lines.size(), 2u);
}

TEST_F(Messages, AnnounceFileLogsDispatchesAndReportsTheBreak) {
  EXPECT_TRUE(announceFile("a.txt", false));
  EXPECT_TRUE(announceFile("b.txt", true));
  EXPECT_EQ(ui.transcript(), "Extracting a.txt\nSkipping b.txt");
  EXPECT_EQ(ui.dispatchCount, 2);

  // Cancel pressed while the message is dispatched: the caller stops at once.
  ui.onDispatch = [] { userBreakState = 1; };
  EXPECT_FALSE(announceFile("c.txt", false));
  EXPECT_FALSE(announceFile("d.txt", false));
}

TEST_F(Messages, ShowProgressPassesAmountsAndDispatches) {
  showProgress(5000000000ull, 1234);
  ASSERT_EQ(ui.progress.size(), 1u);
  EXPECT_EQ(ui.progress[0].total, 5000000000ull);
  EXPECT_EQ(ui.progress[0].position, 1234u);
  EXPECT_EQ(ui.dispatchCount, 1);
  pumpOneMessage();
  EXPECT_EQ(ui.dispatchCount, 2);
}

TEST(Progress, PercentOf) {
  struct Case {
    u64 position, total;
    int percent;
  };
  const Case cases[] = {
      {0, 0, 0},
      {5, 0, 0},
      {5, 4, 100},
      {1, 3, 33},
      {1000000, 2000000, 50},           // not scaled
      {2000000, 4000000, 49},           // both / 256 first: 7812 / 15625
      {4000000000u, 4294967295u, 93},   // scaled, no overflow of position * 100
      {4294967295u, 4294967295u, 100},
      {3ull << 32, 6ull << 32, 50},     // past 4 GiB: the ratio, not the low 32 bits
      {(6ull << 32) + 1, 6ull << 32, 100},
      {5ull << 32, 1000, 100},
      {2000000, 100, 100},              // position beyond a small total
  };
  for (const Case& c : cases)
    EXPECT_EQ(percentOf(c.position, c.total), c.percent) << c.position << " of " << c.total;
}

TEST(NoFrontEnd, LogsOnlyCountAndQuestionsCancel) {
  resetInteractionStateForTests();
  setUserInterface(nullptr);
  logInfo("Extracting %s", "a");
  logError("Cannot open %s", "a");
  reportError(nullptr, "%s", "b");
  EXPECT_EQ(loggedErrorCount, 2);
  EXPECT_TRUE(announceFile("a", false));
  showProgress(10, 5);

  char name[kMaxPath] = "data.part2.kel";
  EXPECT_EQ(askNextVolume(name), 0);
  char answer = '?';
  askReplace(answer, name, 10, 0);
  EXPECT_EQ(answer, '?');
  char password[128] = "junk";
  EXPECT_FALSE(askPassword(1, "a", password, sizeof password));
  EXPECT_STREQ(password, "");
  EXPECT_EQ(userBreakState, 1);
  resetInteractionStateForTests();
}

}  // namespace
