#include "unpack/lz_decoder.h"

#include <string.h>

#include "extract/data_pipe.h"
#include "platform/exit_status.h"
#include "platform/memory.h"

namespace {

// The window is written out once the room between the decode position and
// the first unwritten byte falls to the longest single copy: the next
// command then cannot reach unwritten data. (At exactly the copy length a
// full copy would make both positions equal, which reads as "nothing
// pending" and would drop a whole window of output.)
constexpr u32 kFlushGap = LZ_MAX_COPY;

// Refill points of the table reader: before the header and the bit lengths,
// and before every code length symbol.
constexpr i32 kTableHeaderMargin = 25;
constexpr i32 kTableSymbolMargin = 5;

// Bit-length symbols beyond the 16 plain lengths: 16 repeats the previous
// length 3..10 times, 17 11..138 times; 18 stores 3..10 zeros, 19 11..138.
constexpr u32 kRepeatShort = 16;
constexpr u32 kZerosShort = 18;

// PPM escape commands.
constexpr int kPpmNewTables = 0;
constexpr int kPpmEndOfFile = 2;
constexpr int kPpmFilter = 3;
constexpr int kPpmMatch = 4;
constexpr int kPpmRun = 5;

inline u32 readBits(BitReader& reader, u32 count) {
  u32 value = reader.peek16() >> (16 - count);
  reader.skipBits(count);
  return value;
}

}  // namespace

LzDecoder::LzDecoder(DataPipe* source) : pipe(source), output(*this) {
  reader.setPipe(source);
}

LzDecoder::~LzDecoder() {
  memFree(window);
}

void LzDecoder::setupWindow() {
  if (!window) {
    window = static_cast<u8*>(memAlloc(LZ_WINDOW_SIZE));
    if (!window) reportMemoryError();
  }
  resetForFile(false);
}

void LzDecoder::resetForFile(bool solid) {
  if (!solid) {
    haveTables = false;
    memset(recentDistances, 0, sizeof(recentDistances));
    lastMatchDistance = lastMatchLength = 0;
    memset(oldLengths, 0, sizeof(oldLengths));
    windowPos = writePos = 0;
    ppmEscape = 2;
    filterMachine.resetFilters();
  }
  reader.resetPosition();
  writtenSize = 0;
}

void LzDecoder::decompress(u32 formatVersion, bool solid) {
  if (formatVersion != 29 && formatVersion != 36) return;
  // A caller that forgot setupWindow gets one here rather than a crash.
  if (!window) setupWindow();
  resetForFile(solid);
  if (!reader.refillInput()) return;
  if ((!solid || !haveTables) && !readCodeLengths()) return;
  if (runMainLoop()) flushWindow();
}

