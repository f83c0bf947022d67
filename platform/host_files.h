// The system calls behind DiskFile, the file-system operations and the time
// conversions. Each OS backend (platform/posix, platform/win32) carries them
// out; the policy around them (error reports, retries, the open-file table,
// name pairs, calendar arithmetic) is portable and lives in the callers.
//
// Where a call takes a narrow name and a wide name, the wide name is null
// unless the caller has chosen the wide form (useWideName); the backend then
// uses the wide name and ignores the narrow one.
#pragma once

#include "platform/disk_file.h"
#include "platform/types.h"

namespace host {

// ---- handles ----

// An existing file, read access (plus write with update); invalid on failure.
FileHandle openFile(const char* name, const WChar* wideName, bool update, bool shareWrite);
// A new or emptied file with read and write access; invalid on failure.
FileHandle createFile(const char* name, const WChar* wideName);
bool closeFile(FileHandle file);
// Bytes read, 0 at the end, -1 on failure.
int readFile(FileHandle file, void* buffer, u32 count);
// True when all count bytes were written; *written counts them in any case.
bool writeFile(FileHandle file, const void* buffer, u32 count, u32* written);
// Moves the file pointer; *position receives the new one. A negative
// result position fails.
bool seekFile(FileHandle file, i64 offset, SeekMethod method, i64* position);
// The file ends at the current position.
bool truncateFile(FileHandle file);
bool isDeviceFile(FileHandle file);
// File times in 100-ns units since 1601 (UTC); null leaves one alone.
bool setFileTimes(FileHandle file, const u64* creation, const u64* access, const u64* modification);

// ---- names ----

u32 getAttributes(const char* name, const WChar* wideName);
bool setAttributes(const char* name, const WChar* wideName, u32 attributes);
bool deleteFile(const char* name, const WChar* wideName);
// MKDIR_OK, MKDIR_FAILED or MKDIR_NO_PARENT.
int createDirectory(const char* name, const WChar* wideName);
// False when the absolute path cannot be formed or does not fit kMaxPath.
bool fullPath(const char* name, char* out);
// The times of a file or folder by narrow name (opened for writing; folders
// too); null leaves one alone.
bool setTimesByName(const char* name, const u64* creation, const u64* access,
                    const u64* modification);

// ---- directory search ----

struct FindData {
  // The found name without folder: narrow for a narrow search, wide for a
  // wide one (the other form is left untouched).
  char name[kMaxPath];
  WChar wideName[kMaxPath];
  char shortName[32];
  u64 size;
  u32 attributes;
  u64 creation;
  u64 access;
  u64 modification;
};
// Starts a search for pattern (a folder part plus a name part that may hold
// '*' and '?'); the wide pattern when widePattern is not null. Null when
// nothing matches, else the open search with the first match in data.
void* findFirst(const char* pattern, const WChar* widePattern, FindData& data);
// The next match of a search from findFirst (in the same form).
bool findNext(void* search, bool wide, FindData& data);
void findClose(void* search);

// ---- local time ----

// The system's local time for a UTC file time, and back; both in 100-ns
// units since 1601.
bool utcToLocal(u64 utc, u64& local);
bool localToUtc(u64 local, u64& utc);

}  // namespace host
