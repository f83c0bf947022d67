// The terminal front end: log lines and a progress bar on standard error,
// questions answered on standard input or from options given up front.
//
// Used where there is no window (the kel tool, the module on POSIX). When
// nobody can answer (not interactive), every question gets the answer that
// loses nothing: no password means the encrypted files are not extracted,
// an existing file is kept, a missing volume and a failed write give up.
#pragma once

#include "ui/interaction.h"

enum TerminalDisplay : int {
  // Colour and progress bar when standard error is a terminal.
  DISPLAY_AUTO,
  // Plain lines only, whatever standard error is.
  DISPLAY_PLAIN,
  // Colour and progress bar even when standard error is not a terminal.
  DISPLAY_TERMINAL,
};

struct TerminalOptions {
  // Questions may be asked on standard input.
  bool interactive = false;
  // Answers to the replace question without asking: replace (assumeYes wins
  // over assumeNo) or keep the existing file.
  bool assumeYes = false;
  bool assumeNo = false;
  // Answer to the password question; null or empty to ask. The text must
  // outlive the front end.
  const char* password = nullptr;
  TerminalDisplay display = DISPLAY_AUTO;
  // The interrupt key requests a break (userBreakState 1) at the next
  // dispatched message instead of ending the process at once, so that
  // unfinished output files are removed on the way out.
  bool catchBreak = false;
};

class TerminalUi final : public UserInterface {
public:
  explicit TerminalUi(const TerminalOptions& options);
  ~TerminalUi() override;
  TerminalUi(const TerminalUi&) = delete;
  TerminalUi& operator=(const TerminalUi&) = delete;

  void appendLogLine(bool isError, const char* text) override;
  void setProgress(u64 total, u64 position) override;
  void dispatchOneMessage() override;
  bool promptPassword(int kind, const char* name, char* out, int capacity) override;
  int promptNextVolume(char* nameBuffer) override;
  int promptReplace(const char* name, u32 newSize, u32 newTime) override;
  bool promptRename(char* nameBuffer) override;
  bool promptRetryWrite(const char* text) override;
  void finishAfterFatalError() override;

  // Removes the progress bar from the screen, e.g. when the work is done.
  void clearProgress();

private:
  void drawBar(int percent);
  // Asks on standard input; false when nothing could be read.
  bool ask(const char* question, char* answer, int capacity, bool echo);

  TerminalOptions options;
  bool fancy;          // colour and progress bar
  bool barShown = false;
  int barPercent = -1;
  int barLength = 0;   // characters of the bar, for erasing it
  char errorPrefix[64];
};