namespace {

// The plain search for a code of at least minLength bits, on a window
// already taken from the stream: the symbol, with its code length in length.
inline u32 searchFromWindow(const DecodeTable& table, u32 w, u32 minLength, u32& length) {
  w &= 0xFFFE;
  u32 len = minLength;
  while (len < 15 && w >= table.codeLimits[len]) len++;
  length = len;
  u32 index = table.firstIndex[len] + ((w - table.codeLimits[len - 1]) >> (16 - len));
  if (index >= table.symbolCount) index = 0;
  return table.sortedSymbols[index];
}

// decodeSymbol on a window already taken from the stream.
inline u32 decodeFromWindow(const DecodeTable& table, u32 w, u32& length) {
  u32 quick = (w & 0xFFFE) >> (16 - DECODE_QUICK_BITS);
  length = table.quickLength[quick];
  if (length != 0) return table.quickSymbol[quick];
  return searchFromWindow(table, w, table.quickSymbol[quick], length);
}

// Entries of the hot loop's main table. One load gives what the symbol
// means, not just its number:
//   bits 0-5    bits to consume: the code, plus the extra bits of a match
//               length or of a short distance (0 = a code longer than the
//               table resolves; the slow search takes over). Six bits, so
//               that "e & 63" costs nothing before a 64-bit shift on x86.
//   bits 6-8    how many of those are extra bits
//   bits 9-10   kind
//   bits 16-31  the literal byte, the length
//               base of a long match (+3), the distance base of a short
//               match (+1), or the symbol itself
constexpr u32 kKindLiteral = 0;
constexpr u32 kKindLong = 1;
constexpr u32 kKindShort = 2;
constexpr u32 kKindOther = 3;
constexpr u32 kKindMask = 3u << 9;

inline u32 mainEntry(u32 symbol, u32 codeLength) {
  u32 kind = kKindOther, extra = 0, value = symbol;
  if (symbol < 256) {
    kind = kKindLiteral;
  } else if (symbol >= u32(LZ_SYM_LONG_FIRST)) {
    u32 slot = symbol - LZ_SYM_LONG_FIRST;
    kind = kKindLong;
    extra = lzLengthBits[slot];
    value = lzLengthBase[slot] + 3u;
  } else if (symbol >= u32(LZ_SYM_SHORT_FIRST)) {
    u32 k = symbol - LZ_SYM_SHORT_FIRST;
    kind = kKindShort;
    extra = lzShortBits[k];
    value = lzShortBase[k] + 1u;
  }
  return value << 16 | kind << 9 | extra << 6 | (codeLength + extra);
}

// Entries of the distance table:
//   bits 0-3    code length (0 = the slow search)
//   bits 4-8    extra bits of the distance slot
//   bits 10-31  distance base + 1
inline u32 distanceEntry(u32 slot, u32 codeLength) {
  return (lzDistanceBase[slot] + 1) << 10 | u32(lzDistanceBits[slot]) << 4 | codeLength;
}

inline void copy8(u8* d, const u8* s) {
  u64 v;
  memcpy(&v, s, 8);
  memcpy(d, &v, 8);
}

inline void copy4(u8* d, const u8* s) {
  u32 v;
  memcpy(&v, s, 4);
  memcpy(d, &v, 4);
}

// copyMatch on the window: the byte-by-byte copy in increasing order, done
// in wider steps where that gives the same bytes. Returns dest + length,
// not wrapped, so that a caller counting positions sees the copy pass the
// window end.
inline u32 copyInWindow(u8* window, u32 dest, u32 length, u32 distance) {
  u32 src = (dest - distance) & LZ_WINDOW_MASK;
  if (__builtin_expect(dest + length <= LZ_WINDOW_SIZE && src + length <= LZ_WINDOW_SIZE, 1)) {
    u8* d = window + dest;
    const u8* s = window + src;
    if (src + 8 <= dest || src >= dest + length) {
      // The source ends before the destination or lies at least eight bytes
      // behind it, so every chunk reads bytes that are already final. The
      // last chunk may overlap the one before: it rewrites the same values.
      if (length >= 8) {
        u32 i = 0;
        do {
          copy8(d + i, s + i);
          i += 8;
        } while (i + 8 <= length);
        if (i < length) copy8(d + length - 8, s + length - 8);
      } else if (length >= 4) {
        copy4(d, s);
        copy4(d + length - 4, s + length - 4);
      } else {
        for (u32 i = 0; i < length; i++) d[i] = s[i];
      }
    } else if (src + 1 == dest) {
      memset(d, s[0], length);  // a run of the byte before
    } else {
      // Short periods repeat a pattern that is being written: one by one.
      for (u32 i = 0; i < length; i++) d[i] = s[i];
    }
    return dest + length;
  }
  // The source or the destination reaches the window end: wrap per byte.
  for (u32 i = 0; i < length; i++) {
    window[(dest + i) & LZ_WINDOW_MASK] = window[src];
    src = (src + 1) & LZ_WINDOW_MASK;
  }
  return dest + length;
}

}  // namespace

// Each pass: refill the input when it runs low, write the window out when
// its free room gets short, then decode one symbol. The LZ symbols run in
// decodeLzSymbols on local copies of the hot state; it hands back to this
// loop for the refill, the flush and the symbols that leave the LZ path.
bool LzDecoder::runMainLoop() {
  for (;;) {
    windowPos &= LZ_WINDOW_MASK;
    if (reader.position > reader.readBorder && !reader.refillInput()) return true;
    if (writePos != windowPos && ((writePos - windowPos) & LZ_WINDOW_MASK) <= kFlushGap) {
      flushWindow();
      if (writtenSize > destSize) return false;
    }
    if (blockType == LZ_BLOCK_PPM) {
      if (!ppmStep()) return true;
      continue;
    }
    u32 s = decodeLzSymbols();
    if (s == LZ_SYM_BLOCK_END) {
      if (!readBlockEnd()) return true;
    } else if (s == LZ_SYM_FILTER) {
      if (!readFilterRecord()) return true;
    }
  }
}

