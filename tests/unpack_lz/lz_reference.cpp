/*
 * Decodes LZ-coded files bit by bit into a window, as a plain check on the stream format.
 * decodeFile prepares one file and reads tables through readCodeLengths and buildTable. It then
 * repeats lzStep, which decodes symbols with decodeSymbol and writes literals and copies into the
 * window, while flushWindow moves window bytes to the output, capped at the file size. Window,
 * tables, recent distances and old lengths carry over between solid files. PPM blocks and filter
 * records stop decoding as unsupported, and later solid files stay unsupported until a non-solid
 * one arrives.
 */
#include "lz_reference.h"

#include <string.h>

#include <algorithm>

namespace {

// A length is the slot base plus its extra bits plus 2 (repeat lengths) or 3 (new matches); slot
// 27 with 5 bits gives at most 224+31+3 = 258.
const u32 kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                             24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const u32 kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Short-match distances for symbols 263..270 are base + 1 + extra bits; symbol 265, for example,
// gives 9..16.
const u32 kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const u32 kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The 60 distance slots: how many slots there are of each extra-bit width
// 0..18, bases laid end to end.
struct DistanceSlots {
  u32 base[60];
  u32 bits[60];
  DistanceSlots() {
    const u32 perWidth[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    u32 slot = 0, next = 0;
    for (u32 width = 0; width < 19; width++)
      for (u32 i = 0; i < perWidth[width]; i++, slot++) {
        base[slot] = next;
        bits[slot] = width;
        // With 4 slots of width 0, 2 each of widths 1..15, 14 of width 16 and 12 of width 18, the
        // bases add up to 4194304. Slot 4, for example, has base 4 and one extra bit, giving
        // distances 5..6.
        next += 1u << width;
      }
  }
};
const DistanceSlots kSlots;

}  // namespace

LzReference::LzReference() { reset(); }

void LzReference::reset() {
  window.assign(WINDOW_SIZE, 0);
  windowPos = writePos = 0;
  memset(recentDistances, 0, sizeof(recentDistances));
  lastMatchDistance = lastMatchLength = 0;
  lastLowDistance = lowDistanceRepeats = 0;
  haveTables = false;
  memset(oldLengths, 0, sizeof(oldLengths));
  Table* tables[] = {&mainTable, &distanceTable, &lowDistanceTable, &repeatLengthTable, &bitLengthTable};
  for (Table* t : tables) *t = Table();
  broken = false;
  reason = "";
}

// ---- bits ----

u32 LzReference::bitAt(u64 pos) const {
  // Bits are read from the top of each byte down. Reads past the input give zeros, and only
  // skipBits records the overrun.
  if (pos >= inputSize * 8) return 0;
  return (input[pos >> 3] >> (7 - (pos & 7))) & 1;
}

u32 LzReference::peek16() const {
  u32 w = 0;
  for (u32 i = 0; i < 16; i++) w = (w << 1) | bitAt(bitPos + i);
  return w;
}

void LzReference::skipBits(u32 n) {
  bitPos += n;
  if (bitPos > inputSize * 8) overran = true;
}

u32 LzReference::readBits(u32 n) {
  u32 v = 0;
  for (u32 i = 0; i < n; i++) v = (v << 1) | bitAt(bitPos + i);
  skipBits(n);
  return v;
}

// ---- prefix codes ----

void LzReference::buildTable(Table& table, const u8* lengths, u32 count) {
  u32 lengthCount[16] = {};
  for (u32 i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  table.codeLimits[0] = 0;
  table.firstIndex[0] = 0;
  u32 nextIndex[16] = {};
  u32 code = 0;
  for (u32 k = 1; k <= 15; k++) {
    // codeLimits[k] is the first left-aligned 16-bit value beyond all codes of length k or less.
    // With one code of length 1, code becomes 2 and the limit 0x8000, so a top bit of 0 means
    // length 1.
    code = (code + lengthCount[k]) * 2;
    u32 limit = code << (15 - k);
    table.codeLimits[k] = std::min<u32>(limit, 0xFFFF);
    table.firstIndex[k] = table.firstIndex[k - 1] + lengthCount[k - 1];
    nextIndex[k] = table.firstIndex[k];
  }
  // Symbols are sorted by code length, then by symbol number; firstIndex[k] is where length k
  // starts. Symbols with length 0 get no entry.
  table.sortedSymbols.assign(count, 0);
  for (u32 i = 0; i < count; i++) {
    u32 len = lengths[i] & 15;
    if (len != 0) table.sortedSymbols[nextIndex[len]++] = i;
  }
  table.symbolCount = count;
}

u32 LzReference::decodeSymbol(const Table& table) {
  // Clearing bit 0 keeps w at most 0xFFFE, below the 0xFFFF cap. A complete code whose longest
  // length is 14 or less therefore always matches inside the loop.
  u32 w = peek16() & 0xFFFE;
  u32 len = 15;
  for (u32 k = 1; k <= 14; k++)
    if (w < table.codeLimits[k]) {
      len = k;
      break;
    }
  skipBits(len);
  // For lengths {1,2,2} and w = 0xC000, len is 2 and index is 1 + ((0xC000 - 0x8000) >> 14) = 2,
  // the third sorted symbol.
  u32 index = table.firstIndex[len] + ((w - table.codeLimits[len - 1]) >> (16 - len));
  // An index past the table decodes as sortedSymbols[0].
  if (index >= table.symbolCount) index = 0;
  return table.sortedSymbols[index];
}

// ---- tables and block ends ----

LzReference::Step LzReference::readCodeLengths() {
  if (!inputLeft()) return STEP_STOP;
  // Tables start on a byte boundary. The top bit marks a PPM block; the next bit, when set, keeps
  // the old lengths as the base for deltas.
  bitPos = (bitPos + 7) & ~u64(7);
  u32 w = peek16();
  if (w & 0x8000) {
    reason = "PPM block";
    return STEP_UNSUPPORTED;
  }
  lastLowDistance = 0;
  lowDistanceRepeats = 0;
  if (!(w & 0x4000)) memset(oldLengths, 0, sizeof(oldLengths));
  skipBits(2);

  u8 bitLengths[20] = {};
  // These are twenty 4-bit lengths for the code of code lengths. A 15 followed by 0 is a real 15;
  // a 15 followed by n > 0 is a run of n+2 zeros (3..17).
  for (u32 i = 0; i < 20;) {
    u32 len = readBits(4);
    if (len == 15) {
      u32 zeros = readBits(4);
      if (zeros == 0) {
        bitLengths[i++] = 15;
      } else {
        for (u32 n = 0; n < zeros + 2 && i < 20; n++) bitLengths[i++] = 0;
      }
    } else {
      bitLengths[i++] = u8(len);
    }
  }
  buildTable(bitLengthTable, bitLengths, 20);

  u8 lengths[404] = {};
  for (u32 i = 0; i < 404;) {
    if (!inputLeft()) return STEP_STOP;
    u32 n = decodeSymbol(bitLengthTable);
    // Symbols 0..15 add to the previous table's length modulo 16. Symbols 16 and 17 repeat the
    // previous length 3..10 or 11..138 times, and 18 and 19 give zeros in the same way.
    if (n < 16) {
      lengths[i] = u8((n + oldLengths[i]) & 15);
      i++;
    } else if (n < 18) {
      u32 count = n == 16 ? readBits(3) + 3 : readBits(7) + 11;
      if (i == 0) {
        // Nothing precedes the first length; what it repeats is left open.
        reason = "length repeat at the first position";
        return STEP_UNSUPPORTED;
      }
      for (; count > 0 && i < 404; count--, i++) lengths[i] = lengths[i - 1];
    } else {
      u32 count = n == 18 ? readBits(3) + 3 : readBits(7) + 11;
      for (; count > 0 && i < 404; count--, i++) lengths[i] = 0;
    }
  }
  haveTables = true;
  if (!inputLeft()) return STEP_STOP;
  // The 404 lengths split into 299 main symbols, 60 distance slots, 17 low-distance symbols and 28
  // repeat-length slots.
  buildTable(mainTable, lengths, 299);
  buildTable(distanceTable, lengths + 299, 60);
  buildTable(lowDistanceTable, lengths + 359, 17);
  buildTable(repeatLengthTable, lengths + 376, 28);
  memcpy(oldLengths, lengths, sizeof(oldLengths));
  return STEP_GO_ON;
}

// 1: new tables follow; 00: the file ends, the tables stay; 01: the file
// ends and the next one brings tables.
LzReference::Step LzReference::readBlockEnd() {
  if (readBits(1) == 1) {
    haveTables = false;
    return readCodeLengths();
  }
  haveTables = readBits(1) == 0;
  return STEP_STOP;
}

// ---- symbols ----

void LzReference::copyMatch(u32 length, u32 distance) {
  // Each byte's source lies distance bytes behind it; all of them were
  // written in this run when the first one was.
  if (filled < WINDOW_SIZE && (distance == 0 || distance > filled)) staleRead = true;
  filled += length;
  for (u32 i = 0; i < length; i++) {
    // The copy goes byte by byte, so a distance below the length repeats a pattern: distance 1
    // with length 5 writes the last byte five times.
    window[windowPos] = window[(windowPos - distance) & WINDOW_MASK];
    windowPos = (windowPos + 1) & WINDOW_MASK;
  }
}

void LzReference::shiftIn(u32 distance) {
  recentDistances[3] = recentDistances[2];
  recentDistances[2] = recentDistances[1];
  recentDistances[1] = recentDistances[0];
  recentDistances[0] = distance;
}

LzReference::Step LzReference::lzStep() {
  u32 s = decodeSymbol(mainTable);
  if (s < 256) {
    filled++;
    window[windowPos] = u8(s);
    windowPos = (windowPos + 1) & WINDOW_MASK;
    return STEP_GO_ON;
  }
  if (s == 256) return readBlockEnd();
  if (s == 257) {
    reason = "filter record";
    return STEP_UNSUPPORTED;
  }
  if (s == 258) {
    // Symbol 258 repeats the last match's length and distance and leaves recentDistances
    // unchanged.
    if (lastMatchLength != 0) copyMatch(lastMatchLength, lastMatchDistance);
    return STEP_GO_ON;
  }
  if (s < 263) {
    u32 k = s - 259;
    u32 distance = recentDistances[k];
    for (u32 i = k; i > 0; i--) recentDistances[i] = recentDistances[i - 1];
    recentDistances[0] = distance;
    u32 slot = decodeSymbol(repeatLengthTable);
    u32 length = kLengthBase[slot] + 2 + readBits(kLengthBits[slot]);
    lastMatchDistance = distance;
    lastMatchLength = length;
    copyMatch(length, distance);
    return STEP_GO_ON;
  }
  if (s < 271) {
    u32 k = s - 263;
    u32 distance = kShortBase[k] + 1 + readBits(kShortBits[k]);
    shiftIn(distance);
    lastMatchDistance = distance;
    lastMatchLength = 2;
    copyMatch(2, distance);
    return STEP_GO_ON;
  }

  u32 slot = s - 271;
  u32 length = kLengthBase[slot] + 3 + readBits(kLengthBits[slot]);
  u32 d = decodeSymbol(distanceTable);
  u32 distance = kSlots.base[d] + 1;
  u32 b = kSlots.bits[d];
  // From slot 10 on, every width is at least 4. The low four bits then come from the low-distance
  // code, and any higher bits are read raw.
  if (b > 0 && d > 9) {
    // The low four bits come from their own code (or repeat the last ones).
    if (b > 4) distance += readBits(b - 4) << 4;
    if (lowDistanceRepeats > 0) {
      lowDistanceRepeats--;
      distance += lastLowDistance;
    } else {
      u32 low = decodeSymbol(lowDistanceTable);
      if (low == 16) {
        // Symbol 16 reuses the last low bits for this match and for the next 15 that need low
        // bits.
        lowDistanceRepeats = 15;
        distance += lastLowDistance;
      } else {
        distance += low;
        lastLowDistance = low;
      }
    }
  } else if (b > 0) {
    distance += readBits(b);
  }
  // Far matches are one or two bytes longer: slot 0 (length 3) at distance 0x3000 gives 4, and at
  // 0x40000 gives 5.
  if (distance >= 0x2000) length++;
  if (distance >= 0x40000) length++;
  shiftIn(distance);
  lastMatchDistance = distance;
  lastMatchLength = length;
  copyMatch(length, distance);
  return STEP_GO_ON;
}

// ---- output ----

void LzReference::writeCapped(u32 from, u32 size) {
  // Output stops at destSize, but writtenSize counts every byte, so writtenSize above destSize
  // shows that the window held more than the file.
  if (writtenSize < destSize) {
    u32 n = u32(std::min<i64>(size, destSize - writtenSize));
    output->insert(output->end(), window.begin() + from, window.begin() + from + n);
  }
  writtenSize += size;
}

void LzReference::flushWindow() {
  if (windowPos < writePos) {
    writeCapped(writePos, WINDOW_SIZE - writePos);
    writeCapped(0, windowPos);
  } else {
    writeCapped(writePos, windowPos - writePos);
  }
  writePos = windowPos;
}

// ---- one file ----

LzRefResult LzReference::decodeFile(const u8* data, size_t size, i64 fileSize, bool solid) {
  LzRefResult result;
  // Later solid files depend on a window that an unsupported file left unknown, so they are
  // refused; a non-solid file starts afresh.
  if (!solid) broken = false;
  if (broken) {
    result.status = LZREF_UNSUPPORTED;
    result.reason = "earlier file unsupported";
    return result;
  }
  if (!solid) {
    haveTables = false;
    memset(recentDistances, 0, sizeof(recentDistances));
    lastMatchDistance = lastMatchLength = 0;
    memset(oldLengths, 0, sizeof(oldLengths));
    windowPos = writePos = 0;
    filled = 0;
  }
  input = data;
  inputSize = size;
  bitPos = 0;
  overran = false;
  staleRead = false;
  destSize = fileSize;
  writtenSize = 0;
  output = &result.output;

  // Bytes of this file decoded before the first step that overran, and
  // before the first that overran or read stale bytes.
  u64 decoded = 0;
  bool knownSet = false, freshSet = false;
  auto noteStep = [&](u32 posBefore) {
    const u64 cap = u64(std::max<i64>(destSize, 0));
    if (overran && !knownSet) {
      result.knownLength = size_t(std::min(decoded, cap));
      knownSet = true;
    }
    if ((overran || staleRead) && !freshSet) {
      result.freshLength = size_t(std::min(decoded, cap));
      freshSet = true;
    }
    // This is the window advance of the step, taken modulo the window so that a wrap still counts
    // correctly.
    decoded += (windowPos - posBefore) & WINDOW_MASK;
  };

  Step step = STEP_GO_ON;
  bool finalFlush = true;
  if (!haveTables) {
    step = readCodeLengths();
    noteStep(windowPos);
    // A file whose first tables cannot be read ends without a flush (there
    // is nothing of it in the window yet).
    if (step == STEP_STOP) finalFlush = false;
  }
  while (step == STEP_GO_ON) {
    if (!inputLeft()) break;
    // The window goes out once the room up to the first unwritten byte is
    // down to the longest copy a step can make (287 bytes, a PPM match; LZ
    // matches reach 260). With one byte less of margin, a copy of exactly
    // the room's size would bring windowPos back onto writePos, and the
    // whole window would look written when none of it is.
    if (writePos != windowPos && ((writePos - windowPos) & WINDOW_MASK) <= 287) {
      flushWindow();
      if (writtenSize > destSize) {
        finalFlush = false;
        break;
      }
    }
    u32 before = windowPos;
    step = lzStep();
    noteStep(before);
  }
  if (step == STEP_UNSUPPORTED) {
    broken = true;
    result.status = LZREF_UNSUPPORTED;
    result.reason = reason;
    return result;
  }
  if (finalFlush) flushWindow();
  result.overran = overran;
  result.staleRead = staleRead;
  // Without an overrun or stale read, all of the output counts; both lengths are then capped at
  // the output size.
  if (!knownSet) result.knownLength = result.output.size();
  if (!freshSet) result.freshLength = result.output.size();
  result.knownLength = std::min(result.knownLength, result.output.size());
  result.freshLength = std::min(result.freshLength, result.output.size());
  return result;
}
