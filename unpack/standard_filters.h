// The standard filters: native versions of the seven filter programs that
// archives use again and again (recognised by code size and CRC-32).
//
// Each works on the filter machine's memory exactly as the interpreted
// program would: the block at address 0, parameters in the registers, the
// result location in the global area (result size at FILTER_GLOBAL_ADDRESS +
// 0x1C, result address at + 0x20).
#pragma once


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

// Adds sign * bundle number (1 or -1 as u32) to the 20-bit displacement of
// every branch slot in the first size bytes, bundle numbers counted from
// filePosition / 16: the writer makes the displacements absolute with
// sign 1, the filter undoes it with -1. Both directions must walk the same
// bundles and slots, hence one walk.
void moveIa64Branches(u8* data, u32 size, u32 filePosition, u32 sign);
