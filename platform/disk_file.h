// One open operating-system file with the module's error policy.
//
// Read, seek and close failures of a file that reports errors end the
// process (exit code 2); a failed write asks the user to retry or cancel
// (exit code 5); a file that was created here is deleted again unless it was
// closed properly. Every open file is listed in a process-wide table of 256
// slots, so the fatal-exit path can close them all and delete unfinished
// output (closeAllFiles).
//
// Every name travels as a pair: the narrow name (ANSI code page) and an
// optional wide twin. The wide system calls are used when windowsNtVersion()
// is not 0 and the wide name is present and non-empty; the narrow ones
// otherwise (useWideName).
#pragma once

#include "platform/types.h"

// The system handle: a HANDLE on Windows, a file descriptor on POSIX. Both
// fit an intptr_t, and both systems' invalid values are -1.
typedef intptr_t FileHandle;
constexpr FileHandle kInvalidFileHandle = -1;

enum SeekMethod : int {
  SEEK_FROM_BEGIN = 0,
  SEEK_FROM_CURRENT = 1,
  SEEK_FROM_END = 2,
};

// Slots of the open-file table. A file opened while all are taken still
// works, but the fatal-exit path does not know about it.
constexpr int kOpenFileSlots = 256;

// The device retry of read: some systems refuse large reads from consoles
// and pipes that they would serve in smaller pieces.
constexpr u32 kDeviceReadChunk = 20000;

// The major version of Windows NT, or 0 on Windows 9x. Asked once per
// process. Non-zero selects the wide (UTF-16) file functions. On POSIX it is
// a fixed non-zero value (see the backend).
int windowsNtVersion();

// True when a call for this name pair goes to the wide system function.
bool useWideName(const WChar* wideName);

struct TimeStamp;

class DiskFile {
public:
  DiskFile() = default;
  // An open handle is closed, or the file removed when it was created here
  // and not yet closed.
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens an existing file for reading (and writing with update). The
  // handle is shared for reading, and also for writing when shareWrite (the
  // argument or the field) is set. Either name may be null or empty; a
  // name given only in wide form is also stored narrow. No message.
  bool open(const char* fileName, const WChar* wideFileName = nullptr, bool update = false,
            bool shareWrite = false);
  // open; on failure "Cannot open %s" through reportError.
  bool openReported(const char* fileName, const WChar* wideFileName = nullptr);
  // Creates (or empties) the file for reading and writing; the file is
  // deleted again if it is destroyed or the process ends before close.
  bool create(const char* fileName, const WChar* wideFileName = nullptr);
  // create; on failure exit status 9 and "Cannot create %s".
  bool createReported(const char* fileName, const WChar* wideFileName = nullptr);
  // True when there was nothing to close or closing worked. A failure with
  // reportErrors ends the process with code 2.
  bool close();
  // Closes and deletes the file by name; false when allowDelete is clear.
  bool remove();

  // Bytes read (0 at the end), or -1 on failure when errors are not
  // reported. Counts are below 2^31.
  int read(void* buffer, size_t count);
  // One byte, 0 when nothing could be read.
  u8 readByte();
  // Writes the whole buffer. With reportErrors a failure asks Retry or
  // Cancel, and Cancel ends the process with code 5. The result tells
  // whether everything was written (always true when errors are reported,
  // since a failure then never returns).
  bool write(const void* buffer, size_t count);
  // A negative offset from the current position or the end is made absolute
  // first. A failure with reportErrors ends the process with code 2.
  bool seek(i64 offset, SeekMethod method);
  // The current position; -1 on failure when errors are not reported.
  i64 tell();
  // The file's size; the position is kept.
  i64 length();
  // Reserves size bytes on disk before writing, so the file is laid out in
  // one piece; the position ends up at 0.
  void preallocate(i64 size);
  // Cuts the file at the current position.
  bool truncate();
  // A console, other character device, pipe or socket.
  bool isDevice();

  // Sets the given times (year 0 or null: left as they are).
  bool setTimes(const TimeStamp* modification, const TimeStamp* creation, const TimeStamp* access);
  // The same with raw file times (100-ns units since 1601, UTC), as a
  // directory search reports them; null leaves a time as it is.
  bool setRawTimes(const u64* modification, const u64* creation, const u64* access);
  // Sets the attributes by the file's names (the file may be closed).
  bool setAttributes(u32 attributes);

  // The fatal-exit path: closes every file in the table (deleting those
  // that were created and not yet closed) without reporting anything.
  // False when one of them could not be closed or deleted.
  static bool closeAllFiles();

  FileHandle handle = kInvalidFileHandle;
  bool deleteOnDestroy = false;
  bool allowDelete = true;
  bool reportErrors = true;
  bool shareWrite = false;
  char name[kMaxPath] = {};
  WChar wideName[kMaxPath] = {};
  // Counts every close; a PositionGuard uses it to notice that the handle
  // has changed under it (a volume switch reopens through the same object).
  u32 closeCount = 0;

private:
  void storeNames(const char* fileName, const WChar* wideFileName);
  void enterInTable();
  void leaveTable();

  static DiskFile* openFiles[kOpenFileSlots];
  // Non-zero while closeAllFiles runs; close then leaves the table to it.
  static int closeAllNesting;
};

// Remembers the position of a file and seeks back to it when it goes out of
// scope, unless the file has been closed (and maybe reopened) meanwhile.
class PositionGuard {
public:
  explicit PositionGuard(DiskFile& file);
  ~PositionGuard();
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

private:
  DiskFile* file;
  i64 position;
  u32 closeCount;
};