// Decodes LZ symbols, at least one, until the next pass needs a refill or a
// flush (returns 0 then) or until symbol 256 or 257 (returned, its handling
// left to the caller). Literals and matches are done here.
u32 LzDecoder::decodeLzSymbols() {
  // Locals, not fields: window stores may alias any field, which would force
  // the compiler to reload them after every byte.
  //
  // The input is read through a 64-bit bit buffer: buffered holds the next
  // bits of the stream at its top, the first 'available' of them valid, and
  // 'loaded' is the byte index after the bytes taken into it. The reader's
  // cursor is recovered as loaded * 8 - available.
  const u8* in = reader.buffer;
  i32 loaded = reader.position;
  u64 buffered = 0;
  u32 available = 0;
  const i32 border = reader.readBorder;
  u8* const win = window;
  u32 wp = windowPos;
  u32 rep0 = recentDistances[0], rep1 = recentDistances[1], rep2 = recentDistances[2], rep3 = recentDistances[3];
  u32 lastLength = lastMatchLength, lastDistance = lastMatchDistance;
  u32 lowValue = lastLowDistance, lowRepeats = lowDistanceRepeats;
  u32 result = 0;

  // The window must be written out once its free room (up to the first
  // unwritten byte) is down to the longest copy. Counted from here, that is
  // after 'room - kFlushGap' more bytes; the pass also ends at the window's
  // end, where the outer loop wraps the position. The first symbol is
  // decoded in any case.
  const u32 room = writePos == wp ? LZ_WINDOW_SIZE : (writePos - wp) & LZ_WINDOW_MASK;
  u32 stopAt = wp + (room > kFlushGap ? room - kFlushGap : 1);
  if (stopAt > LZ_WINDOW_SIZE) stopAt = LZ_WINDOW_SIZE;

  // Tops the buffer up to 56..63 valid bits with one unaligned load. The
  // main loop keeps the cursor at least 30 bytes before the end of the
  // valid data, and a pass reads at most 64 bits, so the eight bytes lie
  // inside the buffer (its spare bytes included).
  auto refill = [&]() {
    u64 v;
    memcpy(&v, in + loaded, 8);
    buffered |= __builtin_bswap64(v) >> available;
    loaded += i32((63 - available) >> 3);
    available |= 56;
  };
  auto skip = [&](u32 n) {
    buffered <<= n;
    available -= n;
  };
  auto take = [&](u32 n) -> u32 {  // n = 1..16
    u32 v = u32(buffered >> (64 - n));
    skip(n);
    return v;
  };
  // The value of an entry with extra bits, consuming code and extra bits.
  auto takeEntry = [&](u32 e) -> u32 {
    u32 total = e & 63;
    u32 extra = u32(buffered >> (64 - total)) & ((1u << ((e >> 6) & 7)) - 1);
    skip(total);
    return (e >> 16) + extra;
  };
  auto storeLiteral = [&](u32 e) {
    skip(e & 63);
    win[wp++] = u8(e >> 16);
  };
  auto symbol = [&](const DecodeTable& table) -> u32 {
    u32 length;
    u32 s = decodeFromWindow(table, u32(buffered >> 48), length);
    skip(length);
    return s;
  };
  auto cursorBits = [&]() { return loaded * 8 - i32(available); };

  refill();
  skip(u32(reader.bitOffset));

  // A pass reads at most 64 bits: the main symbol with its extra bits (at
  // most 21) from one filling, the distance fields (at most 44) from a
  // second. The caller made the input check for the first pass.
  for (;;) {
    if (available < 32) refill();
    u32 e = mainFast[buffered >> (64 - LZ_MAIN_FAST_BITS)];
    if ((e & kKindMask) == 0) {
      // Literals come in runs; a second one can be taken from the bits at
      // hand (at least 20 are left) with a shorter check than a new pass:
      // the input check still comes first, as the end of the input stops
      // the file before the next symbol.
      storeLiteral(e);
      if (wp >= stopAt) break;
      if (loaded > border && (cursorBits() >> 3) > border) break;
      e = mainFast[buffered >> (64 - LZ_MAIN_FAST_BITS)];
      if ((e & kKindMask) == 0) {
        storeLiteral(e);
        if (wp >= stopAt) break;
      }
    } else {
      if ((e & 63) == 0) {
        // A code longer than the table resolves.
        u32 length;
        u32 s = searchFromWindow(mainTable, u32(buffered >> 48), LZ_MAIN_FAST_BITS + 1, length);
        e = mainEntry(s, length);
      }
      u32 length, distance;
      switch ((e & kKindMask) >> 9) {
      case kKindLiteral:
        storeLiteral(e);
        goto nextPass;
      case kKindLong: {
        length = takeEntry(e);
        if (available < 44) refill();
        u32 de = distanceFast[buffered >> (64 - LZ_DISTANCE_FAST_BITS)];
        if ((de & 15) == 0) {
          u32 codeLength;
          u32 slot = searchFromWindow(distanceTable, u32(buffered >> 48), LZ_DISTANCE_FAST_BITS + 1, codeLength);
          de = distanceEntry(slot, codeLength);
        }
        skip(de & 15);
        distance = de >> 10;
        u32 bits = (de >> 4) & 31;
        if (bits >= 4) {
          // Long distances send their low four bits through their own code,
          // which can also say "same low bits as before" for a run of
          // matches (strided data such as tables of fixed-size records).
          if (bits > 4) distance += take(bits - 4) << 4;
          if (lowRepeats > 0) {
            lowRepeats--;
            distance += lowValue;
          } else {
            u32 low = symbol(lowDistanceTable);
            if (low == LZ_LOW_REPEAT) {
              lowRepeats = LZ_LOW_REPEAT_RUN;
              distance += lowValue;
            } else {
              distance += low;
              lowValue = low;
            }
          }
        } else if (bits > 0) {
          distance += take(bits);
        }
        if (distance >= LZ_FAR_DISTANCE_1) {
          length++;
          if (distance >= LZ_FAR_DISTANCE_2) length++;
        }
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        rep0 = distance;
        break;
      }
      case kKindShort:
        distance = takeEntry(e);
        length = 2;
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        rep0 = distance;
        break;
      default: {
        u32 s = e >> 16;
        skip(e & 63);
        if (s >= u32(LZ_SYM_REPEAT_FIRST)) {
          // The chosen recent distance moves to the front.
          switch (s - LZ_SYM_REPEAT_FIRST) {
          case 0:
            distance = rep0;
            break;
          case 1:
            distance = rep1;
            rep1 = rep0;
            break;
          case 2:
            distance = rep2;
            rep2 = rep1;
            rep1 = rep0;
            break;
          default:
            distance = rep3;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            break;
          }
          rep0 = distance;
          u32 slot = symbol(repeatLengthTable);
          length = lzLengthBase[slot] + 2;
          if (u32 bits = lzLengthBits[slot]) length += take(bits);
        } else if (s == u32(LZ_SYM_LAST_MATCH)) {
          if (lastLength != 0) wp = copyInWindow(win, wp, lastLength, lastDistance);
          goto nextPass;
        } else {
          result = s;  // 256 or 257
          goto done;
        }
        break;
      }
      }
      lastLength = length;
      lastDistance = distance;
      wp = copyInWindow(win, wp, length, distance);
    }
  nextPass:
    if (wp >= stopAt) break;
    if (loaded > border && (cursorBits() >> 3) > border) break;
  }
done:
  reader.position = cursorBits() >> 3;
  reader.bitOffset = cursorBits() & 7;
  windowPos = wp & LZ_WINDOW_MASK;
  recentDistances[0] = rep0;
  recentDistances[1] = rep1;
  recentDistances[2] = rep2;
  recentDistances[3] = rep3;
  lastMatchLength = lastLength;
  lastMatchDistance = lastDistance;
  lastLowDistance = lowValue;
  lowDistanceRepeats = lowRepeats;
  return result;
}

