// Messages and interaction hooks: the policies every front end shares.
//
// The front end (Windows dialogs, terminal, test recorder) only shows lines
// and asks questions. What the rest of the module relies on is decided here:
// which texts exist, when a line is counted as an error, that reports go
// quiet after a break, that the password is asked once per process, and how
// the replace answers and the yes-to-all / no-to-all memory work.
#include "ui/interaction.h"

#include <stdarg.h>
#include <string.h>

#include "platform/file_system.h"  // clearAttributes before a replace
#include "platform/last_error.h"   // reportError keeps the caller's OS error
#include "platform/strings.h"      // formatTextV, strCopyN

int userBreakState = 0;
int loggedErrorCount = 0;

namespace {

// ---------------------------------------------------------------------------
// Message texts
// ---------------------------------------------------------------------------

struct MessageText {
  int id;
  const char* text;
};

const MessageText kMessageTexts[] = {
    {MSG_SELECT_DEST_FOLDER, "Select destination folder"},
    {MSG_EXTRACTING, "Extracting %s"},
    {MSG_SKIPPING, "Skipping %s"},
    {MSG_UNEXPECTED_END, "Unexpected end of archive"},
    {MSG_FILE_HEADER_CORRUPT, "The file \"%s\" header is corrupt"},
    {MSG_NO_MEMORY, "Not enough memory"},
    {MSG_UNKNOWN_METHOD, "Unknown method in %s"},
    {MSG_CANNOT_OPEN, "Cannot open %s"},
    {MSG_CANNOT_CREATE, "Cannot create %s"},
    {MSG_CANNOT_CREATE_FOLDER, "Cannot create folder %s"},
    {MSG_ENCRYPTED_CRC_FAILED, "CRC failed in the encrypted file %s (wrong password ?)"},
    {MSG_CRC_FAILED, "CRC failed in %s"},
    {MSG_PACKED_CRC_FAILED, "Packed data CRC failed in %s"},
    {MSG_WRONG_PASSWORD, "Wrong password for %s"},
    {MSG_WRITE_ERROR, "Write error in the file %s. Probably the disk is full"},
    {MSG_READ_ERROR, "Read error in the file %s"},
    {MSG_CLOSE_ERROR, "File close error"},
    {MSG_VOLUME_ABSENT, "The required volume is absent"},
    {MSG_UNKNOWN_FORMAT, "The archive is either in unknown format or damaged"},
    {MSG_EXTRACTING_FROM, "Extracting from %s"},
    {MSG_NEXT_VOLUME, "Next volume"},
    {MSG_ARCHIVE_HEADER_CORRUPT, "The archive header is corrupt"},
    {MSG_CLOSE, "Close"},
    {MSG_ERROR, "Error"},
    {MSG_ERRORS_ENCOUNTERED,
     "Errors encountered while performing the operation\n"
     "Look at the information window for more details"},
    {MSG_BYTES, "bytes"},
    {MSG_MODIFIED_ON, "modified on"},
    {MSG_FOLDER_NOT_ACCESSIBLE, "folder is not accessible"},
    {MSG_FILES_NOT_CREATED,
     "Some files could not be created.\n"
     "Please close all applications, reboot Windows and restart this installation"},
    {MSG_FILES_CORRUPT,
     "Some installation files are corrupt.\n"
     "Please download a fresh copy and retry the installation"},
    {MSG_ALL_FILES, "All files"},
    {MSG_START_TEXT_1, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {MSG_START_TEXT_2, "<li>Use <b>Browse</b> button to select the destination"},
    {MSG_START_TEXT_3, "folder from the folders tree. It can be also entered"},
    {MSG_START_TEXT_4, "manually.</lI><br><br>"},
    {MSG_START_TEXT_5, "<lI>If the destination folder does not exist, it will be"},
    {MSG_START_TEXT_6, "created automatically before extraction.</lI></ul>"},
};

constexpr int kTextSlots = 8;
char textSlots[kTextSlots][kMessageTextSize];
int lastTextSlot = kTextSlots - 1;
TextTranslator textTranslator = nullptr;

// ---------------------------------------------------------------------------
// Shared interaction state
// ---------------------------------------------------------------------------

UserInterface* frontEnd = nullptr;

constexpr int kPasswordSize = 128;
char savedPassword[kPasswordSize];

bool overwriteAll = false;
bool skipAll = false;

// Sizes of the format buffers: a log line, and a report before it becomes a
// log line.
constexpr int kLogLineSize = 1024;
constexpr int kReportSize = 4096;

void appendLine(bool isError, const char* text) {
  if (frontEnd) frontEnd->appendLogLine(isError, text);
}

// Zeroing through a volatile pointer so that the compiler cannot drop the
// stores as dead: the buffer is not read afterwards.
void wipe(char* buffer, size_t size) {
  volatile char* p = buffer;
  for (size_t i = 0; i < size; i++) p[i] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

const char* loadText(int id) {
  lastTextSlot = (lastTextSlot + 1) % kTextSlots;
  char* slot = textSlots[lastTextSlot];
  slot[0] = 0;
  for (const MessageText& m : kMessageTexts) {
    if (m.id == id) {
      strCopyN(slot, m.text, kMessageTextSize - 1);
      slot[kMessageTextSize - 1] = 0;
      break;
    }
  }
  if (textTranslator) {
    textTranslator(slot, kMessageTextSize);
    slot[kMessageTextSize - 1] = 0;
  }
  return slot;
}

void setTextTranslator(TextTranslator translator) { textTranslator = translator; }

// ---------------------------------------------------------------------------
// Log and progress
// ---------------------------------------------------------------------------

void logInfo(const char* format, ...) {
  if (!format || !*format) return;
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  formatTextV(line, sizeof line, format, args);
  va_end(args);
  appendLine(false, line);
}

void logText(const char* text) {
  if (!text || !*text) return;
  appendLine(false, text);
}

void logError(const char* format, ...) {
  // A missing format is how callers count an error that has no text of its
  // own; an empty one comes from a message number without a text.
  if (!format) {
    loggedErrorCount++;
    return;
  }
  if (!*format) return;
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  formatTextV(line, sizeof line, format, args);
  va_end(args);
  appendLine(true, line);
  loggedErrorCount++;
}

void reportError(const void* /*source*/, const char* format, ...) {
  // After a break the remaining work unwinds through many error paths; their
  // reports would only bury the reason the run stopped.
  if (userBreakState != 0 || !format || !*format) return;
  int savedError = lastOsError();
  char message[kReportSize];
  va_list args;
  va_start(args, format);
  formatTextV(message, sizeof message, format, args);
  va_end(args);
  logError("%s", message);
  // Restored even when it was 0: the caller must find the value it had, not
  // one left behind by the front end's own output.
  setLastOsError(savedError);
}

bool announceFile(const char* name, bool skipping) {
  logInfo(loadText(skipping ? MSG_SKIPPING : MSG_EXTRACTING), name);
  pumpOneMessage();
  return userBreakState == 0;
}

void showProgress(u64 total, u64 position) {
  if (frontEnd) frontEnd->setProgress(total, position);
  pumpOneMessage();
}

void pumpOneMessage() {
  if (frontEnd) frontEnd->dispatchOneMessage();
}

// The share is computed in 32-bit arithmetic. Once position passes one
// million, position * 100 could overflow, so both amounts are divided by 256
// first: the ratio stays (almost) the same, the product then stays below
// 2^24 * 100. Amounts of 4 GiB and more are first brought into 32 bits the
// same way, by dividing both by 256 until the total fits, instead of keeping
// only their low 32 bits, which would make the share jump around.
int percentOf(u64 position, u64 total) {
  while (total > 0xFFFFFFFFu) {
    total >>= 8;
    position >>= 8;
  }
  if (total == 0) return 0;
  if (position > total) return 100;
  u32 p = static_cast<u32>(position);
  u32 t = static_cast<u32>(total);
  if (p > 1000000) {
    p >>= 8;
    t >>= 8;  // t >= p > 3906 afterwards, never 0
  }
  return static_cast<int>(p * 100 / t);
}

// ---------------------------------------------------------------------------
// Questions
// ---------------------------------------------------------------------------

bool askPassword(int kind, const char* name, char* out, int capacity) {
  if (!savedPassword[0]) {
    bool entered = frontEnd && frontEnd->promptPassword(kind, name, savedPassword, kPasswordSize);
    savedPassword[kPasswordSize - 1] = 0;
    if (!entered) {
      // A front end may have typed into the buffer before Cancel.
      wipe(savedPassword, sizeof savedPassword);
      if (out && capacity > 0) out[0] = 0;
      if (userBreakState == 0) userBreakState = 1;
      return false;
    }
  }
  if (!out || capacity <= 0) return false;
  strCopyN(out, savedPassword, static_cast<size_t>(capacity) - 1);
  out[capacity - 1] = 0;
  return out[0] != 0;
}

void wipeSavedPassword() { wipe(savedPassword, sizeof savedPassword); }

int askNextVolume(char* nameBuffer) {
  if (!frontEnd) return 0;
  return frontEnd->promptNextVolume(nameBuffer) == 1 ? 1 : 0;
}

void askReplace(char& answer, char* nameBuffer, u32 newSize, u32 newTime) {
  for (;;) {
    int result;
    if (overwriteAll)
      result = 1;
    else if (skipAll)
      result = 2;
    else
      result = frontEnd ? frontEnd->promptReplace(nameBuffer, newSize, newTime) : 0;

    switch (result) {
      case 3:
        overwriteAll = true;
        // fall through
      case 1:
        answer = 'Y';
        // A read-only file could not be replaced; the caller creates over it.
        clearAttributes(nameBuffer, nullptr);
        return;
      case 6:
        skipAll = true;
        // fall through
      case 2:
        answer = 'N';
        return;
      case 4: {
        // The front end edits a copy, so that a cancelled or emptied rename
        // shows the question again with the name intact.
        char newName[kMaxPath];
        strCopyN(newName, nameBuffer, kMaxPath - 1);
        newName[kMaxPath - 1] = 0;
        if (frontEnd->promptRename(newName)) {
          newName[kMaxPath - 1] = 0;
          if (newName[0]) {
            memcpy(nameBuffer, newName, strlen(newName) + 1);
            answer = 'R';
            return;
          }
        }
        break;  // ask the replace question again
      }
      case 5:
        if (userBreakState == 0) userBreakState = 1;
        answer = 'C';
        return;
      default:
        return;  // the question could not be shown
    }
  }
}

void setOverwriteMode(bool overwrite, bool skip) {
  overwriteAll = overwrite;
  skipAll = skip;
}

bool overwriteAllEnabled() { return overwriteAll; }

bool skipAllEnabled() { return skipAll; }

void finishAfterFatalError() {
  if (frontEnd) frontEnd->finishAfterFatalError();
}

void setUserInterface(UserInterface* ui) { frontEnd = ui; }

UserInterface* currentUserInterface() { return frontEnd; }

void resetInteractionStateForTests() {
  userBreakState = 0;
  loggedErrorCount = 0;
  wipeSavedPassword();
  overwriteAll = false;
  skipAll = false;
}
