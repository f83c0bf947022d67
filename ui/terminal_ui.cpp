#include "ui/terminal_ui.h"

#include <string.h>

#include "platform/console.h"
#include "platform/strings.h"  // formatText, strCopyN

namespace {

// Writes text to standard error with every control character but line feed
// and tab shown as '?'. File names come from the archive: an escape sequence
// or carriage return in one must not rewrite the terminal or forge lines.
void writeSafe(const char* text) {
  if (!text) return;
  char piece[257];
  while (*text) {
    int n = 0;
    for (; n < 256 && text[n]; n++) {
      unsigned char c = static_cast<unsigned char>(text[n]);
      piece[n] = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ? '?' : text[n];
    }
    piece[n] = 0;
    consoleWrite(piece);
    text += n;
  }
}

// An answer word: the first letter alone or the whole word, as typed.
bool isAnswer(const char* answer, char letter, const char* word) {
  if (answer[0] == letter && answer[1] == 0) return true;
  return strcmp(answer, word) == 0;
}

// Answers to the replace question and their numbers. Lower-case n is "no",
// upper-case N "no to all".
struct ReplaceWord {
  const char* word;
  int result;
};
const ReplaceWord kReplaceWords[] = {
    {"y", 1}, {"yes", 1}, {"n", 2},      {"no", 2},   {"A", 3},    {"a", 3},    {"all", 3},
    {"r", 4}, {"rename", 4}, {"q", 5}, {"quit", 5}, {"N", 6}, {"none", 6},
};

// "1234 bytes, modified on 2024-05-17 14:02" from a size and a DOS date and
// time (just "1234 bytes" without a time) (date in the high half: years since 1980, month, day; time in the low
// half: hours, minutes, seconds / 2).
void describeNewFile(char* out, size_t capacity, u32 size, u32 dosTime) {
  // loadText's rotating buffers hold both results at once.
  const char* bytes = loadText(MSG_BYTES);
  const char* modified = loadText(MSG_MODIFIED_ON);
  if (dosTime == 0) {  // no time recorded
    formatText(out, capacity, "%u %s", size, bytes);
    return;
  }
  formatText(out, capacity, "%u %s, %s %04u-%02u-%02u %02u:%02u", size, bytes, modified,
             (dosTime >> 25) + 1980, (dosTime >> 21) & 0x0F, (dosTime >> 16) & 0x1F,
             (dosTime >> 11) & 0x1F, (dosTime >> 5) & 0x3F);
}

}  // namespace

TerminalUi::TerminalUi(const TerminalOptions& opts) : options(opts) {
  switch (options.display) {
    case DISPLAY_PLAIN:
      fancy = false;
      break;
    case DISPLAY_TERMINAL:
      fancy = true;
      break;
    default:
      fancy = consoleIsTerminal();
      break;
  }
  formatText(errorPrefix, sizeof errorPrefix, "%s: ", loadText(MSG_ERROR));
  if (options.catchBreak) consoleCatchBreak(true);
}

TerminalUi::~TerminalUi() {
  clearProgress();
  if (options.catchBreak) consoleCatchBreak(false);
}

// ---------------------------------------------------------------------------
// Log and progress
// ---------------------------------------------------------------------------

void TerminalUi::appendLogLine(bool isError, const char* text) {
  bool redraw = barShown;
  clearProgress();
  if (isError) {
    // The prefix marks the line also where colour is not seen (pipes, logs).
    if (fancy) consoleSetErrorStyle(true);
    writeSafe(errorPrefix);
    writeSafe(text);
    if (fancy) consoleSetErrorStyle(false);
  } else {
    writeSafe(text);
  }
  consoleWrite("\n");
  if (redraw) drawBar(barPercent);
}

void TerminalUi::setProgress(u64 total, u64 position) {
  if (!fancy) return;
  int percent = percentOf(position, total);
  // Progress is reported for every block written; redrawing only when the
  // figure changes keeps the terminal from being flooded.
  if (barShown && percent == barPercent) return;
  drawBar(percent);
}

