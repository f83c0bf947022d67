// Messages and interaction hooks.
//
// The archive, extraction and platform code never touch a window or a
// terminal. They report, show progress, ask questions and check for a user
// break only through the operations declared here. The policies that every
// front end shares (counting error lines, silence after a break, asking for
// the password once per process, the replace answers) live in
// interaction.cpp; what is shown and how the user answers is left to the
// installed UserInterface: the Windows dialogs, the terminal front end, or a
// recording one in the tests.
#pragma once

#include "platform/types.h"

// Numbers of the module's message texts (see loadText).
enum MessageId : int {
  MSG_SELECT_DEST_FOLDER = 100,
  MSG_EXTRACTING = 101,
  MSG_SKIPPING = 102,
  MSG_UNEXPECTED_END = 103,
  MSG_FILE_HEADER_CORRUPT = 104,
  MSG_NO_MEMORY = 107,
  MSG_UNKNOWN_METHOD = 108,
  MSG_CANNOT_OPEN = 109,
  MSG_CANNOT_CREATE = 110,
  MSG_CANNOT_CREATE_FOLDER = 111,
  MSG_ENCRYPTED_CRC_FAILED = 112,
  MSG_CRC_FAILED = 113,
  MSG_PACKED_CRC_FAILED = 114,
  MSG_WRONG_PASSWORD = 115,
  MSG_WRITE_ERROR = 116,
  MSG_READ_ERROR = 117,
  MSG_CLOSE_ERROR = 118,
  MSG_VOLUME_ABSENT = 119,
  MSG_UNKNOWN_FORMAT = 120,
  MSG_EXTRACTING_FROM = 121,
  MSG_NEXT_VOLUME = 123,
  MSG_ARCHIVE_HEADER_CORRUPT = 124,
  MSG_CLOSE = 125,
  MSG_ERROR = 126,
  MSG_ERRORS_ENCOUNTERED = 127,
  MSG_BYTES = 128,
  MSG_MODIFIED_ON = 129,
  MSG_FOLDER_NOT_ACCESSIBLE = 130,
  MSG_FILES_NOT_CREATED = 131,
  MSG_FILES_CORRUPT = 132,
  MSG_ALL_FILES = 133,
  MSG_START_TEXT_1 = 150,
  MSG_START_TEXT_2 = 151,
  MSG_START_TEXT_3 = 152,
  MSG_START_TEXT_4 = 153,
  MSG_START_TEXT_5 = 154,
  MSG_START_TEXT_6 = 155,
};

// 0: no break; 1: the user asked to stop; 2: the start window is closing.
// Only grows within a run.
extern int userBreakState;
// Number of error lines written to the log. Only grows.
extern int loggedErrorCount;

// Size of one message text buffer, terminator included.
constexpr int kMessageTextSize = 256;

// The text of a message number; empty for numbers without a text. The result
// lives in one of eight rotating buffers, so eight results can be held at
// once; the eighth further call reuses the buffer.
const char* loadText(int id);

// Rewrites a message text in place (at most capacity bytes with the
// terminator), e.g. through a loaded message catalog. Every loadText result,
// the empty one included, passes through the installed translator; null
// installs none.
typedef void (*TextTranslator)(char* text, int capacity);
void setTextTranslator(TextTranslator translator);

// An empty message (a number without a text) is never logged: the log
// operations write no line for an empty or missing format or text.
//
// One normal line, formatted with the wvsprintfA rules, cut to 1023 characters.
void logInfo(const char* format, ...) TESSEL_PRINTF(1, 2);
// One normal line holding text unchanged (not used as a format).
void logText(const char* text);
// format null: only counts; empty: nothing; otherwise one error line + count.
// Also written after a break.
void logError(const char* format, ...) TESSEL_PRINTF(1, 2);
// Silent after a break or for an empty format; keeps the OS last-error value.
void reportError(const void* source, const char* format, ...) TESSEL_PRINTF(2, 3);
// "Extracting %s" or "Skipping %s", one message dispatched; false after a break.
bool announceFile(const char* name, bool skipping);
// Passes the amounts to the front end, then dispatches one message.
void showProgress(u64 total, u64 position);
void pumpOneMessage();
// position as a share of total, 0..100, in 32-bit arithmetic.
int percentOf(u64 position, u64 total);

// kind 1: a file, 2: encrypted headers. Asked once per process; every later
// call returns the same password, also when it proved wrong. Cancel: out is
// empty, userBreakState 1, false.
bool askPassword(int kind, const char* name, char* out, int capacity);
// Overwrites the remembered password with zeros (on the way out).
void wipeSavedPassword();
// 1: try again with the (possibly changed) name in nameBuffer; 0: give up.
int askNextVolume(char* nameBuffer);
// answer becomes 'Y', 'N', 'R' (new name in nameBuffer) or 'C'; unchanged
// when no question could be shown. newTime is a DOS date and time.
// nameBuffer holds kMaxPath bytes.
void askReplace(char& answer, char* nameBuffer, u32 newSize, u32 newTime);
// The overwrite mode of the installer script: overwriteAll answers every
// replace question with 'Y', skipAll with 'N', neither asks. "Yes to all" and
// "No to all" switch them on during the run.
void setOverwriteMode(bool overwriteAll, bool skipAll);
bool overwriteAllEnabled();
bool skipAllEnabled();
// Called by the fatal-exit path just before the process ends.
void finishAfterFatalError();

// The front end. Every method is called from the one thread of the module.
class UserInterface {
public:
  virtual ~UserInterface() = default;
  virtual void appendLogLine(bool isError, const char* text) = 0;
  virtual void setProgress(u64 total, u64 position) = 0;
  // Handle at most one pending event (window message, terminal input).
  virtual void dispatchOneMessage() = 0;
  // The password question; true with a password in out.
  virtual bool promptPassword(int kind, const char* name, char* out, int capacity) = 0;
  // The next-volume question: 1 retry with nameBuffer, 0 cancel.
  virtual int promptNextVolume(char* nameBuffer) = 0;
  // The replace question: 1 yes, 2 no, 3 yes to all, 4 rename, 5 cancel,
  // 6 no to all, 0 when it could not be shown.
  virtual int promptReplace(const char* name, u32 newSize, u32 newTime) = 0;
  // The rename question. nameBuffer (kMaxPath bytes) holds the current name;
  // true with the new, non-empty name in it.
  virtual bool promptRename(char* nameBuffer) = 0;
  // The write-error box: true for Retry.
  virtual bool promptRetryWrite(const char* text) = 0;
  virtual void finishAfterFatalError() = 0;
};

// Installs the front end; null shows nothing and answers every question with
// a cancel.
void setUserInterface(UserInterface* ui);
UserInterface* currentUserInterface();

// Tests only: back to the state of a fresh process (no break, no errors
// counted, no saved password, overwrite mode "ask"). The front end and the
// translator stay installed.
void resetInteractionStateForTests();
