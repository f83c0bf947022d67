// Bit input and canonical prefix-code tables.
#include "unpack/bit_reader.h"

#include <string.h>  // memmove, memcpy, memset

#include "extract/data_pipe.h"  // readPacked for refills
#include "platform/memory.h"    // memAlloc, reportMemoryError

BitReader::BitReader() {
  buffer = static_cast<u8*>(memAlloc(BIT_BUFFER_SIZE + BIT_BUFFER_SPARE));
  if (!buffer) reportMemoryError();
  // Only the spare bytes are cleared: what lies behind the data is then at
  // least the same on every run, which keeps damaged streams reproducible.
  memset(buffer + BIT_BUFFER_SIZE, 0, BIT_BUFFER_SPARE);
}

BitReader::~BitReader() { memFree(buffer); }

bool BitReader::refillInput() {
  i32 unread = readTop - position;
  if (unread < 0) return false;
  // Moving only after half the buffer is consumed bounds the copy to 16 KiB
  // and keeps refills rare; the bit offset stays valid because whole bytes
  // move.
  if (position > BIT_BUFFER_SIZE / 2) {
    if (unread > 0) memmove(buffer, buffer + position, size_t(unread));
    position = 0;
    readTop = unread;
  }
  // Whole 16-byte units let the pipe decrypt complete AES blocks in place.
  u32 want = u32(BIT_BUFFER_SIZE - readTop) & ~15u;
  int got = pipe ? pipe->readPacked(buffer + readTop, want) : 0;
  if (got > 0) readTop += got;
  readBorder = readTop - BIT_REFILL_MARGIN;
  return got != -1;
}

void BitReader::loadBytes(const u8* data, u32 size) {
  u32 n = size < u32(BIT_BUFFER_SIZE) ? size : u32(BIT_BUFFER_SIZE);
  if (n > 0) memcpy(buffer, data, n);
  position = 0;
  bitOffset = 0;
  readTop = i32(n);
  readBorder = readTop - BIT_REFILL_MARGIN;
}

// ---- canonical prefix codes ----
//
// Codes are assigned canonically: shorter codes first, and within one length
// in increasing symbol order. Left-justified to 16 bits, all codes of length
// <= k lie below codeLimits[k], so the length of the code at the cursor is
// the first k whose limit exceeds the 16-bit window, and its rank among the
// codes of that length is (window - codeLimits[k-1]) >> (16 - k).

void buildDecodeTable(DecodeTable& table, const u8* lengths, u32 count, bool withQuick) {
  if (count > DECODE_MAX_SYMBOLS) count = DECODE_MAX_SYMBOLS;
  u32 lengthCount[16] = {};
  u32 nextIndex[16];
  memset(table.sortedSymbols, 0, count * sizeof(table.sortedSymbols[0]));
  for (u32 i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  table.codeLimits[0] = 0;
  table.firstIndex[0] = 0;
  nextIndex[0] = 0;
  // With counts of at most DECODE_MAX_SYMBOLS the code value stays far below
  // 2^32: code << (15 - k) is a sum of count * 2^(16 - length) terms.
  u32 code = 0;
  for (u32 k = 1; k < 16; k++) {
    code = (code + lengthCount[k]) * 2;
    u32 limit = code << (15 - k);
    table.codeLimits[k] = limit > 0xFFFF ? 0xFFFF : limit;
    table.firstIndex[k] = table.firstIndex[k - 1] + lengthCount[k - 1];
    nextIndex[k] = table.firstIndex[k];
  }
  for (u32 i = 0; i < count; i++) {
    u32 len = lengths[i] & 15;
    if (len != 0) table.sortedSymbols[nextIndex[len]++] = i;
  }
  table.symbolCount = count;
  if (!withQuick) return;

  auto fill = [&](u32 first, u32 n, u32 symbol, u32 length) {
    for (u32 q = first; q < first + n; q++) {
      table.quickSymbol[q] = u16(symbol);
      table.quickLength[q] = u8(length);
    }
  };
  if (!fillShortCodes(table, DECODE_QUICK_BITS, fill))
    forEachQuickPrefix(table, DECODE_QUICK_BITS, [&](u32 q, u32 symbol, u32 length) { fill(q, 1, symbol, length); });
}
