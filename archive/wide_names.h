// Decoding of the compact wide-name form stored in file headers.
//
// A header whose name field holds a zero byte keeps the name twice: the
// narrow (OEM) bytes, the zero, and then a compact description of the UTF-16
// name that reuses the narrow bytes wherever the wide character differs from
// them only by a shared high byte. A name field without a zero byte is UTF-8
// instead; the header reader decides which applies.
#pragma once

#include "platform/types.h"

// Decodes encoded[0 .. encodedSize) against the narrow bytes
// narrow[0 .. narrowLength) into wideOut, which holds capacity units
// (capacity >= 1). The result is always terminated and has at most
// capacity - 1 characters. Nothing outside the two inputs is read: an
// operation whose operand bytes are missing ends the decoding, and a run
// that reaches past the narrow name uses 0 for the missing narrow bytes.
void decodeWideName(const char* narrow, size_t narrowLength, const u8* encoded,
                    size_t encodedSize, WChar* wideOut, size_t capacity);
