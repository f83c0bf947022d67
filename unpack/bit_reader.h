// Bit input and canonical prefix-code (Huffman) tables.
//
// Every decoder reads packed data through a BitReader: a 32 KiB byte buffer
// with a cursor counted in bytes and bits, most significant bit first. The
// LZ decoder refills its reader from the DataPipe; the PPM decoder takes
// whole bytes from the same reader; the filter machine fills private readers
// with a copy of a record or a program and never refills them.
#pragma once

#include <string.h>  // memcpy for the window load

#include "platform/types.h"

class DataPipe;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "peek16 reverses a little-endian load");

// Data bytes of a reader's buffer.
constexpr i32 BIT_BUFFER_SIZE = 0x8000;
// Bytes behind the data area that a refill never fills. The LZ decoder's
// cursor can run a few bytes past the valid data once the input is
// exhausted (a symbol, its extra bits and the three-byte window of peek16),
// and readTop can be BIT_BUFFER_SIZE itself; these bytes keep such reads
// inside the allocation. Their content is meaningless.
constexpr i32 BIT_BUFFER_SPARE = 64;
// A refill keeps at least this many unread bytes ahead of the border test.
constexpr i32 BIT_REFILL_MARGIN = 30;

class BitReader {
public:
  // Allocates the buffer; exhaustion is the fatal memory error.
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The pipe refillInput reads from (none for private readers).
  void setPipe(DataPipe* source) { pipe = source; }
  // Cursor and limits back to 0, as at the start of every file.
  void resetPosition() { position = bitOffset = readTop = readBorder = 0; }

  // The next 16 bits of the stream, without consuming them. The window is
  // cut from the three bytes at the cursor: 24 bits hold the 16 wanted ones
  // for every bitOffset 0..7. They are fetched with one big-endian 32-bit
  // load whose fourth byte is shifted out (the spare bytes keep it inside
  // the allocation).
  u32 peek16() const {
    u32 w;
    memcpy(&w, buffer + position, 4);
    w = __builtin_bswap32(w);
    return (w >> (16 - bitOffset)) & 0xFFFF;
  }

  void skipBits(u32 n) {
    u32 t = n + u32(bitOffset);
    position += i32(t >> 3);
    bitOffset = i32(t & 7);
  }

  void alignToByte() { skipBits(u32(8 - bitOffset) & 7); }

  // Next whole byte for the PPM decoder (called with bitOffset 0). Refills
  // when less than BIT_REFILL_MARGIN bytes of the buffer are left and ignores
  // the result, so a stream that ends early keeps delivering buffered bytes;
  // the PPM decoder's own checks end the file.
  u8 fetchByte() {
    if (position > BIT_BUFFER_SIZE - BIT_REFILL_MARGIN) {
      refillInput();
      // A refill that failed leaves the cursor where it is. Once it reaches
      // the end of the buffer there is nothing left to deliver: return 0
      // rather than read past the allocation, and stay put.
      if (position >= BIT_BUFFER_SIZE) return 0;
    }
    return buffer[position++];
  }

  // Moves unread bytes to the front when more than 16 KiB are consumed and
  // appends what the pipe delivers. False on a read error or when the
  // cursor has already passed the valid data.
  bool refillInput();

  // ---- private readers (filter records and programs) ----

  // Copies at most BIT_BUFFER_SIZE bytes to the start of the buffer and puts
  // the cursor on the first one; readTop = the number copied.
  void loadBytes(const u8* data, u32 size);
  // peek16 for cursors that may run anywhere past the copied bytes (record
  // fields and programs longer than the buffer): reads beyond the buffer see
  // zero bytes instead of leaving the allocation.
  u32 peek16Bounded() const {
    if (position >= 0 && position <= BIT_BUFFER_SIZE) return peek16();
    return 0;
  }

  u8* buffer;
  // Byte index of the next unread byte.
  i32 position = 0;
  // Bits of the byte at position already consumed, 0..7.
  i32 bitOffset = 0;
  // One past the last valid byte of buffer.
  i32 readTop = 0;
  // readTop - BIT_REFILL_MARGIN after every refill.
  i32 readBorder = 0;

private:
  DataPipe* pipe = nullptr;
};

// ---- canonical prefix codes ----

// Largest alphabet the decoders use (the LZ main table).
constexpr u32 DECODE_MAX_SYMBOLS = 299;
// Window bits resolved by one lookup in the quick table.
constexpr u32 DECODE_QUICK_BITS = 10;

struct DecodeTable {
  u32 symbolCount = 0;
  // Entry k: left-justified 16-bit upper bound of the codes of length <= k;
  // entry 0 is 0.
  u32 codeLimits[16] = {};
  // Entry k: index in sortedSymbols of the first symbol of length k.
  u32 firstIndex[16] = {};
  // Symbols ordered by code length, then by value.
  u32 sortedSymbols[DECODE_MAX_SYMBOLS] = {};

