// DiskFile on Windows: CreateFile handles.
#include <string.h>
#include <windows.h>

#include "platform/disk_file.h"
#include "platform/host_files.h"
#include "platform/win32/win32_host.h"

namespace {

// Asked once; -1 until then.
int cachedPlatformId = -1;
// Meaningful only once cachedPlatformId is no longer -1.
int cachedMajorVersion = 0;

}  // namespace

// Gives the major version on an NT-family system and 0 on any other, asking the system only on the
// first call and caching both fields; a failed query caches platform id 0, so later calls also
// return 0 without asking again.
int windowsNtVersion() {
  if (cachedPlatformId == -1) {
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the structure size GetVersionExA expects");
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    // The size field must be set before the call; the system reads it to tell which structure
    // layout it was given.
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionExA(&info)) {
      cachedPlatformId = static_cast<int>(info.dwPlatformId);
      cachedMajorVersion = static_cast<int>(info.dwMajorVersion);
    } else {
      cachedPlatformId = 0;
    }
  }
  return cachedPlatformId == VER_PLATFORM_WIN32_NT ? cachedMajorVersion : 0;
}

namespace host {

// The wide name wins whenever it is non-null; only an existing file is opened, and a failed open
// comes back as kInvalidFileHandle through fileHandleOf.
FileHandle openFile(const char* name, const WChar* wideName, bool update, bool shareWrite) {
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  HANDLE h = wideName ? CreateFileW(win32::wide(wideName), access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                      : CreateFileA(name, access, share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return win32::fileHandleOf(h);
}

// CREATE_ALWAYS empties an existing file or makes a new one; other handles may read it meanwhile
// but not write.
FileHandle createFile(const char* name, const WChar* wideName) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  HANDLE h = wideName ? CreateFileW(win32::wide(wideName), access, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, 0, nullptr)
                      : CreateFileA(name, access, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  return win32::fileHandleOf(h);
}

bool closeFile(FileHandle file) { return CloseHandle(win32::handleOf(file)) != 0; }

int readFile(FileHandle file, void* buffer, u32 count) {
  DWORD done = 0;
  if (!ReadFile(win32::handleOf(file), buffer, count, &done, nullptr)) return -1;
  return static_cast<int>(done);
}

// The count actually written is stored even on failure, and a short write counts as a failure.
bool writeFile(FileHandle file, const void* buffer, u32 count, u32* written) {
  DWORD done = 0;
  BOOL ok = WriteFile(win32::handleOf(file), buffer, count, &done, nullptr);
  *written = done;
  return ok && done == count;
}

// The 64-bit offset goes in as two 32-bit halves: 0x100000010 becomes high 1 and low 0x10, and the
// call writes the new high half back into high.
bool seekFile(FileHandle file, i64 offset, SeekMethod method, i64* position) {
  LONG high = static_cast<LONG>(offset >> 32);
  // A low half of 0xFFFFFFFF is a valid result too; only the error value
  // tells a failure, so it must not be left over from an earlier call.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(win32::handleOf(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                             static_cast<DWORD>(method));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = static_cast<i64>((static_cast<u64>(static_cast<DWORD>(high)) << 32) | low);
  return true;
}

bool truncateFile(FileHandle file) { return SetEndOfFile(win32::handleOf(file)) != 0; }

// Character devices and pipes count as devices; disk files and unknown types do not.
bool isDeviceFile(FileHandle file) {
  DWORD type = GetFileType(win32::handleOf(file));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// A null pointer leaves that time unchanged; each local FILETIME is filled and passed only when
// its pointer is given.
bool setFileTimes(FileHandle file, const u64* creation, const u64* access, const u64* modification) {
  FILETIME c, a, m;
  if (creation) c = win32::fileTimeOf(*creation);
  if (access) a = win32::fileTimeOf(*access);
  if (modification) m = win32::fileTimeOf(*modification);
  return SetFileTime(win32::handleOf(file), creation ? &c : nullptr, access ? &a : nullptr,
                     modification ? &m : nullptr) != 0;
}

}  // namespace host
