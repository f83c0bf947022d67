// Heap blocks on the process heap, and the system formatter (wvsprintfA).
#include <windows.h>

#include "platform/memory.h"
#include "platform/strings.h"

void formatTextSystem(char* out, const char* format, va_list args);

void* memAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void memFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

void* memRealloc(void* block, size_t size) {
  if (!block) return memAlloc(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

// wvsprintfA stores at most 1024 bytes; a result that fills all of them has
// no terminator, so the last byte is forced to 0.
void formatTextSystem(char* out, const char* format, va_list args) {
  wvsprintfA(out, format, args);
  out[kMaxPath - 1] = 0;
}
