// Constant tables of the LZ coding: the symbol ranges of the main code, the
// length slots, the short-distance slots and the 60 distance slots.
//
// Shared by the decoder and the archive writer's compressor, so that both
// sides read the same numbers.
#pragma once

#include "platform/types.h"

// The window every stream is decoded into, and its index mask.
constexpr u32 LZ_WINDOW_SIZE = 0x400000;
constexpr u32 LZ_WINDOW_MASK = LZ_WINDOW_SIZE - 1;

// Alphabet sizes of the four coded tables and of the table that transmits
// their code lengths.
constexpr int LZ_MAIN_SYMBOLS = 299;
constexpr int LZ_DISTANCE_SYMBOLS = 60;
constexpr int LZ_LOW_DISTANCE_SYMBOLS = 17;
constexpr int LZ_REPEAT_LENGTH_SYMBOLS = 28;
constexpr int LZ_BIT_LENGTH_SYMBOLS = 20;
constexpr int LZ_TABLE_LENGTHS =
    LZ_MAIN_SYMBOLS + LZ_DISTANCE_SYMBOLS + LZ_LOW_DISTANCE_SYMBOLS + LZ_REPEAT_LENGTH_SYMBOLS;  // 404

// Main table symbols.
constexpr int LZ_SYM_BLOCK_END = 256;
constexpr int LZ_SYM_FILTER = 257;
constexpr int LZ_SYM_LAST_MATCH = 258;
constexpr int LZ_SYM_REPEAT_FIRST = 259;  // 259..262: recentDistances[0..3]
constexpr int LZ_SYM_SHORT_FIRST = 263;   // 263..270: length 2, short distances
constexpr int LZ_SYM_LONG_FIRST = 271;    // 271..298: length slot symbol - 271

// Low-distance symbol that reuses the previous low value for this and the
// next LZ_LOW_REPEAT_RUN long matches.
constexpr int LZ_LOW_REPEAT = 16;
constexpr int LZ_LOW_REPEAT_RUN = 15;

// Long matches at or beyond these distances are one byte longer than their
// length code says (each threshold adds one): a short match far away would
// cost more than literals, so the code range is shifted to useful lengths.
constexpr u32 LZ_FAR_DISTANCE_1 = 0x2000;
constexpr u32 LZ_FAR_DISTANCE_2 = 0x40000;

// The longest copy any command can make: a PPM match of 255 + 32 bytes.
// Long LZ matches stop at 260.
constexpr u32 LZ_MAX_COPY = 287;
constexpr u32 LZ_MAX_LZ_MATCH = 260;

constexpr int LZ_LENGTH_SLOTS = 28;
extern const u8 lzLengthBase[LZ_LENGTH_SLOTS];
extern const u8 lzLengthBits[LZ_LENGTH_SLOTS];

constexpr int LZ_SHORT_SLOTS = 8;
extern const u8 lzShortBase[LZ_SHORT_SLOTS];
extern const u8 lzShortBits[LZ_SHORT_SLOTS];

// Distance slot i covers distances base + 1 .. base + 2^bits.
extern const u32 lzDistanceBase[LZ_DISTANCE_SYMBOLS];
extern const u8 lzDistanceBits[LZ_DISTANCE_SYMBOLS];
