// CRC-32 (the reflected polynomial 0xEDB88320 of zip, PNG and Ethernet).
//
// crc32Update only continues a register: callers start from 0xFFFFFFFF and
// complement the final register where they need the standard CRC-32 value.
#pragma once

#include "platform/types.h"

// Entry n is the register after feeding the byte n to a zero register. Built
// at run time by the first crc32Update call.
extern u32 Crc32Table[256];

// Continues the register crc over length bytes and returns the new register.
// Results do not depend on the alignment of data nor on how a message is
// split between calls. A length of 0 returns crc unchanged.
u32 crc32Update(u32 crc, const void* data, u32 length);

// ---- the individual paths, for tests and benchmarks ----
// crc32Update picks the fastest one the processor supports; all return the
// same register. Call crc32Update once (or crc32BuildTables) before using
// them directly.

// Fills Crc32Table and the slicing tables.
void crc32BuildTables();
// The single-table form: one table step per byte, eight bytes per loop step
// once the data is 8-byte aligned.
u32 crc32UpdateTable(u32 crc, const void* data, u32 length);
// Slice-by-8: one step per eight bytes through eight derived tables.
u32 crc32UpdateSlice8(u32 crc, const void* data, u32 length);
// Carry-less multiplication folding (PCLMULQDQ); only when
// crc32HasClmul() is true.
u32 crc32UpdateClmul(u32 crc, const void* data, u32 length);
bool crc32HasClmul();
