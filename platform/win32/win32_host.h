// Helpers shared by the Windows file backends.
#pragma once

#include <windows.h>

#include "platform/disk_file.h"
#include "platform/types.h"

namespace win32 {

inline HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

inline FileHandle fileHandleOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFileHandle : reinterpret_cast<FileHandle>(handle);
}

// WChar and wchar_t are both UTF-16 units on Windows.
inline LPCWSTR wide(const WChar* s) { return reinterpret_cast<LPCWSTR>(s); }

inline FILETIME fileTimeOf(u64 value) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(value);
  t.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return t;
}

inline u64 valueOf(const FILETIME& t) {
  return (static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace win32
