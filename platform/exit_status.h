// The process-wide exit status and the error reporters of file operations.
#pragma once

enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_WARNING = 1,
  EXIT_FATAL = 2,
  EXIT_CRC = 3,
  EXIT_WRITE = 5,
  EXIT_OPEN = 6,
  EXIT_MEMORY = 8,
  EXIT_CREATE = 9,
  EXIT_USER_BREAK = 255,
};

struct ExitStatus {
  int code = 0;
};

extern ExitStatus exitStatus;

void resetStatus();
// Merges c into the status: 1 and 255 only over 0, 2 over 0 and 1, every
// other code always.
void setCode(int c);

// Merges c, closes every open file (deleting unfinished output), lets the
// front end finish, and ends the process with exit code c.
[[noreturn]] void exitWith(int c);

[[noreturn]] void reportMemoryError();
void reportOpenError(const char* name);
void reportCreateError(const char* name);
[[noreturn]] void reportReadError(const char* name);
[[noreturn]] void reportSeekError(const char* name);
[[noreturn]] void reportCloseError(const char* name);
[[noreturn]] void reportWriteError(const char* name);
// The Retry/Cancel question after a failed write; true for Retry.
bool askRetryWrite(const char* name);
