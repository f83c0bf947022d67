// Narrow string and memory operations with the module's own simple rules.
//
// Narrow strings are NUL-terminated bytes. Where the C library does exactly
// what is needed (memset, memcpy, memmove, strlen) callers use it directly;
// the operations here differ from their library cousins in a detail that
// matters to the callers: the equality tests answer 0 or -1 and nothing
// else, the searches never find the terminator, strCopyN neither pads nor
// terminates, and copying returns the end of the copy.
#pragma once

#include <stdarg.h>
#include <string.h>

#include "platform/types.h"

// 0 when the n bytes are equal, -1 otherwise.
int memEqual(const void* a, const void* b, size_t n);

inline size_t strLength(const char* s) { return strlen(s); }

// First byte equal to c, or null. The terminator is never found.
const char* strFind(const char* s, char c);
inline char* strFind(char* s, char c) { return const_cast<char*>(strFind(static_cast<const char*>(s), c)); }
// Last byte equal to c, or null (byte by byte, no multi-byte awareness).
const char* strFindLast(const char* s, char c);
inline char* strFindLast(char* s, char c) { return const_cast<char*>(strFindLast(static_cast<const char*>(s), c)); }
// First byte of s that occurs in set, or null.
const char* strFindAny(const char* s, const char* set);
inline char* strFindAny(char* s, const char* set) { return const_cast<char*>(strFindAny(static_cast<const char*>(s), set)); }

// Copies src with its terminator; returns the position of the terminator in dst.
char* strCopy(char* dst, const char* src);
// Copies bytes until the terminator has been copied or n bytes have been
// copied. Never pads and never adds a terminator of its own. Returns dst.
char* strCopyN(char* dst, const char* src, size_t n);
// Copies src to the end of dst; returns the new terminator of dst.
char* strAppend(char* dst, const char* src);

// 0 when equal, -1 otherwise (no ordering: callers only test for 0).
int strEqual(const char* a, const char* b);
// strEqual over at most n bytes; a common terminator before that ends the
// comparison as equal.
int strEqualN(const char* a, const char* b, size_t n);

// printf-style formatting with the Windows wvsprintfA repertoire: %s, %c,
// %d, %i, %u, %x, %X with flags, width and precision, and the l prefix.
// (No floating point and no %p: the Windows formatter has none.) At most
// capacity - 1 characters are stored and the result is always terminated;
// as with wvsprintfA the result never exceeds 1023 characters whatever the
// capacity. Returns the length of the stored result; capacity 0 stores
// nothing and returns 0.
int formatText(char* dst, size_t capacity, const char* format, ...) TESSEL_PRINTF(3, 4);
int formatTextV(char* dst, size_t capacity, const char* format, va_list args);

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Value of the leading decimal digits, 0 when s does not start with one.
// No sign and no overflow check: the value wraps modulo 2^32.
int parseDecimal(const char* s);
