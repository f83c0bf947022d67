// Character sets: the ANSI and OEM code pages, UTF-16 and UTF-8.
//
// Narrow strings are NUL-terminated bytes in the ANSI code page unless said
// to be in the OEM code page; wide strings are NUL-terminated UTF-16 units.
// On Windows the conversions are the system's. On POSIX the ANSI code page
// is UTF-8 and the OEM code page is code page 437 (see the backends).
#pragma once

#include "platform/types.h"

// ANSI -> UTF-16, whole string with terminator; false when it does not fit.
bool toWide(const char* narrow, WChar* out, int capacityUnits);
// UTF-16 -> ANSI, whole string with terminator; false when it does not fit.
bool toNarrow(const WChar* wide, char* out, int capacityBytes);
