// The memory of the PPM model: text area, units area, size classes.
#include "unpack/model_allocator.h"

#include "platform/exit_status.h"  // reportMemoryError
#include "platform/memory.h"       // memAlloc, memFree

namespace {

// Layout of a free block while the merge pass runs: the mark, the block's
// size in units, and the links of a temporary doubly linked ring.
constexpr u32 MERGE_SIZE_FIELD = 2;
constexpr u32 MERGE_NEXT_FIELD = 4;
constexpr u32 MERGE_PREV_FIELD = 8;

}  // namespace

ModelAllocator::ModelAllocator() {
  memset(classUnits, 0, sizeof(classUnits));
  memset(unitsClass, 0, sizeof(unitsClass));
  memset(freeLists, 0, sizeof(freeLists));
}

ModelAllocator::~ModelAllocator() { releaseArena(); }

bool ModelAllocator::reserveArena(u32 megabytes) {
  u32 size = megabytes * 0x100000u;
  if (size == modelSize) return true;
  releaseArena();
  u32 bytes = size / PPM_UNIT_SIZE * PPM_UNIT_SIZE + PPM_UNIT_SIZE;
  arenaStart = static_cast<u8*>(memAlloc(bytes));
  if (!arenaStart) reportMemoryError();
  arenaLastUnit = size / PPM_UNIT_SIZE * PPM_UNIT_SIZE;
  modelSize = size;
  // The bytes past the model size are never handed out; cleared, they can
  // never pass for a free block's mark when the merge pass looks behind the
  // topmost block.
  memset(arenaStart + size, 0, bytes - size);
  return true;
}

void ModelAllocator::releaseArena() {
  if (modelSize == 0) return;
  modelSize = 0;
  memFree(arenaStart);
  arenaStart = nullptr;
}

void ModelAllocator::resetArena() {
  memset(freeLists, 0, sizeof(freeLists));
  textTop = 0;
  // Seven eighths for the units (a multiple of 7 units), the rest for text.
  u32 size2 = PPM_UNIT_SIZE * ((modelSize / 8 / PPM_UNIT_SIZE) * 7);
  u32 size1 = modelSize - size2;
  unitsBase = lowFree = size1;
  highFree = size1 + size2;

  u32 cls = 0;
  u32 units = 1;
  for (; cls < 4; cls++, units += 1) classUnits[cls] = u8(units);
  for (units++; cls < 8; cls++, units += 2) classUnits[cls] = u8(units);
  for (units++; cls < 12; cls++, units += 3) classUnits[cls] = u8(units);
  for (units++; cls < PPM_CLASS_COUNT; cls++, units += 4) classUnits[cls] = u8(units);
  for (u32 k = 0, i = 0; k < PPM_MAX_BLOCK_UNITS; k++) {
    if (classUnits[i] < k + 1) i++;
    unitsClass[k] = u8(i);
  }
  mergeCountdown = 0;
}

u32 ModelAllocator::takeContext() {
  if (highFree != lowFree) {
    highFree -= PPM_UNIT_SIZE;
    return highFree;
  }
  if (freeLists[0] != 0) return popFree(0);
  return takeUnitsSlow(0);
}

u32 ModelAllocator::takeUnits(u32 n) {
  u32 cls = unitsClass[n - 1];
  if (freeLists[cls] != 0) return popFree(cls);
  u32 bytes = PPM_UNIT_SIZE * classUnits[cls];
  if (highFree - lowFree >= bytes) {
    u32 block = lowFree;
    lowFree += bytes;
    return block;
  }
  return takeUnitsSlow(cls);
}

u32 ModelAllocator::takeUnitsSlow(u32 cls) {
  if (mergeCountdown == 0) {
    mergeCountdown = 255;
    mergeFreeBlocks();
    if (freeLists[cls] != 0) return popFree(cls);
  }
  for (u32 j = cls + 1; j < PPM_CLASS_COUNT; j++) {
    if (freeLists[j] != 0) {
      u32 block = popFree(j);
      splitFree(block, j, cls);
      return block;
    }
  }
  mergeCountdown--;
  // Last resort: the units area grows down into the text area, but never so
  // far that it touches the text written so far.
  u32 bytes = PPM_UNIT_SIZE * classUnits[cls];
  if (unitsBase - textTop > bytes) {
    unitsBase -= bytes;
    return unitsBase;
  }
  return 0;
}

