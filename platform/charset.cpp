// The portable half of the character-set code: UTF-8 decoding, byte-order
// conversion, multi-byte scanning and the wide-string helpers.
#include "platform/charset.h"

#include <string.h>

#include "platform/strings.h"

// ---- multi-byte scanning ----

// In a DBCS code page a lead byte always pairs with the next byte. In UTF-8
// the lead byte tells how many continuation bytes (10xxxxxx) follow; we step
// over those that are really there, so a truncated sequence ends early
// instead of swallowing the next character or the terminator.
const char* nextChar(const char* p) {
  u8 b = static_cast<u8>(*p);
  if (!leadByteTable.multiByte || !leadByteTable.isLead[b]) return p + 1;
  if (!leadByteTable.utf8) return p[1] != 0 ? p + 2 : p + 1;
  int trail = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  const char* q = p + 1;
  while (trail-- > 0 && (static_cast<u8>(*q) & 0xC0) == 0x80) q++;
  return q;
}

const char* findFirstChar(const char* s, char c) {
  if (!leadByteTable.multiByte) return strFind(s, c);
  for (; *s != 0; s = nextChar(s))
    if (*s == c) return s;
  return nullptr;
}

const char* findLastChar(const char* s, char c) {
  if (!leadByteTable.multiByte) return strFindLast(s, c);
  const char* found = nullptr;
  for (; *s != 0; s = nextChar(s))
    if (*s == c) found = s;
  return found;
}

// ---- portable conversions ----

void wideToBytesLE(const WChar* wide, u8* out, int maxUnits) {
  for (int i = 0; i < maxUnits; i++) {
    out[2 * i] = static_cast<u8>(wide[i] & 0xFF);
    out[2 * i + 1] = static_cast<u8>(wide[i] >> 8);
    if (wide[i] == 0) break;
  }
}

void bytesLEToWide(const u8* bytes, WChar* out, int maxUnits) {
  for (int i = 0; i < maxUnits; i++) {
    out[i] = static_cast<WChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (out[i] == 0) break;
  }
}

// A code point above 0xFFFF is written as a surrogate pair: the 20 bits of
// cp - 0x10000 split into a high half (0xD800 + top ten bits) and a low half
// (0xDC00 + bottom ten bits). Overlong forms and encoded surrogates are not
// rejected; they are taken as the value they decode to.
int utf8Decode(const char* utf8, WChar* out, int capacityUnits) {
  if (capacityUnits <= 0) return 0;
  const u8* s = reinterpret_cast<const u8*>(utf8);
  int written = 0;
  int room = capacityUnits - 1;
  while (*s != 0) {
    u32 b = *s++;
    u32 cp;
    int trail;
    if (b < 0x80) {
      cp = b;
      trail = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      trail = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      trail = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      trail = 3;
    } else {
      break;  // stray continuation byte or 11111xxx
    }
    bool complete = true;
    for (; trail > 0; trail--, s++) {
      if ((*s & 0xC0) != 0x80) {  // also stops at the terminator
        complete = false;
        break;
      }
      cp = (cp << 6) | (*s & 0x3F);
    }
    if (!complete) break;
    if (cp <= 0xFFFF) {
      if (room - written < 1) break;
      out[written++] = static_cast<WChar>(cp);
    } else {
      if (room - written < 2 || cp > 0x10FFFF) break;
      out[written++] = static_cast<WChar>(0xD800 + ((cp - 0x10000) >> 10));
      out[written++] = static_cast<WChar>(0xDC00 + (cp & 0x3FF));
    }
  }
  out[written] = 0;
  return written;
}

bool isPlainAscii(const char* s) {
  for (; *s != 0; s++) {
    u8 b = static_cast<u8>(*s);
    if (b < 32 || b > 127) return false;
  }
  return true;
}

bool isPlainAsciiW(const WChar* s) {
  for (; *s != 0; s++)
    if (*s < 32 || *s > 127) return false;
  return true;
}

// ---- the shared buffer for names still in the OEM code page ----

const char* oemToAnsiShared(const char* oem) {
  static char shared[kMaxPath];
  oemToAnsi(oem, shared);
  return shared;
}

// ---- wide-string helpers ----

int wideLength(const WChar* s) {
  const WChar* p = s;
  while (*p != 0) p++;
  return static_cast<int>(p - s);
}

WChar* wideCopy(WChar* dst, const WChar* src) {
  while ((*dst = *src++) != 0) dst++;
  return dst;
}

WChar* wideCopyN(WChar* dst, const WChar* src, int n) {
  for (int i = 0; i < n; i++)
    if ((dst[i] = src[i]) == 0) break;
  return dst;
}

WChar* wideAppend(WChar* dst, const WChar* src) { return wideCopy(dst + wideLength(dst), src); }

const WChar* wideFind(const WChar* s, WChar c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

const WChar* wideFindLast(const WChar* s, WChar c) {
  const WChar* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return found;
}

const WChar* wideFindAny(const WChar* s, const WChar* set) {
  for (; *s != 0; s++)
    if (wideFind(set, *s)) return s;
  return nullptr;
}

int wideParseDecimal(const WChar* s) {
  u32 value = 0;
  for (; *s >= '0' && *s <= '9'; s++) value = value * 10 + static_cast<u32>(*s - '0');
  return static_cast<int>(value);
}