bool LzDecoder::ppmStep() {
  // Once the input is used up and its buffer drained, the reader delivers
  // zero bytes without moving; a model fed by them could decode forever.
  if (reader.position >= BIT_BUFFER_SIZE) return false;
  int c = ppmModel.decodePpmByte();
  if (c < 0) return false;
  if (c != ppmEscape) {
    window[windowPos++] = u8(c);
    return true;
  }
  int n = ppmModel.decodePpmByte();
  switch (n) {
  case kPpmNewTables:
    return readCodeLengths();
  case kPpmEndOfFile:
  case -1:
    return false;
  case kPpmFilter:
    return readPpmFilterRecord();
  case kPpmMatch: {
    int b[4];
    for (int& v : b) {
      v = ppmModel.decodePpmByte();
      if (v < 0) return false;
    }
    u32 distance = (u32(b[0]) << 16 | u32(b[1]) << 8 | u32(b[2])) + 2;
    copyMatch(u32(b[3]) + 32, distance);
    return true;
  }
  case kPpmRun: {
    int b = ppmModel.decodePpmByte();
    if (b < 0) return false;
    copyMatch(u32(b) + 4, 1);
    return true;
  }
  default:
    // Any other value after the escape stands for the escape byte itself.
    window[windowPos++] = u8(ppmEscape);
    return true;
  }
}

