#include "platform/exit_status.h"

#include "platform/disk_file.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "ui/interaction.h"

ExitStatus exitStatus;

void resetStatus() { exitStatus.code = 0; }

// Severity is not the numeric order: a warning or a user break only fills an
// empty status, a fatal error (2) only replaces a warning, and the specific
// errors (CRC, write, open, memory, create) always win, the later over the
// earlier. So a milder code never hides a more telling one.
void setCode(int c) {
  switch (c) {
    case EXIT_WARNING:
    case EXIT_USER_BREAK:
      if (exitStatus.code == EXIT_OK) exitStatus.code = c;
      break;
    case EXIT_FATAL:
      if (exitStatus.code == EXIT_OK || exitStatus.code == EXIT_WARNING) exitStatus.code = c;
      break;
    default:
      exitStatus.code = c;
      break;
  }
}

void exitWith(int c) {
  setCode(c);
  DiskFile::closeAllFiles();
  finishAfterFatalError();
  // The process ends with the code of this event, not the merged status:
  // a break after a CRC error still ends with 255.
  endProcess(c);
}

namespace {

// One error line with the message text; the name fills its "%s" (texts
// without one simply ignore the extra argument).
void reportText(int id, const char* name) { reportError(nullptr, loadText(id), name ? name : ""); }

}  // namespace

void reportMemoryError() {
  // Straight to the log: this line must appear even after a user break.
  const char* text = loadText(MSG_NO_MEMORY);
  if (*text) logError("%s", text);
  exitWith(EXIT_MEMORY);
}

void reportOpenError(const char* name) { reportText(MSG_CANNOT_OPEN, name); }

void reportCreateError(const char* name) { reportText(MSG_CANNOT_CREATE, name); }

void reportReadError(const char* name) {
  reportText(MSG_READ_ERROR, name);
  exitWith(EXIT_FATAL);
}

void reportSeekError(const char*) { exitWith(EXIT_FATAL); }

void reportCloseError(const char* name) {
  reportText(MSG_CLOSE_ERROR, name);
  exitWith(EXIT_FATAL);
}

void reportWriteError(const char* name) {
  reportText(MSG_WRITE_ERROR, name);
  exitWith(EXIT_WRITE);
}

bool askRetryWrite(const char* name) {
  UserInterface* ui = currentUserInterface();
  if (!ui) return false;
  char text[kMaxPath + kMessageTextSize];
  formatText(text, sizeof text, loadText(MSG_WRITE_ERROR), name ? name : "");
  // The caller may still want the cause of the failed write after the
  // question, and showing a window can overwrite it.
  int savedError = lastOsError();
  bool retry = ui->promptRetryWrite(text);
  setLastOsError(savedError);
  return retry;
}
