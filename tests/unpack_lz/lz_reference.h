// A deliberately plain and slow LZ decoder, written for differential tests of
// the fast LzDecoder. It reads the stream one bit at a time, finds codes by
// comparing the window against the code limits, copies matches byte by byte
// and writes out through the same flush rules, so every step can be checked
// by eye. It knows nothing about filters or PPM: a filter record or a PPM
// block makes it give up with LZREF_UNSUPPORTED.
#pragma once

#include <stddef.h>

#include <vector>

#include "platform/types.h"

enum LzRefStatus {
  LZREF_DONE,         // the file's decoding ended (block end, input used up or size reached)
  LZREF_UNSUPPORTED,  // filter record, PPM block, or a stream whose result is the implementer's choice
};

struct LzRefResult {
  LzRefStatus status = LZREF_DONE;
  // What the decoder writes out for the file: at most destSize bytes.
  std::vector<u8> output;
  // Some bit the decoder consumed lay past the end of the input. Bytes past
  // the end read as zero here; a real decoder sees whatever its buffer holds.
  bool overran = false;
  // Output bytes produced before the first step that consumed such a bit:
  // these do not depend on what lies past the end.
  size_t knownLength = 0;
  // A match read window bytes that no file since the last non-solid one
  // wrote (old content of the window, which a real decoder never clears).
  bool staleRead = false;
  // Output bytes produced before the first step that overran or read stale
  // bytes: these depend on the input alone.
  size_t freshLength = 0;
  // Why the reference gave up (for messages).
  const char* reason = "";
};

class LzReference {
public:
  LzReference();

  // Decodes one file's packed bytes, continuing the previous file's state
  // when solid. After an LZREF_UNSUPPORTED result the state no longer matches
  // a real decoder's: solid files report LZREF_UNSUPPORTED until a non-solid
  // one starts afresh (whose reads of old window content then show as
  // staleRead) or reset() clears everything.
  LzRefResult decodeFile(const u8* data, size_t size, i64 destSize, bool solid);
  // Back to the state of a new decoder with an all-zero window.
  void reset();

  static constexpr u32 WINDOW_SIZE = 0x400000;
  static constexpr u32 WINDOW_MASK = WINDOW_SIZE - 1;

  // State, open for the tests' messages.
  std::vector<u8> window;
  u32 windowPos = 0;
  u32 writePos = 0;
  u32 recentDistances[4] = {};
  u32 lastMatchDistance = 0;
  u32 lastMatchLength = 0;
  u32 lastLowDistance = 0;
  u32 lowDistanceRepeats = 0;
  bool haveTables = false;

private:
  struct Table {
    u32 symbolCount = 0;
    u32 codeLimits[16] = {};
    u32 firstIndex[16] = {};
    std::vector<u32> sortedSymbols;
  };
  enum Step { STEP_GO_ON, STEP_STOP, STEP_UNSUPPORTED };

  // Bits of the current file's input; bitPos counts consumed bits.
  u32 bitAt(u64 pos) const;
  u32 peek16() const;
  void skipBits(u32 n);
  u32 readBits(u32 n);
  u64 bytePos() const { return bitPos >> 3; }
  // A refill fails once the cursor has passed the end of the input.
  bool inputLeft() const { return bytePos() <= inputSize; }

  static void buildTable(Table& table, const u8* lengths, u32 count);
  u32 decodeSymbol(const Table& table);

  Step readCodeLengths();
  Step readBlockEnd();
  Step lzStep();
  void copyMatch(u32 length, u32 distance);
  void shiftIn(u32 distance);
  void flushWindow();
  void writeCapped(u32 from, u32 size);

  const u8* input = nullptr;
  u64 inputSize = 0;
  u64 bitPos = 0;
  bool overran = false;
  bool staleRead = false;
  // Window bytes written since the last non-solid file started at index 0.
  u64 filled = 0;

  Table mainTable, distanceTable, lowDistanceTable, repeatLengthTable, bitLengthTable;
  u8 oldLengths[404] = {};
  bool broken = false;
  const char* reason = "";

  i64 destSize = 0;
  i64 writtenSize = 0;
  std::vector<u8>* output = nullptr;
};
