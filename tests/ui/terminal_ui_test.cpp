// The terminal front end, with standard error captured and standard input
// fed from a pipe: what is written, and the answers taken from options or
// from the input lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "support/recording_ui.h"
#include "ui/interaction.h"
#include "ui/terminal_ui.h"

namespace {

// Replaces standard input by a pipe holding `text`, for the lifetime of the
// object. The write end is closed at once, so reading past the text ends the
// input as a closed terminal would.
class StdinFeed {
public:
  explicit StdinFeed(const std::string& text) {
    int fds[2];
#ifdef _WIN32
    ok = _pipe(fds, 65536, _O_BINARY) == 0;
#else
    ok = pipe(fds) == 0;
#endif
    if (!ok) return;
    ok = write(fds[1], text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    close(fds[1]);
    saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  ~StdinFeed() {
    if (saved >= 0) {
      dup2(saved, 0);
      close(saved);
    }
  }
  bool ok = false;

private:
  int saved = -1;
};

// Each test starts from a fresh interaction state with no other front end.
class Terminal : public ::testing::Test {
protected:
  void SetUp() override {
    resetInteractionStateForTests();
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (capturing) testing::internal::GetCapturedStderr();
    setUserInterface(nullptr);
    resetInteractionStateForTests();
  }
  std::string output() {
    capturing = false;
    return testing::internal::GetCapturedStderr();
  }
  bool capturing = true;
};

TerminalOptions plainOptions() {
  TerminalOptions o;
  o.display = DISPLAY_PLAIN;
  return o;
}

TEST_F(Terminal, PlainLogLinesGoToStandardError) {
  TerminalUi ui(plainOptions());
  setUserInterface(&ui);
  EXPECT_TRUE(announceFile("dir/a.txt", false));
  reportError(nullptr, loadText(MSG_CRC_FAILED), "b.txt");
  showProgress(100, 50);  // no bar without a terminal
  logText("100% done");
  ui.finishAfterFatalError();
  EXPECT_EQ(output(), "Extracting dir/a.txt\nError: CRC failed in b.txt\n100% done\n");
  EXPECT_EQ(loggedErrorCount, 1);
}

TEST_F(Terminal, ControlCharactersInNamesAreNotPassedToTheTerminal) {
  TerminalUi ui(plainOptions());
  setUserInterface(&ui);
  announceFile("evil\x1b]0;title\x07\rname\tx.txt", false);
  EXPECT_EQ(output(), "Extracting evil?]0;title??name\tx.txt\n");
}

TEST_F(Terminal, WithoutAPersonEveryQuestionLosesNothing) {
  TerminalUi ui(plainOptions());
  setUserInterface(&ui);
  char name[kMaxPath] = "a.txt";
  char answer = '?';
  askReplace(answer, name, 1, 0);
  EXPECT_EQ(answer, 'N');  // the existing file is kept
  char volume[kMaxPath] = "data.part2.kel";
  EXPECT_EQ(askNextVolume(volume), 0);
  EXPECT_FALSE(ui.promptRetryWrite("Write error in the file a.txt. Probably the disk is full"));
  EXPECT_FALSE(ui.promptRename(name));
  EXPECT_EQ(userBreakState, 0);

  char password[128] = "junk";
  EXPECT_FALSE(askPassword(1, "a.txt", password, sizeof password));  // counts as cancelled
  EXPECT_STREQ(password, "");
  EXPECT_EQ(userBreakState, 1);
  EXPECT_EQ(output(), "");  // nothing was asked
}

TEST_F(Terminal, AnswersFromOptions) {
  struct Case {
    bool yes, no;
    char expected;
  };
  for (Case c : {Case{true, false, 'Y'}, Case{false, true, 'N'}, Case{true, true, 'Y'}}) {
    resetInteractionStateForTests();
    TerminalOptions o = plainOptions();
    o.assumeYes = c.yes;
    o.assumeNo = c.no;
    o.interactive = true;  // the options win over asking
    TerminalUi ui(o);
    setUserInterface(&ui);
    char name[kMaxPath] = "a.txt";
    char answer = '?';
    askReplace(answer, name, 1, 0);
    EXPECT_EQ(answer, c.expected);
  }

  TerminalOptions o = plainOptions();
  o.password = "preset";
  TerminalUi ui(o);
  setUserInterface(&ui);
  char password[128];
  ASSERT_TRUE(askPassword(1, "a.txt", password, sizeof password));
  EXPECT_STREQ(password, "preset");
  EXPECT_EQ(output(), "");
}

class InteractiveTerminal : public Terminal {
protected:
  TerminalOptions options() {
    TerminalOptions o = plainOptions();
    o.interactive = true;
    return o;
  }
};

TEST_F(InteractiveTerminal, PasswordIsReadFromInput) {
  StdinFeed feed("secret\r\nnot read\n");
  ASSERT_TRUE(feed.ok);
  TerminalUi ui(options());
  setUserInterface(&ui);
  char password[128];
  ASSERT_TRUE(askPassword(1, "a.txt", password, sizeof password));
  EXPECT_STREQ(password, "secret");
  std::string out = output();
  EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

TEST_F(InteractiveTerminal, ReplaceAnswersAndRename) {
  // An unknown word asks again; "r" leads to the rename question, whose
  // empty answer returns to the replace question; then a new name.
  StdinFeed feed("maybe\nr\n\nr\nb.txt\nN\n");
  ASSERT_TRUE(feed.ok);
  TerminalUi ui(options());
  setUserInterface(&ui);
  char name[kMaxPath] = "a.txt";
  char answer = '?';
  askReplace(answer, name, 1234, (44u << 25) | (5u << 21) | (17u << 16) | (14u << 11) | (2u << 5));
  EXPECT_EQ(answer, 'R');
  EXPECT_STREQ(name, "b.txt");

  askReplace(answer, name, 1, 0);  // "N": no to all, remembered
  EXPECT_EQ(answer, 'N');
  askReplace(answer, name, 1, 0);  // input exhausted, but nothing is asked
  EXPECT_EQ(answer, 'N');
  EXPECT_NE(output().find("1234 bytes, modified on 2024-05-17 14:02"), std::string::npos);
}

TEST_F(InteractiveTerminal, ReplaceWordsMapToAnswers) {
  struct Case {
    const char* input;
    char expected;
  };
  const Case cases[] = {
      {"y\n", 'Y'}, {"yes\n", 'Y'}, {"n\n", 'N'}, {"A\n", 'Y'}, {"all\n", 'Y'},
      {"q\n", 'C'}, {"N\n", 'N'}, {"none\n", 'N'}, {"", 'C'},  // closed input: cancel
  };
  for (const Case& c : cases) {
    resetInteractionStateForTests();
    StdinFeed feed(c.input);
    ASSERT_TRUE(feed.ok);
    TerminalUi ui(options());
    setUserInterface(&ui);
    char name[kMaxPath] = "a.txt";
    char answer = '?';
    askReplace(answer, name, 1, 0);
    EXPECT_EQ(answer, c.expected) << "input " << c.input;
  }
}

TEST_F(InteractiveTerminal, NextVolumeAndRetry) {
  StdinFeed feed("\nother.part2.kel\nq\nx\nretry\nc\n");
  ASSERT_TRUE(feed.ok);
  TerminalUi ui(options());
  setUserInterface(&ui);
  char volume[kMaxPath] = "data.part2.kel";
  EXPECT_EQ(askNextVolume(volume), 1);  // Enter: the same name again
  EXPECT_STREQ(volume, "data.part2.kel");
  EXPECT_EQ(askNextVolume(volume), 1);
  EXPECT_STREQ(volume, "other.part2.kel");
  EXPECT_EQ(askNextVolume(volume), 0);
  EXPECT_TRUE(ui.promptRetryWrite("Write error"));  // "x" is asked again
  EXPECT_FALSE(ui.promptRetryWrite("Write error"));
  EXPECT_FALSE(ui.promptRetryWrite("Write error"));  // closed input
}

TEST_F(Terminal, ProgressBarIsRedrawnOnlyWhenThePercentageChanges) {
  TerminalOptions o;
  o.display = DISPLAY_TERMINAL;
  TerminalUi ui(o);
  setUserInterface(&ui);
  showProgress(1000, 100);
  showProgress(1000, 101);  // still 10 %
  showProgress(1000, 110);
  logInfo("Extracting %s", "a.txt");
  ui.clearProgress();
  std::string out = output();

  size_t bar10 = out.find("]  10%");
  size_t bar11 = out.find("]  11%");
  ASSERT_NE(bar10, std::string::npos) << out;
  ASSERT_NE(bar11, std::string::npos) << out;
  EXPECT_EQ(out.find("]  10%", bar10 + 1), std::string::npos) << "drawn twice";
  // The log line starts on a blanked line and the bar comes back after it.
  size_t line = out.find("\rExtracting a.txt\n");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_LT(bar11, line);
  EXPECT_NE(out.find("]  11%", line), std::string::npos);
  // Finally the bar is blanked out: the output ends with a carriage return.
  EXPECT_EQ(out.back(), '\r');
}

TEST_F(Terminal, ErrorLinesAreMarkedOnATerminal) {
  TerminalOptions o;
  o.display = DISPLAY_TERMINAL;
  TerminalUi ui(o);
  setUserInterface(&ui);
  logError("Cannot open %s", "a.txt");
  std::string out = output();
  EXPECT_NE(out.find("Error: Cannot open a.txt"), std::string::npos) << out;
#ifndef _WIN32
  // Red on, then back to normal before the line end (the Windows console
  // takes colours through its API, not in the text).
  EXPECT_EQ(out, "\x1b[1;31mError: Cannot open a.txt\x1b[0m\n");
#endif
}

#ifndef _WIN32
TEST_F(Terminal, InterruptKeyRequestsABreak) {
  TerminalOptions o = plainOptions();
  o.catchBreak = true;
  {
    TerminalUi ui(o);
    setUserInterface(&ui);
    pumpOneMessage();
    EXPECT_EQ(userBreakState, 0);
    raise(SIGINT);
    EXPECT_EQ(userBreakState, 0);  // taken at the next dispatched message
    EXPECT_FALSE(announceFile("a.txt", false));
    EXPECT_EQ(userBreakState, 1);
    setUserInterface(nullptr);
  }
  // The front end is gone: the default handling is back.
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}
#endif

}  // namespace
