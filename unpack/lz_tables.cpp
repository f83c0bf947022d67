#include "unpack/lz_tables.h"

const u8 lzLengthBase[LZ_LENGTH_SLOTS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const u8 lzLengthBits[LZ_LENGTH_SLOTS] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

const u8 lzShortBase[LZ_SHORT_SLOTS] = {0, 4, 8, 16, 32, 64, 128, 192};
const u8 lzShortBits[LZ_SHORT_SLOTS] = {2, 2, 3, 4, 5, 6, 6, 6};

namespace {

// How many distance slots have 0, 1, ... 18 extra bits. The slots follow
// each other without gaps: each base is the sum of the ranges before it, so
// slot 59 ends exactly at the window size.
constexpr u8 kSlotsPerWidth[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};

struct DistanceSlots {
  u32 base[LZ_DISTANCE_SYMBOLS];
  u8 bits[LZ_DISTANCE_SYMBOLS];
};

constexpr DistanceSlots makeDistanceSlots() {
  DistanceSlots slots{};
  u32 base = 0;
  int slot = 0;
  for (int width = 0; width < 19; width++) {
    for (int n = 0; n < kSlotsPerWidth[width]; n++) {
      slots.base[slot] = base;
      slots.bits[slot] = u8(width);
      base += u32(1) << width;
      slot++;
    }
  }
  return slots;
}

// Built by the compiler, so the tables exist before the first decode.
constexpr DistanceSlots kSlots = makeDistanceSlots();
static_assert(kSlots.base[10] == 32 && kSlots.bits[10] == 4, "slot 10");
static_assert(kSlots.base[33] == 98304 && kSlots.bits[33] == 15, "slot 33");
static_assert(kSlots.base[48] == 1048576 && kSlots.bits[48] == 18, "slot 48");
static_assert(kSlots.base[59] + (u32(1) << kSlots.bits[59]) == LZ_WINDOW_SIZE, "last slot");

}  // namespace

#define LZ_SLOT_ROW(f, i) kSlots.f[i], kSlots.f[i + 1], kSlots.f[i + 2], kSlots.f[i + 3], kSlots.f[i + 4], \
                          kSlots.f[i + 5], kSlots.f[i + 6], kSlots.f[i + 7], kSlots.f[i + 8], kSlots.f[i + 9]
const u32 lzDistanceBase[LZ_DISTANCE_SYMBOLS] = {LZ_SLOT_ROW(base, 0),  LZ_SLOT_ROW(base, 10), LZ_SLOT_ROW(base, 20),
                                                 LZ_SLOT_ROW(base, 30), LZ_SLOT_ROW(base, 40), LZ_SLOT_ROW(base, 50)};
const u8 lzDistanceBits[LZ_DISTANCE_SYMBOLS] = {LZ_SLOT_ROW(bits, 0),  LZ_SLOT_ROW(bits, 10), LZ_SLOT_ROW(bits, 20),
                                                LZ_SLOT_ROW(bits, 30), LZ_SLOT_ROW(bits, 40), LZ_SLOT_ROW(bits, 50)};
#undef LZ_SLOT_ROW
