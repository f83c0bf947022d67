// The standard filters: native versions of the seven filter programs that
// archives use again and again (recognised by code size and CRC-32).
//
// Each works on the filter machine's memory exactly as the interpreted
// program would: the block at address 0, parameters in the registers, the
// result location in the global area (result size at FILTER_GLOBAL_ADDRESS +
// 0x1C, result address at + 0x20).
#pragma once

#include <string.h>  // memcpy

#include "platform/types.h"

enum class FilterKind : u32 {
  none = 0,
  x86Call = 1,
  x86CallJump = 2,
  ia64Branch = 3,
  rgbPredict = 4,
  audioPredict = 5,
  delta = 6,
  upperCase = 7,
};

// Size of the machine memory (the address mask is FILTER_MEMORY_SIZE - 1);
// the allocation has FILTER_MEMORY_SPARE more bytes so a 32-bit access at the
// last address stays inside.
constexpr u32 FILTER_MEMORY_SIZE = 0x40000;
constexpr u32 FILTER_MEMORY_MASK = FILTER_MEMORY_SIZE - 1;
constexpr u32 FILTER_MEMORY_SPARE = 4;
// Start of the global area: globalData followed by staticData.
constexpr u32 FILTER_GLOBAL_ADDRESS = 0x3C000;
constexpr u32 FILTER_GLOBAL_SIZE = 0x2000;
// Offsets in the global area of the result size and result address.
constexpr u32 FILTER_GLOBAL_RESULT_SIZE = 0x1C;
constexpr u32 FILTER_GLOBAL_RESULT_ADDRESS = 0x20;
// Blocks of this size or more are left alone by the in-place filters ...
constexpr u32 FILTER_INPLACE_LIMIT = 0x3C000;
// ... and by the filters that write their result behind the input.
constexpr u32 FILTER_COPY_LIMIT = 0x1E000;

// Runs kind 1..7 on memory (FILTER_MEMORY_SIZE + FILTER_MEMORY_SPARE bytes)
// with the registers R0..R7; any other kind does nothing.
void runStandardFilter(u32 kind, u8* memory, const u32* registers);

// The filters one by one (n = block size taken as signed; the other
// parameters as runStandardFilter takes them from the registers).
void filterX86(u8* memory, i32 n, u32 filePosition, bool jumpsToo);
void filterIa64(u8* memory, i32 n, u32 filePosition);
void filterDelta(u8* memory, i32 n, u32 channels);
void filterRgb(u8* memory, i32 n, u32 rowDistance, u32 colourStart);
void filterAudio(u8* memory, i32 n, u32 channels);
void filterUpperCase(u8* memory, i32 n);

// IA-64 bundle fields, shared with the forward transform of the archive
// writer. A bundle is 16 bytes: a 5-bit template and three 41-bit slots at
// bits 5, 46 and 87; the mask table names, per template, the slots that may
// hold a branch. A field is read and written through the little-endian
// 32-bit word at its first byte.
extern const u8 IA64_SLOT_MASKS[16];

inline u32 ia64GetBits(const u8* bundle, u32 bit, u32 width) {
  u32 word;
  memcpy(&word, bundle + bit / 8, 4);
  return (word >> (bit & 7)) & ((1u << width) - 1);
}

inline void ia64SetBits(u8* bundle, u32 bit, u32 width, u32 value) {
  u8* p = bundle + bit / 8;
  u32 mask = ((1u << width) - 1) << (bit & 7);
  u32 word;
  memcpy(&word, p, 4);
  word = (word & ~mask) | ((value << (bit & 7)) & mask);
  memcpy(p, &word, 4);
}