// "\r[#########.........]  45%", as wide as the terminal allows (up to 60
// cells). The line is left open so that the next drawing overwrites it.
void TerminalUi::drawBar(int percent) {
  int cells = consoleWidth() - 8;
  if (cells > 60) cells = 60;
  if (cells < 10) cells = 10;
  int filled = cells * percent / 100;
  char line[80];
  int n = 0;
  line[n++] = '\r';
  line[n++] = '[';
  for (int i = 0; i < cells; i++) line[n++] = i < filled ? '#' : '.';
  n += formatText(line + n, sizeof line - n, "] %3d%%", percent);
  consoleWrite(line);
  barLength = n - 1;
  barShown = true;
  barPercent = percent;
}

void TerminalUi::clearProgress() {
  if (!barShown) return;
  // Blank the whole bar line and return to its start; the next output then
  // begins on a clean line.
  char line[80];
  line[0] = '\r';
  memset(line + 1, ' ', barLength);
  line[barLength + 1] = '\r';
  line[barLength + 2] = 0;
  consoleWrite(line);
  barShown = false;
}

void TerminalUi::dispatchOneMessage() {
  if (options.catchBreak && consoleTakeBreak() && userBreakState == 0) userBreakState = 1;
}

void TerminalUi::finishAfterFatalError() {
  // Nothing stays open on a terminal; only leave the cursor on a clean line.
  clearProgress();
}

// ---------------------------------------------------------------------------
// Questions
// ---------------------------------------------------------------------------

bool TerminalUi::ask(const char* question, char* answer, int capacity, bool echo) {
  clearProgress();
  writeSafe(question);
  return consoleReadLine(answer, capacity, echo);
}

bool TerminalUi::promptPassword(int /*kind*/, const char* name, char* out, int capacity) {
  if (!out || capacity <= 0) return false;
  if (options.password && options.password[0]) {
    strCopyN(out, options.password, static_cast<size_t>(capacity) - 1);
    out[capacity - 1] = 0;
    return true;
  }
  if (!options.interactive) return false;
  clearProgress();
  writeSafe("Enter password for the encrypted file:\n  ");
  writeSafe(name);
  return ask("\nPassword: ", out, capacity, false);
}

int TerminalUi::promptNextVolume(char* nameBuffer) {
  // Without a person a retry under the same name would fail the same way.
  if (!options.interactive) return 0;
  clearProgress();
  writeSafe("You need to have the following volume to continue extraction:\n  ");
  writeSafe(nameBuffer);
  char answer[kMaxPath];
  if (!ask("\nPress Enter to try again, type another name, or q to quit: ", answer, sizeof answer,
           true))
    return 0;
  if (isAnswer(answer, 'q', "quit")) return 0;
  if (answer[0]) strCopyN(nameBuffer, answer, sizeof answer);
  return 1;
}

int TerminalUi::promptReplace(const char* name, u32 newSize, u32 newTime) {
  if (options.assumeYes) return 1;
  if (options.assumeNo) return 2;
  // Nobody to ask: keep what is there rather than destroy it unasked.
  if (!options.interactive) return 2;
  clearProgress();
  char details[160];
  describeNewFile(details, sizeof details, newSize, newTime);
  writeSafe("The following file already exists\n  ");
  writeSafe(name);
  writeSafe("\nWould you like to replace the existing file with this one (");
  writeSafe(details);
  writeSafe(")?\n");
  for (;;) {
    char answer[32];
    if (!ask("[y]es, [n]o, [A]ll, [N]one, [r]ename, [q]uit: ", answer, sizeof answer, true))
      return 5;  // input closed: nobody will answer any more
    for (const ReplaceWord& w : kReplaceWords)
      if (strcmp(answer, w.word) == 0) return w.result;
  }
}

bool TerminalUi::promptRename(char* nameBuffer) {
  if (!options.interactive) return false;
  clearProgress();
  writeSafe("Rename file\n  ");
  writeSafe(nameBuffer);
  char answer[kMaxPath];
  if (!ask("\nto: ", answer, sizeof answer, true) || !answer[0]) return false;
  strCopyN(nameBuffer, answer, sizeof answer);
  return true;
}

bool TerminalUi::promptRetryWrite(const char* text) {
  // Retrying needs someone to free the disk first.
  if (!options.interactive) return false;
  clearProgress();
  writeSafe(text);
  writeSafe("\n");
  for (;;) {
    char answer[32];
    if (!ask("[r]etry or [c]ancel: ", answer, sizeof answer, true)) return false;
    if (isAnswer(answer, 'r', "retry")) return true;
    if (isAnswer(answer, 'c', "cancel")) return false;
  }
}
