// Character sets: the ANSI and OEM code pages, UTF-16 and UTF-8.
//
// Narrow strings are NUL-terminated bytes in the ANSI code page unless said
// to be in the OEM code page; wide strings are NUL-terminated UTF-16 units.
// On Windows the conversions are the system's. On POSIX the ANSI code page
// is UTF-8 and the OEM code page is code page 437 (see the backends).
#pragma once

#include "platform/types.h"

// ---- conversions between the code pages (OS backends) ----

// ANSI -> UTF-16, whole string with terminator; false when it does not fit.
// Even then out (capacity above 0) is a terminated string: what was
// converted, cut short.
bool toWide(const char* narrow, WChar* out, int capacityUnits);
// UTF-16 -> ANSI, whole string with terminator; false when it does not fit
// (out is then terminated as with toWide). Characters the code page lacks
// become the default character '?'.
bool toNarrow(const WChar* wide, char* out, int capacityBytes);

// ANSI -> OEM; src and dst may be the same buffer. The result is never
// longer than the source.
void ansiToOem(const char* src, char* dst);
// OEM -> ANSI; src and dst may be the same buffer. dst must hold kMaxPath
// bytes: on POSIX one OEM byte can become up to three UTF-8 bytes, and the
// result is cut (at a character boundary) to kMaxPath - 1 bytes.
void oemToAnsi(const char* src, char* dst);
// oemToAnsi into a process-wide buffer of kMaxPath bytes that every call
// overwrites; for showing a name that is still in the OEM code page.
const char* oemToAnsiShared(const char* oem);
// The upper-case form of one OEM character (bytes without one come back as
// they are).
u8 upperOemChar(u8 c);

// The upper-case form of one ANSI character, for comparing names character
// by character. Bytes of multi-byte characters come back unchanged.
u8 upperAnsiChar(u8 c);

// Case-insensitive comparison in the user's locale: -1, 0 (equal) or +1; -2
// when the system cannot compare (callers treat every non-zero as different).
int compareNoCase(const char* a, const char* b);
// The same over at most the first n bytes of each string.
int compareNoCaseN(const char* a, const char* b, int n);

// ---- multi-byte scanning ----

// Which bytes of the ANSI code page begin a multi-byte character. The flags
// are consulted only when multiByte is set. On Windows multi-byte means a
// DBCS code page: a lead byte and the one byte after it form a character. On
// POSIX the ANSI code page is UTF-8 (utf8 is set): a lead byte is followed by
// up to three continuation bytes.
struct LeadByteTable {
  bool isLead[256];
  bool multiByte;
  bool utf8;
};
extern LeadByteTable leadByteTable;
// Fills leadByteTable from the system; called once at start-up, before any
// path code runs. (On POSIX the table is fixed and already filled.)
void buildLeadByteTable();

// Start of the character after the one at p: a whole multi-byte character
// is skipped, but a scan never steps past the terminator (a lead byte right
// before it counts as a one-byte character). At the terminator itself the
// result is p + 1, as for any single byte.
const char* nextChar(const char* p);
inline char* nextChar(char* p) { return const_cast<char*>(nextChar(static_cast<const char*>(p))); }
// First or last one-byte character equal to c, scanning character by
// character (bytes inside multi-byte characters never match); null when
// there is none. c = 0 is never found.
const char* findFirstChar(const char* s, char c);
inline char* findFirstChar(char* s, char c) { return const_cast<char*>(findFirstChar(static_cast<const char*>(s), c)); }
const char* findLastChar(const char* s, char c);
inline char* findLastChar(char* s, char c) { return const_cast<char*>(findLastChar(static_cast<const char*>(s), c)); }

// ---- portable conversions ----

// Each unit as two bytes, low byte first, up to and including the terminator
// or until maxUnits units have been written.
void wideToBytesLE(const WChar* wide, u8* out, int maxUnits);
// Each byte pair (low, high) to one unit, up to and including a zero unit or
// until maxUnits units have been written.
void bytesLEToWide(const u8* bytes, WChar* out, int maxUnits);
// Decodes NUL-terminated UTF-8 into at most capacityUnits - 1 units plus the
// terminator (nothing at all for capacity 0). Decoding stops at the first
// malformed sequence or when the next character does not fit, so the result
// is the longest valid prefix. Returns the number of units written before
// the terminator.
int utf8Decode(const char* utf8, WChar* out, int capacityUnits);

// True when every byte (unit) is from 32 to 127.
bool isPlainAscii(const char* s);
bool isPlainAsciiW(const WChar* s);

// ---- wide-string helpers (plain library semantics on UTF-16 units) ----

int wideLength(const WChar* s);
// Copies with the terminator; returns the position of the terminator in dst.
WChar* wideCopy(WChar* dst, const WChar* src);
// Copies units until a terminator has been copied or n units; adds no
// terminator of its own. Copies nothing when n is 0 or less. Returns dst.
WChar* wideCopyN(WChar* dst, const WChar* src, int n);
// Copies src to the end of dst; returns the new terminator of dst.
WChar* wideAppend(WChar* dst, const WChar* src);
// First or last unit equal to c, or null; the terminator is never found.
const WChar* wideFind(const WChar* s, WChar c);
inline WChar* wideFind(WChar* s, WChar c) { return const_cast<WChar*>(wideFind(static_cast<const WChar*>(s), c)); }
const WChar* wideFindLast(const WChar* s, WChar c);
inline WChar* wideFindLast(WChar* s, WChar c) { return const_cast<WChar*>(wideFindLast(static_cast<const WChar*>(s), c)); }
// First unit of s that occurs in set, or null.
const WChar* wideFindAny(const WChar* s, const WChar* set);
inline WChar* wideFindAny(WChar* s, const WChar* set) { return const_cast<WChar*>(wideFindAny(static_cast<const WChar*>(s), set)); }
// Value of the leading digits '0'..'9', 0 when there are none (wraps like
// parseDecimal).
int wideParseDecimal(const WChar* s);
