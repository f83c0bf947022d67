// The LZ decoder: turns the packed data of one file (or of a packed archive
// comment) into its bytes.
//
// Streams of unpack versions 29 and 36 are LZ77 over a 4 MiB window, coded
// with five canonical prefix codes, interleaved with PPM-coded blocks and
// with filter records that transform finished window ranges before they are
// written. Packed bytes arrive through the data pipe's readPacked (via the
// bit reader's refill) and decoded bytes leave through its writeUnpacked.
//
// One decoder serves a whole archive run, so that the files of a solid
// stream continue in the same window with the same tables and state. The
// decoder reports nothing: a damaged stream just stops, and the caller's CRC
// check tells.
#pragma once

#include "platform/types.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_machine.h"
#include "unpack/lz_tables.h"
#include "unpack/ppm_model.h"

class DataPipe;

// Widths of the symbol loop's lookup tables, in bits.
constexpr u32 LZ_MAIN_FAST_BITS = 12;
constexpr u32 LZ_DISTANCE_FAST_BITS = 10;

enum LzBlockType : int { LZ_BLOCK_LZ = 0, LZ_BLOCK_PPM = 1 };

class LzDecoder {
public:
  // The reader refills from pipe; no window yet.
  explicit LzDecoder(DataPipe* pipe);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (not cleared; fatal when the heap is exhausted) and
  // resets everything as for a non-solid file.
  void setupWindow();
  // Decodes one file of versions 29 and 36 into the pipe; does nothing for
  // other versions. Set destSize first. A solid file continues the stream
  // of the previous one.
  void decompress(u32 formatVersion, bool solid);

  // ---- state, open for the extraction driver and the tests ----

  BitReader reader;
  PpmModel ppmModel;
  // The PPM byte that introduces commands.
  int ppmEscape = 2;
  // Filter definitions, pending runs, last block sizes and last filter
  // number live in the machine.
  FilterMachine filterMachine;
  bool haveTables = false;
  DecodeTable mainTable;
  DecodeTable distanceTable;
  DecodeTable lowDistanceTable;
  DecodeTable repeatLengthTable;
  DecodeTable bitLengthTable;
  // Most recent first.
  u32 recentDistances[4] = {};
  // The match symbol 258 repeats.
  u32 lastMatchDistance = 0;
  u32 lastMatchLength = 0;
  // Window index of the next byte to decode, and of the first byte not yet
  // written out.
  u32 windowPos = 0;
  u32 writePos = 0;
  // Code lengths of the previous table set (changes are sent against them).
  u8 oldLengths[LZ_TABLE_LENGTHS] = {};
  int blockType = LZ_BLOCK_LZ;
  u8* window = nullptr;
  // Unpacked size of the current file, and bytes counted as written.
  i64 destSize = 0;
  i64 writtenSize = 0;
  u32 lastLowDistance = 0;
  u32 lowDistanceRepeats = 0;

private:
  // Adapter through which the filter machine's flush writes the window:
  // forwards to writeWindowRange and to the uncapped write of filter output.
  class WindowOutput : public FilterOutput {
  public:
    explicit WindowOutput(LzDecoder& owner) : decoder(owner) {}
    void writeWindowRange(u32 from, u32 to) override { decoder.writeWindowRange(from, to); }
    void writeFiltered(const u8* data, u32 size) override;
    u64 writtenSize() const override { return u64(decoder.writtenSize); }

  private:
    LzDecoder& decoder;
  };

  void resetForFile(bool solid);
  // The symbol loop; false when it must end without the final flush.
  bool runMainLoop();
  u32 decodeLzSymbols();
  bool ppmStep();
  bool readCodeLengths();
  bool readBlockEnd();
  bool readFilterRecord();
  bool readPpmFilterRecord();
  void copyMatch(u32 length, u32 distance);
  void flushWindow();
  void writeWindowRange(u32 from, u32 to);
  void writeCapped(const u8* data, u32 size);

  DataPipe* pipe;
  WindowOutput output;
  // Lookup tables of the symbol loop, derived from mainTable and
  // distanceTable whenever tables are read: one load resolves a code of up
  // to their width together with what it means (see lz_decoder.cpp).
  u32 mainFast[1u << LZ_MAIN_FAST_BITS] = {};
  u32 distanceFast[1u << LZ_DISTANCE_FAST_BITS] = {};
  // Body of the filter record being read (up to 65535 bytes).
  GrowBuffer<u8> recordBytes;
};
