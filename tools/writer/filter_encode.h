// The encoding direction of the standard filters, and code bytes that the
// decoder recognises as the standard programs.
//
// Each encoder is the exact inverse of the native filter in
// unpack/standard_filters.cpp: running the filter on the encoder's output
// (with the same parameters) restores the input. Belongs to the archive writer
// and the tests; never linked into the module.
#pragma once

#include "platform/memory.h"  // GrowBuffer
#include "platform/types.h"
#include "unpack/standard_filters.h"  // FilterKind

// In place. filePosition is the block's position in the unpacked file.
void encodeX86(u8* data, u32 size, u32 filePosition, bool jumpsToo);
void encodeIa64(u8* data, u32 size, u32 filePosition);
// out receives size bytes.
void encodeDelta(const u8* in, u32 size, u32 channels, u8* out);
// rowDistance is R0 of the record (the row length in bytes + 3) and
// colourStart R1. The decoder reads the row above while it rebuilds a
// channel, so only row lengths that are multiples of 3 and at least 3 keep
// every channel on its own bytes; false for other parameters, or a negative
// colourStart.
bool encodeRgb(const u8* in, u32 size, u32 rowDistance, u32 colourStart, u8* out);
// out receives size bytes.
void encodeAudio(const u8* in, u32 size, u32 channels, u8* out);
// Capital letters become 2 + small letter, the byte 2 becomes 2, 2.
void encodeUpperCase(const u8* in, u32 size, GrowBuffer<u8>& out);

// Code bytes of the listed size whose CRC-32 is the listed one and whose
// check byte is valid, so that a decoder runs the native filter. False for
// FilterKind::none or an unknown kind.
bool standardFilterCode(FilterKind kind, GrowBuffer<u8>& code);
