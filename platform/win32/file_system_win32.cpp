// Folders, attributes and directory search on Windows.
#include <string.h>
#include <windows.h>

#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/host_files.h"
#include "platform/win32/win32_host.h"

namespace host {

// The wide name is used whenever non-null, even if empty; failure gives the system's
// INVALID_FILE_ATTRIBUTES value.
u32 getAttributes(const char* name, const WChar* wideName) {
  return wideName ? GetFileAttributesW(win32::wide(wideName)) : GetFileAttributesA(name);
}

bool setAttributes(const char* name, const WChar* wideName, u32 attributes) {
  return (wideName ? SetFileAttributesW(win32::wide(wideName), attributes)
                   : SetFileAttributesA(name, attributes)) != 0;
}

bool deleteFile(const char* name, const WChar* wideName) {
  return (wideName ? DeleteFileW(win32::wide(wideName)) : DeleteFileA(name)) != 0;
}

// A missing parent folder is told apart from other failures; a folder that already exists gives
// MKDIR_FAILED.
int createDirectory(const char* name, const WChar* wideName) {
  BOOL ok = wideName ? CreateDirectoryW(win32::wide(wideName), nullptr)
                     : CreateDirectoryA(name, nullptr);
  if (ok) return MKDIR_OK;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? MKDIR_NO_PARENT
                                                                        : MKDIR_FAILED;
}

// The system returns the needed size, terminator included, when the buffer is too small, and the
// length without it when the result fits, so only n below kMaxPath means out holds the whole path.
bool fullPath(const char* name, char* out) {
  char* namePart;
  DWORD n = GetFullPathNameA(name, kMaxPath, out, &namePart);
  return n > 0 && n < static_cast<DWORD>(kMaxPath);
}

// Takes only a narrow name; the times go through setFileTimes with the same null-means-unchanged
// rule.
bool setTimesByName(const char* name, const u64* creation, const u64* access,
                    const u64* modification) {
  // Backup semantics let the call open a folder as well.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = setFileTimes(win32::fileHandleOf(h), creation, access, modification);
  CloseHandle(h);
  return ok;
}

namespace {

template <class FindDataT>
void fillCommon(const FindDataT& found, FindData& data) {
  // The size is rebuilt from its two 32-bit halves: high 1 and low 5 give 0x100000005.
  data.size = (static_cast<u64>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  data.attributes = found.dwFileAttributes;
  data.creation = win32::valueOf(found.ftCreationTime);
  data.access = win32::valueOf(found.ftLastAccessTime);
  data.modification = win32::valueOf(found.ftLastWriteTime);
}

// Fills wideName (cut to kMaxPath - 1 units) and the narrow short name; the narrow name field is
// not written here.
void fill(const WIN32_FIND_DATAW& found, FindData& data) {
  static_assert(sizeof(WCHAR) == sizeof(WChar), "UTF-16 units");
  size_t n = wcslen(found.cFileName);
  if (n > kMaxPath - 1) n = kMaxPath - 1;
  memcpy(data.wideName, found.cFileName, n * sizeof(WChar));
  data.wideName[n] = 0;
  toNarrow(reinterpret_cast<const WChar*>(found.cAlternateFileName), data.shortName,
           sizeof data.shortName);
  fillCommon(found, data);
}

// Fills the narrow name and short name, each cut to its buffer; wideName is not written here.
void fill(const WIN32_FIND_DATAA& found, FindData& data) {
  size_t n = strlen(found.cFileName);
  if (n > kMaxPath - 1) n = kMaxPath - 1;
  memcpy(data.name, found.cFileName, n);
  data.name[n] = 0;
  size_t s = strlen(found.cAlternateFileName);
  if (s > sizeof data.shortName - 1) s = sizeof data.shortName - 1;
  memcpy(data.shortName, found.cAlternateFileName, s);
  data.shortName[s] = 0;
  fillCommon(found, data);
}

}  // namespace

// Returns the search handle as an opaque pointer, or null when nothing matches or the search
// fails; data is filled only on success. Later findNext calls must pass the same wide choice, and
// findClose ends the search.
void* findFirst(const char* pattern, const WChar* widePattern, FindData& data) {
  HANDLE h;
  if (widePattern) {
    WIN32_FIND_DATAW found;
    h = FindFirstFileW(win32::wide(widePattern), &found);
    if (h != INVALID_HANDLE_VALUE) fill(found, data);
  } else {
    WIN32_FIND_DATAA found;
    h = FindFirstFileA(pattern, &found);
    if (h != INVALID_HANDLE_VALUE) fill(found, data);
  }
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// False when no entry is left or the call fails, and data is then left as it was.
bool findNext(void* search, bool wide, FindData& data) {
  if (wide) {
    WIN32_FIND_DATAW found;
    if (!FindNextFileW(static_cast<HANDLE>(search), &found)) return false;
    fill(found, data);
  } else {
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(static_cast<HANDLE>(search), &found)) return false;
    fill(found, data);
  }
  return true;
}

// Takes the pointer from a successful findFirst.
void findClose(void* search) { FindClose(static_cast<HANDLE>(search)); }

}  // namespace host
