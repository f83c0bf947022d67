// Heap blocks and the system formatter on POSIX: the C library's.
#include <stdio.h>
#include <stdlib.h>

#include "platform/memory.h"
#include "platform/strings.h"

void formatTextSystem(char* out, const char* format, va_list args);

// malloc and realloc may answer a request of 0 bytes with null, which the
// callers would take for exhaustion; a 1-byte block keeps "null means out of
// memory" true.
void* memAlloc(size_t size) { return malloc(size ? size : 1); }

void memFree(void* block) { free(block); }

void* memRealloc(void* block, size_t size) { return realloc(block, size ? size : 1); }

// vsnprintf covers the Windows formatter's repertoire with the same meaning;
// the kMaxPath limit reproduces its 1024-byte ceiling.
void formatTextSystem(char* out, const char* format, va_list args) {
  vsnprintf(out, kMaxPath, format, args);
}
