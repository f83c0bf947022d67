// The questions: password once per process, next volume, and the replace
// question with its overwrite mode, all-answers memory and rename loop.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/recording_ui.h"
#include "ui/interaction.h"

namespace {

using Password = InteractionTest;
using NextVolume = InteractionTest;
using Replace = InteractionTest;

// Only one prompt is recorded, so the password saved from the first call comes back for a later
// call of another kind and name; "right" stays in the queue.
TEST_F(Password, AskedOnceAndReusedEvenWhenWrong) {
  ui.passwords.push_back("wrong");
  ui.passwords.push_back("right");  // never asked for
  char out[128];
  ASSERT_TRUE(askPassword(1, "a.txt", out, sizeof out));
  EXPECT_STREQ(out, "wrong");
  // The first file failed its CRC check with it; the next file still gets it.
  memset(out, 'x', sizeof out);
  ASSERT_TRUE(askPassword(2, "archive.kel", out, sizeof out));
  EXPECT_STREQ(out, "wrong");
  ASSERT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 1);
  EXPECT_EQ(ui.prompts[0].text, "a.txt");
  EXPECT_EQ(ui.prompts[0].passwordKind, 1);
  EXPECT_EQ(userBreakState, 0);
}

// A queued nullopt is Cancel: askPassword returns false, empties out and sets userBreakState to 1.
TEST_F(Password, CancelEmptiesTheOutputAndRequestsABreak) {
  ui.passwords.push_back(std::nullopt);
  char out[128] = "left over";
  EXPECT_FALSE(askPassword(1, "a.txt", out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(userBreakState, 1);
}

// The queue is empty, so RecordingUi answers Cancel; the break state 2 set before must stay 2, not
// drop to 1.
TEST_F(Password, CancelDoesNotLowerAClosingWindowsBreak) {
  userBreakState = 2;
  char out[128];
  EXPECT_FALSE(askPassword(1, "a.txt", out, sizeof out));
  EXPECT_EQ(userBreakState, 2);
}

// An empty answer returns false without a break and is not saved, so the call for b.txt prompts
// again and gets "second".
TEST_F(Password, AnEmptyAnswerIsNoPasswordAndAsksAgainLater) {
  ui.passwords.push_back("");
  ui.passwords.push_back("second");
  char out[128];
  EXPECT_FALSE(askPassword(1, "a.txt", out, sizeof out));
  EXPECT_EQ(userBreakState, 0);
  EXPECT_TRUE(askPassword(1, "b.txt", out, sizeof out));
  EXPECT_STREQ(out, "second");
}

// 300 characters fit a 128-byte buffer as 127 plus the terminator; the 4-byte buffer then gets
// "ppp" from the saved password without a new prompt.
TEST_F(Password, LimitsAndWipe) {
  ui.passwords.push_back(std::string(300, 'p'));
  char out[128];
  ASSERT_TRUE(askPassword(1, "a.txt", out, sizeof out));
  EXPECT_EQ(strlen(out), 127u);  // at most 127 characters are remembered

  char small[4];
  ASSERT_TRUE(askPassword(1, "a.txt", small, sizeof small));
  EXPECT_STREQ(small, "ppp");

  // After the wipe the next call prompts again, which makes two password prompts in all.
  wipeSavedPassword();
  ui.passwords.push_back("new");
  ASSERT_TRUE(askPassword(1, "a.txt", out, sizeof out));
  EXPECT_STREQ(out, "new");
  EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_PASSWORD), 2);
}

// The first answer replaces the name, "" returns 1 and keeps the edited name, and nullopt returns
// 0.
TEST_F(NextVolume, RetryWithTheEditedOrTheSameNameOrGiveUp) {
  ui.nextVolumes.push_back("d:\\other.part2.kel");
  ui.nextVolumes.push_back("");  // OK without editing
  ui.nextVolumes.push_back(std::nullopt);
  char name[kMaxPath] = "data.part2.kel";
  EXPECT_EQ(askNextVolume(name), 1);
  EXPECT_STREQ(name, "d:\\other.part2.kel");
  EXPECT_EQ(askNextVolume(name), 1);
  EXPECT_STREQ(name, "d:\\other.part2.kel");
  EXPECT_EQ(askNextVolume(name), 0);
  // The first prompt recorded the name as it stood before the edit.
  EXPECT_EQ(ui.prompts[0].text, "data.part2.kel");
  // Giving up on a volume is reported by the caller, it is no break.
  EXPECT_EQ(userBreakState, 0);
}

// Each dialog answer maps to one answer character; 0 and the unknown 42 leave '?' in place, and
// only Cancel sets a break.
TEST_F(Replace, SingleAnswers) {
  struct Case {
    int dialogAnswer;
    char expected;
    int breakState;
  };
  const Case cases[] = {
      {REPLACE_YES, 'Y', 0},
      {REPLACE_NO, 'N', 0},
      {REPLACE_CANCEL, 'C', 1},
      {REPLACE_NOT_SHOWN, '?', 0},  // the answer stays as it was
      {42, '?', 0},
  };
  for (const Case& c : cases) {
    // Resetting per case keeps the break set by Cancel from carrying into the next case.
    resetInteractionStateForTests();
    ui.replaceAnswers = {c.dialogAnswer};
    char name[kMaxPath] = "a.txt";
    char answer = '?';
    askReplace(answer, name, 100, 0x58A47000);
    EXPECT_EQ(answer, c.expected) << "dialog answer " << c.dialogAnswer;
    EXPECT_EQ(userBreakState, c.breakState) << "dialog answer " << c.dialogAnswer;
    EXPECT_STREQ(name, "a.txt");
  }
  // The size and time reach the dialog unchanged.
  ASSERT_FALSE(ui.prompts.empty());
  EXPECT_EQ(ui.prompts[0].newSize, 100u);
  EXPECT_EQ(ui.prompts[0].newTime, 0x58A47000u);
}

