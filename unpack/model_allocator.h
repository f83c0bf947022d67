// The memory of the PPM model.
//
// All contexts, symbol tables and the text of recent input live in one block
// whose size the packed stream chooses (1 to 256 MiB). The text area grows
// upwards from the start of the block; the units area above it hands out
// 12-byte units in 38 size classes, with free lists, splitting of larger
// free blocks and an occasional pass that merges free neighbours. When an
// allocation finds no room the model restarts, so the exact points at which
// allocations fail are part of the stream format: every policy here must stay
// as it is, or streams written by the compressor stop decoding.
//
// Everything inside the block refers to other places of the block by 32-bit
// offsets from its start, never by pointers: a unit stays 12 bytes and a
// symbol state 6 bytes on 32- and 64-bit builds alike. Offset 0 is the first
// text byte, which no context, state or stored text position can be, so 0
// stands for "none".
#pragma once

#include <string.h>  // memcpy for the unaligned field accessors

#include "platform/types.h"

// Size of one allocation unit: one context, or two symbol states.
constexpr u32 PPM_UNIT_SIZE = 12;
// Number of block size classes (1 to 128 units).
constexpr u32 PPM_CLASS_COUNT = 38;
// Largest block a single request can ask for, in units.
constexpr u32 PPM_MAX_BLOCK_UNITS = 128;
// Stamp that marks a free block while free neighbours are merged.
constexpr u32 PPM_FREE_MARK = 0xFFFF;

// Field access inside the model block, which is plain bytes: fields need
// not be aligned, and memcpy keeps the compiler's aliasing rules intact.
// These compile to single moves. The byte order is the machine's (the block
// never leaves memory); all targets are little-endian, which matters where
// a one-state context's frequency sum is read over its inline state.
inline u16 modelLoad16(const u8* p) {
  u16 v;
  memcpy(&v, p, 2);
  return v;
}
inline u32 modelLoad32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
inline void modelStore16(u8* p, u32 v) {
  u16 w = u16(v);
  memcpy(p, &w, 2);
}
inline void modelStore32(u8* p, u32 v) { memcpy(p, &v, 4); }

class ModelAllocator {
public:
  ModelAllocator();
  ~ModelAllocator();
  ModelAllocator(const ModelAllocator&) = delete;
  ModelAllocator& operator=(const ModelAllocator&) = delete;

  // Makes sure the block holds megabytes MiB. A request for the current size
  // keeps the block (its content is about to be reset anyway); any other
  // size replaces it. Exhaustion is the fatal memory error.
  bool reserveArena(u32 megabytes);
  void releaseArena();
  // Forgets all content: empty free lists, empty text area, nothing handed
  // out.
  void resetArena();

  // One unit for a context, or 0 when the memory is exhausted.
  u32 takeContext();
  // A block of n units (1 <= n <= 128), or 0.
  u32 takeUnits(u32 n);
  // A block with room for n + 1 units that holds the n units of block (the
  // same block when its class already has the room), or 0 with the old block
  // untouched.
  u32 growBlock(u32 block, u32 n);
  // A block for newN units holding the first newN units of block.
  u32 shrinkBlock(u32 block, u32 oldN, u32 newN);
  void releaseUnits(u32 block, u32 n);

  u8* at(u32 ref) const { return arenaStart + ref; }
  // Bytes handed to the heap for a model of modelSize bytes.
  u32 allocationSize() const { return modelSize / PPM_UNIT_SIZE * PPM_UNIT_SIZE + PPM_UNIT_SIZE; }

  // Bytes of model memory; 0 = no memory.
  u32 modelSize = 0;
  // Units of each size class: 1-4, then steps of 2 up to 12, of 3 up to 24,
  // and of 4 up to 128.
  u8 classUnits[PPM_CLASS_COUNT];
  // unitsClass[k]: the smallest class holding at least k + 1 units.
  u8 unitsClass[PPM_MAX_BLOCK_UNITS];
  // Slow-path calls (that found no larger block) left before the next merge.
  u8 mergeCountdown = 0;
  u8* arenaStart = nullptr;
  // The range [lowFree, highFree) of the units area has never been handed
  // out: blocks are cut from its bottom, contexts from its top.
  u32 lowFree = 0;
  u32 highFree = 0;
  // Heads of the free lists, one per size class.
  u32 freeLists[PPM_CLASS_COUNT];
  // Next free byte of the text area.
  u32 textTop = 0;
  // Start of the units area; it moves down into the text area when the
  // units run out.
  u32 unitsBase = 0;
  // The last whole unit of the allocation: contexts lie above textTop and
  // at or below this offset.
  u32 arenaLastUnit = 0;

private:
  void pushFree(u32 block, u32 cls) {
    modelStore32(at(block), freeLists[cls]);
    freeLists[cls] = block;
  }
  u32 popFree(u32 cls) {
    u32 block = freeLists[cls];
    freeLists[cls] = modelLoad32(at(block));
    return block;
  }
  u32 takeUnitsSlow(u32 cls);
  void splitFree(u32 block, u32 from, u32 to);
  void mergeFreeBlocks();
};
