// Narrow string and memory operations (see strings.h for the rules).
#include "platform/strings.h"

// The system formatter of the backend: writes at most kMaxPath - 1
// characters plus a terminator into out, which holds kMaxPath bytes.
void formatTextSystem(char* out, const char* format, va_list args);

int memEqual(const void* a, const void* b, size_t n) { return memcmp(a, b, n) == 0 ? 0 : -1; }

const char* strFind(const char* s, char c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

const char* strFindLast(const char* s, char c) {
  const char* found = nullptr;
  for (; *s != 0; s++)
    if (*s == c) found = s;
  return found;
}

const char* strFindAny(const char* s, const char* set) {
  for (; *s != 0; s++)
    if (strFind(set, *s)) return s;
  return nullptr;
}

char* strCopy(char* dst, const char* src) {
  while ((*dst = *src++) != 0) dst++;
  return dst;
}

char* strCopyN(char* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((dst[i] = src[i]) == 0) break;
  return dst;
}

char* strAppend(char* dst, const char* src) { return strCopy(dst + strlen(dst), src); }

int strEqual(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : -1; }

int strEqualN(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0 ? 0 : -1; }

int formatTextV(char* dst, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return 0;
  // The system formatter never stores more than kMaxPath bytes; format into
  // a buffer of that size and cut the result to what dst can hold.
  char result[kMaxPath];
  formatTextSystem(result, format, args);
  size_t length = strlen(result);
  if (length > capacity - 1) length = capacity - 1;
  memcpy(dst, result, length);
  dst[length] = 0;
  return static_cast<int>(length);
}

int formatText(char* dst, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = formatTextV(dst, capacity, format, args);
  va_end(args);
  return length;
}

int parseDecimal(const char* s) {
  u32 value = 0;
  for (; isDigit(*s); s++) value = value * 10 + static_cast<u32>(*s - '0');
  return static_cast<int>(value);
}
