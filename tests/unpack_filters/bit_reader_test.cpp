// Bit input: the window, skipping and aligning, refills through the data
// pipe, and the prefix-code tables (checked exhaustively against a plain
// implementation of the comparison rule).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extract/data_pipe.h"
#include "filter_test_util.h"
#include "unpack/bit_reader.h"

namespace {

using filtertest::randomBytes;

TEST(BitReader, WindowSkipAndAlign) {
  BitReader r;
  const u8 bytes[] = {0xB3, 0x5C, 0xF0, 0x0F, 0x00};
  r.loadBytes(bytes, sizeof bytes);
  EXPECT_EQ(r.peek16(), 0xB35Cu);
  r.skipBits(3);
  // After "101": 1 0011 0101 1100 111 -> 1001 1010 1110 0111.
  EXPECT_EQ(r.peek16(), 0x9AE7u);
  EXPECT_EQ(r.peek16() >> 12, 0x9u);  // a 4-bit field
  r.alignToByte();
  EXPECT_EQ(r.position, 1);
  EXPECT_EQ(r.bitOffset, 0);
  r.alignToByte();  // already aligned: nothing consumed
  EXPECT_EQ(r.position, 1);
  r.skipBits(13);
  EXPECT_EQ(r.position, 2);
  EXPECT_EQ(r.bitOffset, 5);
  // Bytes F0 0F 00 from bit 5: 000 0000 1111 0000 0 -> 0x01E0.
  EXPECT_EQ(r.peek16(), 0x01E0u);
  r.skipBits(0);
  EXPECT_EQ(r.bitOffset, 5);
}

struct PipedReader {
  DataPipe pipe;
  BitReader reader;
  std::vector<u8> input;
  explicit PipedReader(std::vector<u8> data) : input(std::move(data)) {
    pipe.setMemoryInput(input.data(), input.size());
    reader.setPipe(&pipe);
  }
};

TEST(BitReader, RefillMovesOnlyAfterMoreThanHalfConsumed) {
  PipedReader p(randomBytes(100000, 1));
  BitReader& r = p.reader;
  ASSERT_TRUE(r.refillInput());
  EXPECT_EQ(r.readTop, 0x8000);
  EXPECT_EQ(r.readBorder, 0x8000 - 30);

  // 16,384 consumed: the buffer stays as it is (and is full, so the pipe is
  // asked for nothing).
  r.position = 16384;
  r.bitOffset = 3;
  ASSERT_TRUE(r.refillInput());
  EXPECT_EQ(r.position, 16384);
  EXPECT_EQ(r.readTop, 0x8000);
  EXPECT_EQ(r.bitOffset, 3);

  // 16,385 consumed: the 16,383 unread bytes move to the front, then the
  // pipe fills whole 16-byte units behind them.
  r.position = 16385;
  ASSERT_TRUE(r.refillInput());
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(r.bitOffset, 3);
  EXPECT_EQ(r.readTop, 16383 + 16384);
  EXPECT_EQ(r.buffer[0], p.input[16385]);
  EXPECT_EQ(r.buffer[16382], p.input[0x7FFF]);
  EXPECT_EQ(r.buffer[16383], p.input[0x8000]);
  EXPECT_EQ(r.buffer[r.readTop - 1], p.input[0x8000 + 16383]);
}

TEST(BitReader, EndOfDataThenPastIt) {
  PipedReader p(randomBytes(40, 2));
  BitReader& r = p.reader;
  ASSERT_TRUE(r.refillInput());
  EXPECT_EQ(r.readTop, 40);
  EXPECT_EQ(r.readBorder, 10);
  // The pipe reports the end (0): still success while the cursor is inside.
  r.position = 40;
  ASSERT_TRUE(r.refillInput());
  EXPECT_EQ(r.readTop, 40);
  // Past the valid data: failure, nothing changes.
  r.position = 41;
  r.readBorder = 123;
  EXPECT_FALSE(r.refillInput());
  EXPECT_EQ(r.position, 41);
  EXPECT_EQ(r.readTop, 40);
  EXPECT_EQ(r.readBorder, 123);
}

TEST(BitReader, ReadErrorOfThePipeFailsTheRefill) {
  DataPipe pipe;  // neither an archive nor memory input: the source is gone
  BitReader r;
  r.setPipe(&pipe);
  EXPECT_FALSE(r.refillInput());
  EXPECT_EQ(r.readTop, 0);
  EXPECT_EQ(r.readBorder, -30);
}

// A PPM stream that ends early: fetchByte keeps delivering what the buffer
// holds, and once the cursor reaches the end of the buffer it delivers zeros
// instead of reading past the allocation.
TEST(BitReader, FetchByteNeverLeavesTheBuffer) {
  PipedReader p(randomBytes(0x8000, 3));
  BitReader& r = p.reader;
  ASSERT_TRUE(r.refillInput());
  for (int i = 0; i < 0x8000; i++) ASSERT_EQ(r.fetchByte(), p.input[i]) << i;
  for (int i = 0; i < 0x20000; i++) r.fetchByte();
  EXPECT_LE(r.position, BIT_BUFFER_SIZE);
  EXPECT_EQ(r.fetchByte(), 0);
}

TEST(BitReader, PrivateReaderBoundedPeek) {
  BitReader r;
  std::vector<u8> big = randomBytes(0x9000, 4);
  r.loadBytes(big.data(), u32(big.size()));
  EXPECT_EQ(r.readTop, 0x8000);
  r.position = 0x7FFE;
  EXPECT_EQ(r.peek16Bounded(), r.peek16());
  r.position = 0x12345;
  EXPECT_EQ(r.peek16Bounded(), 0u);
}

// ---- prefix-code tables ----

// The table rules written out plainly, as a reference for the fast decoder.
struct PlainTable {
  u32 count = 0;
  u32 limits[16] = {};
  u32 first[16] = {};
  u32 sorted[DECODE_MAX_SYMBOLS] = {};