  // Speed-up, not part of the format: for every 10-bit window prefix whose
  // windows all have one code length of at most 10 bits, the symbol and that
  // length. Length 0 marks the other prefixes; their quickSymbol holds the
  // code length of the prefix's lowest window, where the search over
  // codeLimits starts. Derived from the fields above, so a decode gives
  // exactly the symbol and length of the plain comparison.
  u16 quickSymbol[1u << DECODE_QUICK_BITS] = {};
  u8 quickLength[1u << DECODE_QUICK_BITS] = {};
};

// Builds table from count code lengths (low 4 bits of each byte; 0 = the
// symbol is absent). The lengths are not validated: an over-full set is cut
// at 0xFFFF, an incomplete one leaves codes without symbols. A count above
// DECODE_MAX_SYMBOLS is cut to it. Without withQuick the quick table is left
// alone, for owners that build their own lookup from the table.
void buildDecodeTable(DecodeTable& table, const u8* lengths, u32 count, bool withQuick = true);

// Walks the prefixes of the given width (1..15 bits) of the 16-bit window and
// calls emit(prefix, symbol, length) for each. A prefix q covers the windows
// q << (16 - bits) up to the same with all lower bits set (bit 0 takes no
// part). The code length is a non-decreasing function of the window, so it
// is constant over the prefix when both ends agree. For such a length
// k <= bits the rank (w - codeLimits[k-1]) >> (16 - k) depends on the top k
// bits of w only, because codeLimits[k-1] is a multiple of 2^(17 - k)
// whenever a window can reach it (a limit cut at 0xFFFF lies above every
// window), so the symbol is fixed by the prefix too: emit gets it with its
// length. Other prefixes get length 0 and, as symbol, the code length at the
// prefix's lowest window, where a search over codeLimits can start.
template <class Emit>
void forEachQuickPrefix(const DecodeTable& table, u32 bits, Emit emit) {
  const u32 shift = 16 - bits;
  u32 k = 1;
  for (u32 q = 0; q < (1u << bits); q++) {
    u32 lo = q << shift;
    u32 hi = lo | (((1u << shift) - 1) & 0xFFFE);
    while (k < 15 && lo >= table.codeLimits[k]) k++;
    u32 kHi = k;
    while (kHi < 15 && hi >= table.codeLimits[kHi]) kHi++;
    if (kHi == k && k <= bits) {
      u32 index = table.firstIndex[k] + ((lo - table.codeLimits[k - 1]) >> (16 - k));
      if (index >= table.symbolCount) index = 0;
      emit(q, table.sortedSymbols[index], k);
    } else {
      emit(q, k, 0u);
    }
  }
}

// The same entries, produced faster for the usual case: when the codes of
// length <= bits do not overfill the code space, the codes are laid out one
// after the other from 0, and each code of length k covers 2^(bits - k)
// consecutive prefixes, which fill(firstPrefix, prefixCount, symbol, k)
// receives in one call; the prefixes after the last of them (all windows
// with longer codes or no code) come as one call with length 0 and, as
// the length where a search can start, bits + 1. Returns
// false without calling fill when the lengths overfill the space; the
// prefix walk then gives the entries.
template <class Fill>
bool fillShortCodes(const DecodeTable& table, u32 bits, Fill fill) {  // bits = 1..14
  // start: the left-justified first code of length k, which is also
  // codeLimits[k - 1] when nothing is cut.
  u32 start = 0;
  for (u32 k = 1; k <= bits; k++) start += (table.firstIndex[k + 1] - table.firstIndex[k]) << (16 - k);
  if (start > 0x10000) return false;
  u32 prefix = 0;
  for (u32 k = 1; k <= bits; k++) {
    const u32 step = 1u << (bits - k);
    for (u32 i = table.firstIndex[k]; i < table.firstIndex[k + 1]; i++, prefix += step)
      fill(prefix, step, table.sortedSymbols[i], k);
  }
  if (prefix < (1u << bits)) fill(prefix, (1u << bits) - prefix, bits + 1, 0u);
  return true;
}

// The symbol behind the next code of the stream; consumes its length.
inline u32 decodeSymbol(const DecodeTable& table, BitReader& reader) {
  u32 w = reader.peek16() & 0xFFFE;
  u32 quick = w >> (16 - DECODE_QUICK_BITS);
  u32 len = table.quickLength[quick];
  if (len != 0) {
    reader.skipBits(len);
    return table.quickSymbol[quick];
  }
  // Longer codes, and prefixes where codes of different lengths meet: the
  // smallest length whose limit lies above the window. The quick entry holds
  // the length at the prefix's lowest window; limits never decrease, so the
  // search can start there.
  len = table.quickSymbol[quick];
  while (len < 15 && w >= table.codeLimits[len]) len++;
  reader.skipBits(len);
  u32 index = table.firstIndex[len] + ((w - table.codeLimits[len - 1]) >> (16 - len));
  if (index >= table.symbolCount) index = 0;
  return table.sortedSymbols[index];
}