// setOverwriteMode(true, false) answers 'Y' and (false, true) answers 'N', both without a prompt.
TEST_F(Replace, OverwriteModeAnswersWithoutAsking) {
  char name[kMaxPath] = "a.txt";
  char answer = '?';
  setOverwriteMode(true, false);
  askReplace(answer, name, 1, 0);
  EXPECT_EQ(answer, 'Y');
  setOverwriteMode(false, true);
  askReplace(answer, name, 1, 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_TRUE(ui.prompts.empty());
}

// One queued answer serves all three calls; resetting and clearing per case makes the prompt count
// apply to each answer alone. The last case is No to all, after which skipAllEnabled must hold.
TEST_F(Replace, AllAnswersAreRemembered) {
  struct Case {
    int dialogAnswer;
    char expected;
  };
  for (Case c : {Case{REPLACE_YES_TO_ALL, 'Y'}, Case{REPLACE_NO_TO_ALL, 'N'}}) {
    resetInteractionStateForTests();
    ui.clearRecord();
    ui.replaceAnswers = {c.dialogAnswer};
    char name[kMaxPath] = "a.txt";
    for (int i = 0; i < 3; i++) {
      char answer = '?';
      askReplace(answer, name, 1, 0);
      EXPECT_EQ(answer, c.expected);
    }
    EXPECT_EQ(ui.promptCount(RecordingUi::PROMPT_REPLACE), 1);
  }
  EXPECT_TRUE(skipAllEnabled());
}

// The order is Replace, Rename cancelled, Replace again, Rename returned empty, Replace answered
// No. Even though the empty rename writes "" into the buffer, the name shown and returned must
// stay the original.
TEST_F(Replace, RenameCancelledAsksAgain) {
  ui.replaceAnswers = {REPLACE_RENAME, REPLACE_RENAME, REPLACE_NO};
  ui.renames.push_back(std::nullopt);  // Cancel
  ui.renames.push_back("");            // OK with the field emptied
  char name[kMaxPath] = "dir\\a.txt";
  char answer = '?';
  askReplace(answer, name, 1, 0);
  EXPECT_EQ(answer, 'N');
  EXPECT_STREQ(name, "dir\\a.txt");
  ASSERT_EQ(ui.prompts.size(), 5u);
  const RecordingUi::PromptKind order[] = {RecordingUi::PROMPT_REPLACE, RecordingUi::PROMPT_RENAME,
                                           RecordingUi::PROMPT_REPLACE, RecordingUi::PROMPT_RENAME,
                                           RecordingUi::PROMPT_REPLACE};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(ui.prompts[i].kind, order[i]) << i;
    EXPECT_EQ(ui.prompts[i].text, "dir\\a.txt") << i;  // the name is intact each time
  }
}

// The path here is 156 characters; the answer is 'R' and the buffer must hold the full new name.
TEST_F(Replace, RenameGivesTheNewNameWhole) {
  // A long path must come back whole, not cut at some field width: a cut
  // path would put the file somewhere else.
  std::string longName = "C:\\Program Files\\Some Vendor\\Some Product\\subfolder\\" + std::string(100, 'r') + ".txt";
  ui.replaceAnswers = {REPLACE_RENAME};
  ui.renames.push_back(longName);
  char name[kMaxPath] = "a.txt";
  char answer = '?';
  askReplace(answer, name, 1, 0);
  EXPECT_EQ(answer, 'R');
  EXPECT_EQ(std::string(name), longName);
}

// A real temporary file is made read-only so the test can check that both Yes and Yes to all clear
// that attribute.
TEST_F(Replace, YesMakesAReadOnlyFileReplaceable) {
  namespace fs = std::filesystem;
  fs::path path = fs::temp_directory_path() / "tessel_ui_replace_test.txt";
  std::string name = path.string();
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("old", f);
  fclose(f);
  ASSERT_TRUE(setAttributes(name.c_str(), nullptr, ATTR_READONLY));
  ASSERT_NE(getAttributes(name.c_str(), nullptr) & ATTR_READONLY, 0u);

  for (int dialogAnswer : {REPLACE_YES, REPLACE_YES_TO_ALL}) {
    // The attribute is set again because the previous pass cleared it.
    ASSERT_TRUE(setAttributes(name.c_str(), nullptr, ATTR_READONLY));
    ui.replaceAnswers = {dialogAnswer};
    char buffer[kMaxPath];
    strcpy(buffer, name.c_str());
    char answer = '?';
    askReplace(answer, buffer, 1, 0);
    EXPECT_EQ(answer, 'Y');
    EXPECT_EQ(getAttributes(name.c_str(), nullptr) & ATTR_READONLY, 0u) << "answer " << dialogAnswer;
    // Resetting forgets Yes to all, so the next pass is asked again instead of answered from
    // memory.
    resetInteractionStateForTests();
  }
  // Opening for writing succeeds only if the file is no longer read-only; the file is removed
  // afterwards.
  f = fopen(name.c_str(), "wb");  // writable again
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
  remove(name.c_str());
}

}  // namespace