// Copies length bytes from distance back, byte after byte in increasing
// order: a distance below the length repeats the last distance bytes.
void LzDecoder::copyMatch(u32 length, u32 distance) {
  windowPos = copyInWindow(window, windowPos, length, distance) & LZ_WINDOW_MASK;
}

bool LzDecoder::readCodeLengths() {
  if (reader.position > reader.readTop - kTableHeaderMargin && !reader.refillInput()) return false;
  reader.alignToByte();
  u32 w = reader.peek16();
  if (w & 0x8000) {
    blockType = LZ_BLOCK_PPM;
    return ppmModel.startPpmBlock(reader, ppmEscape);
  }
  blockType = LZ_BLOCK_LZ;
  lastLowDistance = 0;
  lowDistanceRepeats = 0;
  // Without the second bit the lengths are absolute: they are coded as
  // changes against all zeros.
  if (!(w & 0x4000)) memset(oldLengths, 0, sizeof(oldLengths));
  reader.skipBits(2);

  // The 20 lengths of the bit-length code, four bits each; 15 escapes
  // either a real 15 (followed by 0) or a run of 3..17 zeros.
  u8 bitLengths[LZ_BIT_LENGTH_SYMBOLS];
  for (int i = 0; i < LZ_BIT_LENGTH_SYMBOLS;) {
    u32 length = readBits(reader, 4);
    if (length == 15) {
      u32 zeros = readBits(reader, 4);
      if (zeros == 0) {
        bitLengths[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < LZ_BIT_LENGTH_SYMBOLS; zeros--) bitLengths[i++] = 0;
      }
    } else {
      bitLengths[i++] = u8(length);
    }
  }
  buildDecodeTable(bitLengthTable, bitLengths, LZ_BIT_LENGTH_SYMBOLS);

  u8 lengths[LZ_TABLE_LENGTHS];
  for (int i = 0; i < LZ_TABLE_LENGTHS;) {
    if (reader.position > reader.readTop - kTableSymbolMargin && !reader.refillInput()) return false;
    u32 n = decodeSymbol(bitLengthTable, reader);
    if (n < 16) {
      lengths[i] = u8((n + oldLengths[i]) & 15);
      i++;
    } else if (n < kZerosShort) {
      u32 count = n == kRepeatShort ? readBits(reader, 3) + 3 : readBits(reader, 7) + 11;
      // A repeat at the very first position has no previous length to copy;
      // it repeats 0, like an absent symbol.
      u8 previous = i > 0 ? lengths[i - 1] : 0;
      for (; count > 0 && i < LZ_TABLE_LENGTHS; count--) lengths[i++] = previous;
    } else {
      u32 count = n == kZerosShort ? readBits(reader, 3) + 3 : readBits(reader, 7) + 11;
      for (; count > 0 && i < LZ_TABLE_LENGTHS; count--) lengths[i++] = 0;
    }
  }
  haveTables = true;
  if (reader.position > reader.readTop) return false;
  const u8* at = lengths;
  // The main and distance codes are looked up through the tables below; the
  // decode tables' own quick entries would go unused.
  buildDecodeTable(mainTable, at, LZ_MAIN_SYMBOLS, false);
  // Codes longer than a table resolves keep the slow-search mark: a zero
  // length with the kind "other", so that no literal test passes them.
  auto fillMain = [&](u32 first, u32 count, u32 symbol, u32 length) {
    u32 e = length ? mainEntry(symbol, length) : kKindOther << 9;
    for (u32 q = first; q < first + count; q++) mainFast[q] = e;
  };
  if (!fillShortCodes(mainTable, LZ_MAIN_FAST_BITS, fillMain))
    forEachQuickPrefix(mainTable, LZ_MAIN_FAST_BITS, [&](u32 q, u32 symbol, u32 length) { fillMain(q, 1, symbol, length); });
  at += LZ_MAIN_SYMBOLS;
  buildDecodeTable(distanceTable, at, LZ_DISTANCE_SYMBOLS, false);
  auto fillDistance = [&](u32 first, u32 count, u32 symbol, u32 length) {
    u32 e = length ? distanceEntry(symbol, length) : 0;
    for (u32 q = first; q < first + count; q++) distanceFast[q] = e;
  };
  if (!fillShortCodes(distanceTable, LZ_DISTANCE_FAST_BITS, fillDistance))
    forEachQuickPrefix(distanceTable, LZ_DISTANCE_FAST_BITS,
                       [&](u32 q, u32 symbol, u32 length) { fillDistance(q, 1, symbol, length); });
  at += LZ_DISTANCE_SYMBOLS;
  buildDecodeTable(lowDistanceTable, at, LZ_LOW_DISTANCE_SYMBOLS);
  at += LZ_LOW_DISTANCE_SYMBOLS;
  buildDecodeTable(repeatLengthTable, at, LZ_REPEAT_LENGTH_SYMBOLS);
  memcpy(oldLengths, lengths, sizeof(oldLengths));
  return true;
}

