// A front end for tests: records what the module shows and asks, and answers
// from queues the test fills beforehand.
//
//   RecordingUi ui;                        // or derive the fixture from
//   ScopedUserInterface scope(ui);           // InteractionTest, which does both
//   ui.passwords.push_back("secret");
//   ui.replaceAnswers.push_back(REPLACE_RENAME);
//   ui.renames.push_back("other.txt");
//   ... run the code under test ...
//   EXPECT_EQ(ui.errorLines(), std::vector<std::string>{"CRC failed in a.txt"});
//
// An empty queue answers like a closed dialog: Cancel for the password, the
// next volume, the rename and the write retry; 0 ("could not be shown") for
// the replace question.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/interaction.h"

// Answers of the replace question, as UserInterface::promptReplace returns them.
enum ReplaceAnswer : int {
  REPLACE_NOT_SHOWN = 0,
  REPLACE_YES = 1,
  REPLACE_NO = 2,
  REPLACE_YES_TO_ALL = 3,
  REPLACE_RENAME = 4,
  REPLACE_CANCEL = 5,
  REPLACE_NO_TO_ALL = 6,
};

class RecordingUi : public UserInterface {
public:
  struct Line {
    bool isError;
    std::string text;
  };
  struct Progress {
    u64 total;
    u64 position;
  };
  enum PromptKind { PROMPT_PASSWORD, PROMPT_NEXT_VOLUME, PROMPT_REPLACE, PROMPT_RENAME, PROMPT_RETRY_WRITE };
  struct Prompt {
    PromptKind kind;
    std::string text;   // the name shown (file, volume) or the retry message
    int passwordKind;   // PROMPT_PASSWORD: 1 file, 2 headers
    u32 newSize;        // PROMPT_REPLACE
    u32 newTime;        // PROMPT_REPLACE
  };

  // ---- what happened, in order ----
  std::vector<Line> lines;
  std::vector<Progress> progress;
  std::vector<Prompt> prompts;
  int dispatchCount = 0;
  int fatalFinishCount = 0;

  // ---- scripted answers, taken from the front ----
  // A password, or nullopt for Cancel.
  std::deque<std::optional<std::string>> passwords;
  // A volume name to retry with ("" retries the name unchanged), or nullopt
  // for Cancel.
  std::deque<std::optional<std::string>> nextVolumes;
  std::deque<int> replaceAnswers;
  // The new name, or nullopt for Cancel.
  std::deque<std::optional<std::string>> renames;
  std::deque<bool> retryAnswers;

  // Runs on every dispatched message, e.g. to press Cancel in the middle of
  // an extraction: ui.onDispatch = [] { userBreakState = 1; };
  std::function<void()> onDispatch;

  // ---- convenience views ----
  std::vector<std::string> infoLines() const;
  std::vector<std::string> errorLines() const;
  // Every line, error lines prefixed with "! ", joined with line feeds.
  std::string transcript() const;
  int promptCount(PromptKind kind) const;
  // Forgets everything recorded (the answer queues stay).
  void clearRecord();

  void appendLogLine(bool isError, const char* text) override;
  void setProgress(u64 total, u64 position) override;
  void dispatchOneMessage() override;
  bool promptPassword(int kind, const char* name, char* out, int capacity) override;
  int promptNextVolume(char* nameBuffer) override;
  int promptReplace(const char* name, u32 newSize, u32 newTime) override;
  bool promptRename(char* nameBuffer) override;
  bool promptRetryWrite(const char* text) override;
  void finishAfterFatalError() override;
};

// Installs a front end for its lifetime with the shared interaction state
// reset, and resets it again afterwards.
class ScopedUserInterface {
public:
  explicit ScopedUserInterface(UserInterface& ui);
  ~ScopedUserInterface();
  ScopedUserInterface(const ScopedUserInterface&) = delete;
  ScopedUserInterface& operator=(const ScopedUserInterface&) = delete;

private:
  UserInterface* previous;
};

// Fixture: every test starts from a fresh interaction state with `ui`
// installed.
class InteractionTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  RecordingUi ui;
};
