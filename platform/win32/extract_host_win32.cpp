// Windows side of extract_host.h: alternate data streams and security
// descriptors of NTFS.
#include "platform/extract_host.h"

#include <windows.h>

#include "platform/charset.h"
#include "platform/disk_file.h"

// MoveFileA fails when the target name already exists.
bool renameFileByName(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

namespace {
// "file:stream" into path (kMaxPath + 2 units); false when it does not fit.
bool streamPath(const char* name, const WChar* wideName, const WChar* streamName, WChar* path) {
  // The wide name is used only when non-empty; otherwise the narrow name is converted from the
  // ANSI code page, at most kMaxPath units.
  if (wideName && wideName[0]) {
    wideCopy(path, wideName);
  } else if (!toWide(name, path, kMaxPath)) {
    return false;
  }
  // A one-letter name followed by ":stream" would read as a drive.
  if (path[0] != 0 && path[1] == 0) {
    // For example "a" becomes ".\a", so "a:stream" is not taken for drive a.
    WChar prefixed[kMaxPath + 2] = {'.', '\\'};
    wideCopy(prefixed + 2, path);
    wideCopy(path, prefixed);
  }
  // The two lengths together must stay below kMaxPath so the joined name and its terminator fit.
  if (wideLength(path) + wideLength(streamName) >= int(kMaxPath)) return false;
  wideAppend(path, streamName);
  return true;
}
}  // namespace

// One ReadFile of at most capacity bytes: a longer stream returns only its first capacity bytes,
// and any failure gives -1.
int readAlternateStream(const char* name, const WChar* wideName, const WChar* streamName, u8* buffer,
                        size_t capacity) {
  WChar path[kMaxPath + 2];
  if (!streamPath(name, wideName, streamName, path)) return -1;
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  BOOL ok = ReadFile(h, buffer, DWORD(capacity), &got, nullptr);
  CloseHandle(h);
  return ok ? int(got) : -1;
}

// Outside the NT family it reports STREAM_UNSUPPORTED without touching the file; the stream is
// opened without sharing and replaced whole.
int writeAlternateStream(const char* name, const WChar* wideName, const WChar* streamName, const u8* data,
                         size_t size) {
  if (windowsNtVersion() == 0) return STREAM_UNSUPPORTED;
  WChar path[kMaxPath + 2];
  if (!streamPath(name, wideName, streamName, path)) return STREAM_FAILED;
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return STREAM_FAILED;
  bool ok = true;
  while (size > 0 && ok) {
    // Writes go in pieces of at most 0x100000 bytes (1 MiB), so each count fits a DWORD: 2.5 MiB
    // goes as 1 MiB, 1 MiB, then 0.5 MiB.
    DWORD chunk = size > 0x100000 ? 0x100000 : DWORD(size);
    DWORD written = 0;
    ok = WriteFile(h, data, chunk, &written, nullptr) && written == chunk;
    data += chunk;
    size -= chunk;
  }
  if (!CloseHandle(h)) ok = false;
  // A failed write or close deletes the stream, so no partial stream is left behind.
  if (!ok) DeleteFileW(reinterpret_cast<const wchar_t*>(path));
  return ok ? STREAM_WRITTEN : STREAM_FAILED;
}

bool securityDescriptorsSupported() { return windowsNtVersion() != 0; }

namespace {
// Privileges are requested once per process, on the first call that gets past the descriptor
// checks.
bool privilegesTried = false;
bool securityPrivilegeOk = false;

bool enablePrivilege(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid)) return false;
  // AdjustTokenPrivileges succeeds also when it enabled nothing; only the
  // last error tells.
  return AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
}
}  // namespace

bool applySecurityDescriptor(const char* name, const WChar* wideName, const u8* descriptor, size_t size) {
  // The descriptor comes from the archive: the system must not read past
  // the bytes held.
  PSECURITY_DESCRIPTOR sd = const_cast<u8*>(descriptor);
  // The minimum length comes first so the validity checks have enough bytes to read; a descriptor
  // claiming more bytes than were held is refused.
  if (size < SECURITY_DESCRIPTOR_MIN_LENGTH || !IsValidSecurityDescriptor(sd) ||
      GetSecurityDescriptorLength(sd) > size)
    return false;
  if (!privilegesTried) {
    privilegesTried = true;
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
      // Only the security privilege's outcome is kept, since it decides whether the SACL may be
      // set; the restore privilege's result is ignored.
      securityPrivilegeOk = enablePrivilege(token, "SeSecurityPrivilege");
      enablePrivilege(token, "SeRestorePrivilege");
      CloseHandle(token);
    }
  }
  SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (securityPrivilegeOk) what |= SACL_SECURITY_INFORMATION;
  // The wide name is used only when non-empty, as in streamPath.
  if (wideName && wideName[0])
    return SetFileSecurityW(reinterpret_cast<const wchar_t*>(wideName), what, sd) != 0;
  return SetFileSecurityA(name, what, sd) != 0;
}