  void build(const u8* lengths, u32 n) {
    u32 lengthCount[16] = {}, next[16] = {};
    for (u32 i = 0; i < n; i++) sorted[i] = 0;
    for (u32 i = 0; i < n; i++) lengthCount[lengths[i] & 15]++;
    lengthCount[0] = limits[0] = first[0] = next[0] = 0;
    u32 code = 0;
    for (u32 k = 1; k <= 15; k++) {
      code = (code + lengthCount[k]) * 2;
      u32 limit = code << (15 - k);
      limits[k] = limit > 0xFFFF ? 0xFFFF : limit;
      first[k] = first[k - 1] + lengthCount[k - 1];
      next[k] = first[k];
    }
    for (u32 i = 0; i < n; i++) {
      u32 len = lengths[i] & 15;
      if (len != 0) sorted[next[len]++] = i;
    }
    count = n;
  }

  void decode(u32 window, u32& symbol, u32& length) const {
    u32 w = window & 0xFFFE;
    u32 len = 15;
    for (u32 k = 1; k <= 14; k++) {
      if (w < limits[k]) {
        len = k;
        break;
      }
    }
    u32 index = first[len] + ((w - limits[len - 1]) >> (16 - len));
    if (index >= count) index = 0;
    symbol = sorted[index];
    length = len;
  }
};

void expectSameAsPlain(const std::vector<u8>& lengths, const char* what) {
  static DecodeTable table;  // large: keep it off the stack
  static PlainTable plain;
  table = DecodeTable();
  plain = PlainTable();
  buildDecodeTable(table, lengths.data(), u32(lengths.size()));
  plain.build(lengths.data(), u32(lengths.size()));
  ASSERT_EQ(table.symbolCount, plain.count);
  for (int k = 0; k < 16; k++) {
    ASSERT_EQ(table.codeLimits[k], plain.limits[k]) << what;
    ASSERT_EQ(table.firstIndex[k], plain.first[k]) << what;
  }
  // The prefix entries of other widths (the LZ decoder builds its own
  // tables from them): a resolved prefix must give the plain symbol and
  // length for each of its windows, an unresolved one a search start no
  // longer than the plain length; the fast fill must agree with the walk.
  for (u32 bits : {4u, 10u, 12u, 14u}) {
    std::vector<u32> walkSymbol(1u << bits), walkLength(1u << bits), fillSymbol(1u << bits), fillLength(1u << bits);
    forEachQuickPrefix(table, bits, [&](u32 q, u32 symbol, u32 length) {
      walkSymbol[q] = symbol;
      walkLength[q] = length;
    });
    bool filled = fillShortCodes(table, bits, [&](u32 first, u32 n, u32 symbol, u32 length) {
      for (u32 q = first; q < first + n; q++) {
        fillSymbol[q] = symbol;
        fillLength[q] = length;
      }
    });
    for (u32 q = 0; q < (1u << bits); q++) {
      if (filled) {
        ASSERT_EQ(fillLength[q], walkLength[q]) << what << ", width " << bits << ", prefix " << q;
        if (walkLength[q] != 0) {
          ASSERT_EQ(fillSymbol[q], walkSymbol[q]) << what << ", width " << bits;
        }
      }
      for (u32 w = q << (16 - bits); w < (q + 1) << (16 - bits); w += 2) {
        u32 wantSymbol, wantLength;
        plain.decode(w, wantSymbol, wantLength);
        if (walkLength[q] != 0) {
          ASSERT_EQ(walkSymbol[q], wantSymbol) << what << ", width " << bits << ", window " << w;
          ASSERT_EQ(walkLength[q], wantLength) << what << ", width " << bits << ", window " << w;
        } else {
          ASSERT_LE(walkSymbol[q], wantLength) << what << ", width " << bits << ", window " << w;
          ASSERT_GT(wantLength, bits) << what << ", width " << bits << ", window " << w;
          if (filled) {
            ASSERT_LE(fillSymbol[q], wantLength) << what << ", width " << bits << ", window " << w;
          }
        }
      }
    }
  }
  BitReader r;
  u8 bytes[3] = {0, 0, 0};
  for (u32 w = 0; w < 0x10000; w++) {
    bytes[0] = u8(w >> 8);
    bytes[1] = u8(w);
    r.loadBytes(bytes, 3);
    u32 symbol = decodeSymbol(table, r);
    u32 wantSymbol, wantLength;
    plain.decode(w, wantSymbol, wantLength);
    u32 gotLength = u32(r.position * 8 + r.bitOffset);
    if (symbol != wantSymbol || gotLength != wantLength) {
      ADD_FAILURE() << what << ": window " << w << " gives symbol " << symbol << "/" << gotLength
                    << " bits, expected " << wantSymbol << "/" << wantLength;
      return;
    }
  }
}

// Complete codes of random shape: repeatedly split a leaf of a random code
// tree (Kraft sum stays 1).
std::vector<u8> completeLengths(std::mt19937& rng, u32 count, u32 used) {
  std::vector<u8> lengths(count, 0);
  std::vector<u32> symbols;
  for (u32 i = 0; i < count; i++) symbols.push_back(i);
  std::shuffle(symbols.begin(), symbols.end(), rng);
  std::vector<u8> leaves = {1, 1};
  while (leaves.size() < used) {
    size_t pick = rng() % leaves.size();
    if (leaves[pick] >= 15) {
      bool any = false;
      for (u8 l : leaves) any |= l < 15;
      if (!any) break;
      continue;
    }
    u8 l = u8(leaves[pick] + 1);
    leaves[pick] = l;
    leaves.push_back(l);
  }
  for (size_t i = 0; i < leaves.size() && i < count; i++) lengths[symbols[i]] = leaves[i];
  return lengths;
}

TEST(DecodeTable, FastDecodeEqualsPlainRuleForEveryWindow) {
  std::mt19937 rng(12345);
  const u32 alphabets[] = {299, 60, 17, 28, 20};
  int sets = 0;
  for (u32 count : alphabets) {
    // Degenerate sets.
    expectSameAsPlain(std::vector<u8>(count, 0), "all zero");
    for (u8 l = 1; l <= 15; l++) expectSameAsPlain(std::vector<u8>(count, l), "all one length");
    std::vector<u8> single(count, 0);
    single[count / 2] = 1;
    expectSameAsPlain(single, "one symbol of length 1");
    single[count / 2] = 15;
    expectSameAsPlain(single, "one symbol of length 15");
    // Lengths with bits above the low four.
    std::vector<u8> high(count);
    for (auto& b : high) b = u8(rng());
    expectSameAsPlain(high, "random bytes");
    // Complete, incomplete (a code removed) and over-full (a code added).
    for (int round = 0; round < 6; round++) {
      u32 used = 2 + rng() % (count - 1);
      std::vector<u8> complete = completeLengths(rng, count, used);
      expectSameAsPlain(complete, "complete");
      std::vector<u8> incomplete = complete;
      for (auto& l : incomplete)
        if (l != 0) {
          l = 0;
          break;
        }
      expectSameAsPlain(incomplete, "incomplete");
      std::vector<u8> overfull = complete;
      for (auto& l : overfull)
        if (l == 0) {
          l = u8(1 + rng() % 15);
          break;
        }
      overfull[rng() % count] = u8(1 + rng() % 3);
      expectSameAsPlain(overfull, "over-full");
      std::vector<u8> uniform(count);
      for (auto& l : uniform) l = u8(rng() % 16);
      expectSameAsPlain(uniform, "uniform random lengths");
      sets += 4;
    }
  }
  EXPECT_GT(sets, 0);
}

TEST(DecodeTable, HandWorkedSmallCodes) {
  DecodeTable t;
  // Lengths 2, 1, 3, 3 for symbols 0..3: codes 1 -> 0, 0 -> 10, 2 -> 110,
  // 3 -> 111.
  const u8 lengths[] = {2, 1, 3, 3};
  buildDecodeTable(t, lengths, 4);
  struct {
    u8 firstByte;
    u32 symbol;
    i32 bits;
  } cases[] = {{0x00, 1, 1}, {0x7F, 1, 1}, {0x80, 0, 2}, {0xBF, 0, 2}, {0xC0, 2, 3}, {0xE0, 3, 3}};
  for (auto& c : cases) {
    BitReader r;
    u8 bytes[3] = {c.firstByte, 0, 0};
    r.loadBytes(bytes, 3);
    EXPECT_EQ(decodeSymbol(t, r), c.symbol) << int(c.firstByte);
    EXPECT_EQ(r.position * 8 + r.bitOffset, c.bits);
  }

  // All lengths zero: symbol 0 and 15 bits for every input.
  std::vector<u8> zero(20, 0);
  buildDecodeTable(t, zero.data(), 20);
  for (u8 b : {0x00, 0x5A, 0xFF}) {
    BitReader r;
    u8 bytes[3] = {b, b, b};
    r.loadBytes(bytes, 3);
    EXPECT_EQ(decodeSymbol(t, r), 0u);
    EXPECT_EQ(r.position * 8 + r.bitOffset, 15);
  }

  // One symbol s = 7 of length 1: a 0 bit gives s in 1 bit; a 1 bit takes
  // 15 bits and lands on a cleared entry (symbol 0) or, past the symbol
  // count, on entry 0 (s).
  std::vector<u8> one(17, 0);
  one[7] = 1;
  buildDecodeTable(t, one.data(), 17);
  BitReader r;
  u8 zeroBit[3] = {0x00, 0, 0};
  r.loadBytes(zeroBit, 3);
  EXPECT_EQ(decodeSymbol(t, r), 7u);
  EXPECT_EQ(r.position * 8 + r.bitOffset, 1);
  for (u32 w : {0x8000u, 0x8002u, 0x8FFEu, 0xFFFEu}) {
    u8 bytes[3] = {u8(w >> 8), u8(w), 0};
    r.loadBytes(bytes, 3);
    u32 s = decodeSymbol(t, r);
    EXPECT_TRUE(s == 0 || s == 7) << w;
    EXPECT_EQ(r.position * 8 + r.bitOffset, 15);
  }
  // The index is 1 + ((w - 0x8000) >> 1): inside the 17 entries it is a
  // cleared one (symbol 0), from 17 on it falls back to entry 0 (symbol 7).
  u8 inside[3] = {0x80, 0x02, 0};  // index 2
  r.loadBytes(inside, 3);
  EXPECT_EQ(decodeSymbol(t, r), 0u);
  u8 beyond[3] = {0x80, 0x40, 0};  // index 33
  r.loadBytes(beyond, 3);
  EXPECT_EQ(decodeSymbol(t, r), 7u);

  // Lengths are taken modulo 16: 0x12 is length 2, 0x10 is absent.
  const u8 wrapped[] = {0x12, 0x11, 0x13, 0x13, 0x10};
  DecodeTable u;
  buildDecodeTable(u, wrapped, 5);
  DecodeTable v;
  const u8 plainLengths[] = {2, 1, 3, 3, 0};
  buildDecodeTable(v, plainLengths, 5);
  EXPECT_EQ(memcmp(u.codeLimits, v.codeLimits, sizeof u.codeLimits), 0);
  EXPECT_EQ(memcmp(u.sortedSymbols, v.sortedSymbols, 5 * sizeof(u32)), 0);
}

TEST(DecodeTable, DecodesAtEveryBitOffset) {
  DecodeTable t;
  const u8 lengths[] = {2, 1, 3, 3};
  buildDecodeTable(t, lengths, 4);
  // Symbols 1 (0), 0 (10), 2 (110), 3 (111) back to back: 0 10 110 111 0 ...
  BitReader r;
  const u8 bytes[] = {0x5B, 0x80, 0x00, 0x00};  // 0101 1011 1000 ...
  r.loadBytes(bytes, sizeof bytes);
  EXPECT_EQ(decodeSymbol(t, r), 1u);
  EXPECT_EQ(decodeSymbol(t, r), 0u);
  EXPECT_EQ(decodeSymbol(t, r), 2u);
  EXPECT_EQ(decodeSymbol(t, r), 3u);
  EXPECT_EQ(decodeSymbol(t, r), 1u);
  EXPECT_EQ(r.position * 8 + r.bitOffset, 10);
}

}  // namespace