void ModelAllocator::splitFree(u32 block, u32 from, u32 to) {
  u32 rest = classUnits[from] - classUnits[to];
  u32 piece = block + PPM_UNIT_SIZE * classUnits[to];
  // A remainder that is no class size of its own is cut into the largest
  // class below it and the (small) rest.
  u32 k = unitsClass[rest - 1];
  if (classUnits[k] != rest) {
    k--;
    pushFree(piece, k);
    piece += PPM_UNIT_SIZE * classUnits[k];
    rest -= classUnits[k];
  }
  pushFree(piece, unitsClass[rest - 1]);
}

u32 ModelAllocator::growBlock(u32 block, u32 n) {
  u32 i0 = unitsClass[n - 1];
  u32 i1 = unitsClass[n];
  if (i0 == i1) return block;
  u32 grown = takeUnits(n + 1);
  if (grown != 0) {
    memcpy(at(grown), at(block), PPM_UNIT_SIZE * n);
    pushFree(block, i0);
  }
  return grown;
}

u32 ModelAllocator::shrinkBlock(u32 block, u32 oldN, u32 newN) {
  u32 i0 = unitsClass[oldN - 1];
  u32 i1 = unitsClass[newN - 1];
  if (i0 == i1) return block;
  if (freeLists[i1] != 0) {
    u32 smaller = popFree(i1);
    memcpy(at(smaller), at(block), PPM_UNIT_SIZE * newN);
    pushFree(block, i0);
    return smaller;
  }
  splitFree(block, i0, i1);
  return block;
}

void ModelAllocator::releaseUnits(u32 block, u32 n) { pushFree(block, unitsClass[n - 1]); }

// Gathers every free block into one ring, joins blocks that lie directly
// behind each other in memory, and hands the joined blocks back to the lists
// in class-sized pieces. The ring's sentinel borrows the first 12 bytes of
// the text area (offset 0, never a block), which are restored afterwards.
void ModelAllocator::mergeFreeBlocks() {
  u8 savedText[PPM_UNIT_SIZE];
  memcpy(savedText, arenaStart, PPM_UNIT_SIZE);
  const u32 ring = 0;
  auto next = [this](u32 b) { return modelLoad32(at(b) + MERGE_NEXT_FIELD); };
  auto prev = [this](u32 b) { return modelLoad32(at(b) + MERGE_PREV_FIELD); };
  auto setNext = [this](u32 b, u32 v) { modelStore32(at(b) + MERGE_NEXT_FIELD, v); };
  auto setPrev = [this](u32 b, u32 v) { modelStore32(at(b) + MERGE_PREV_FIELD, v); };
  auto unlink = [&](u32 b) {
    setNext(prev(b), next(b));
    setPrev(next(b), prev(b));
  };
  auto sizeOf = [this](u32 b) { return u32(modelLoad16(at(b) + MERGE_SIZE_FIELD)); };

  // The never-used range must not look like a marked block.
  if (lowFree != highFree) *at(lowFree) = 0;

  setNext(ring, ring);
  setPrev(ring, ring);
  for (u32 cls = 0; cls < PPM_CLASS_COUNT; cls++) {
    while (freeLists[cls] != 0) {
      u32 b = popFree(cls);
      // Insert right after the sentinel.
      setPrev(b, ring);
      setNext(b, next(ring));
      setPrev(next(ring), b);
      setNext(ring, b);
      modelStore16(at(b), PPM_FREE_MARK);
      modelStore16(at(b) + MERGE_SIZE_FIELD, classUnits[cls]);
    }
  }

  for (u32 p = next(ring); p != ring; p = next(p)) {
    for (;;) {
      u32 behind = p + PPM_UNIT_SIZE * sizeOf(p);
      if (modelLoad16(at(behind)) != PPM_FREE_MARK) break;
      u32 joined = sizeOf(p) + sizeOf(behind);
      if (joined >= 0x10000) break;
      unlink(behind);
      modelStore16(at(p) + MERGE_SIZE_FIELD, joined);
    }
  }

  while (next(ring) != ring) {
    u32 p = next(ring);
    unlink(p);
    u32 size = sizeOf(p);
    for (; size > PPM_MAX_BLOCK_UNITS; size -= PPM_MAX_BLOCK_UNITS) {
      pushFree(p, PPM_CLASS_COUNT - 1);
      p += PPM_UNIT_SIZE * PPM_MAX_BLOCK_UNITS;
    }
    u32 cls = unitsClass[size - 1];
    if (classUnits[cls] != size) {
      cls--;
      u32 tail = size - classUnits[cls];
      pushFree(p + PPM_UNIT_SIZE * (size - tail), tail - 1);
    }
    pushFree(p, cls);
  }
  memcpy(arenaStart, savedText, PPM_UNIT_SIZE);
}
