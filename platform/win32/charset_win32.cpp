// Code pages on Windows: the system's ANSI and OEM code pages and its
// locale-aware comparison.
#include <windows.h>

#include "platform/charset.h"

LeadByteTable leadByteTable;

// The lead-byte flags are filled whatever the code page is; nextChar looks
// at them only when the code page has characters of more than one byte.
void buildLeadByteTable() {
  CPINFO info;
  leadByteTable.multiByte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  leadByteTable.utf8 = false;
  for (int b = 0; b < 256; b++) leadByteTable.isLead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != 0;
}

// On failure the system leaves whatever it managed to convert (or nothing);
// forcing a terminator into the last unit keeps the result a string.
bool toWide(const char* narrow, WChar* out, int capacityUnits) {
  if (capacityUnits <= 0) return false;
  wchar_t* wide = reinterpret_cast<wchar_t*>(out);
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, capacityUnits) != 0) return true;
  out[capacityUnits - 1] = 0;
  return false;
}

bool toNarrow(const WChar* wide, char* out, int capacityBytes) {
  if (capacityBytes <= 0) return false;
  const wchar_t* source = reinterpret_cast<const wchar_t*>(wide);
  if (WideCharToMultiByte(CP_ACP, 0, source, -1, out, capacityBytes, nullptr, nullptr) != 0) return true;
  out[capacityBytes - 1] = 0;
  return false;
}

void ansiToOem(const char* src, char* dst) { CharToOemA(src, dst); }

void oemToAnsi(const char* src, char* dst) { OemToCharA(src, dst); }

// CharUpperA upper-cases a single character when it is passed in the low
// word of the pointer argument with a zero high word.
u8 upperOemChar(u8 c) {
  char ch = static_cast<char>(c);
  OemToCharBuffA(&ch, &ch, 1);
  ULONG_PTR upper = reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<u8>(ch)))));
  ch = static_cast<char>(upper & 0xFF);
  CharToOemBuffA(&ch, &ch, 1);
  return static_cast<u8>(ch);
}

// CompareStringA answers 1, 2 or 3 for less, equal and greater, and 0 when
// it fails; minus 2 turns that into -1, 0, +1 and -2.
int compareNoCase(const char* a, const char* b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

// A count longer than the string would let the system read past its
// terminator; each count is cut at the string's end.
int compareNoCaseN(const char* a, const char* b, int n) {
  int lengthA = 0, lengthB = 0;
  while (lengthA < n && a[lengthA] != 0) lengthA++;
  while (lengthB < n && b[lengthB] != 0) lengthB++;
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, lengthA, b, lengthB) - 2;
}

u8 upperAnsiChar(u8 c) {
  // CharUpperA takes a single character in the low word of its argument.
  return (u8)(uintptr_t)CharUpperA((LPSTR)(uintptr_t)c);
}