// After symbol 256: 1 = new tables follow now; 00 = the file ends and the
// next file of a solid stream keeps the tables; 01 = the file ends and the
// next one starts with new tables.
bool LzDecoder::readBlockEnd() {
  u32 w = reader.peek16();
  bool newTables;
  bool fileEnds;
  if (w & 0x8000) {
    newTables = true;
    fileEnds = false;
    reader.skipBits(1);
  } else {
    newTables = (w & 0x4000) != 0;
    fileEnds = true;
    reader.skipBits(2);
  }
  haveTables = !newTables;
  if (fileEnds) return false;
  return readCodeLengths();
}

// Filter record framing in the bit stream: a first byte whose low three
// bits give the body size (1..6, or 7 = one more byte + 7, or 8 = two more
// bytes), then the body.
bool LzDecoder::readFilterRecord() {
  u32 first = readBits(reader, 8);
  u32 size = (first & 7) + 1;
  if (size == 7)
    size = readBits(reader, 8) + 7;
  else if (size == 8)
    size = readBits(reader, 16);
  recordBytes.resize(size);
  for (u32 i = 0; i < size; i++) {
    if (reader.position >= reader.readTop - 1 && !reader.refillInput() && i < size - 1) return false;
    recordBytes[i] = u8(readBits(reader, 8));
  }
  return filterMachine.addFilter(first, recordBytes.data(), size, windowPos, writePos);
}

// The same framing, as bytes of the PPM stream.
bool LzDecoder::readPpmFilterRecord() {
  int first = ppmModel.decodePpmByte();
  if (first < 0) return false;
  u32 size = (u32(first) & 7) + 1;
  if (size == 7) {
    int b = ppmModel.decodePpmByte();
    if (b < 0) return false;
    size = u32(b) + 7;
  } else if (size == 8) {
    int high = ppmModel.decodePpmByte();
    int low = high < 0 ? -1 : ppmModel.decodePpmByte();
    if (low < 0) return false;
    size = u32(high) << 8 | u32(low);
  }
  recordBytes.resize(size);
  for (u32 i = 0; i < size; i++) {
    int b = ppmModel.decodePpmByte();
    if (b < 0) return false;
    recordBytes[i] = u8(b);
  }
  return filterMachine.addFilter(u32(first), recordBytes.data(), size, windowPos, writePos);
}

void LzDecoder::flushWindow() {
  writePos = filterMachine.flushWindow(window, writePos, windowPos, output);
}

void LzDecoder::writeWindowRange(u32 from, u32 to) {
  if (to < from) {
    writeCapped(window + from, LZ_WINDOW_SIZE - from);
    writeCapped(window, to);
  } else {
    writeCapped(window + from, to - from);
  }
}

// Window data never goes beyond the file's size; the excess is still
// counted, so that the main loop sees when a stream overshoots.
void LzDecoder::writeCapped(const u8* data, u32 size) {
  if (writtenSize >= destSize) return;
  i64 room = destSize - writtenSize;
  u32 n = i64(size) < room ? size : u32(room);
  if (n > 0) pipe->writeUnpacked(data, n);
  writtenSize += size;
}

void LzDecoder::WindowOutput::writeFiltered(const u8* data, u32 size) {
  if (size > 0) decoder.pipe->writeUnpacked(data, size);
  decoder.writtenSize += size;
}
