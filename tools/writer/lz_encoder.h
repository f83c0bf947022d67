// The LZ compressor of the archive writer: turns file data into version-29
// streams for the module's LZ decoder.
//
// Matches are found with hash chains over the 4 MiB window and chosen by lazy
// evaluation; repeated distances, the last match, short matches and the
// low-distance repeat code are used wherever they are cheaper. Symbols are
// buffered per block and coded with canonical prefix codes built from the
// block's own frequencies; each table is sent either as absolute lengths or as
// changes against the previous table, whichever is shorter. Files of a solid
// stream continue the window, the distances and, when it pays, the tables of
// the file before.
//
// Data may also go through the PPM model in PPM blocks; there, repeats of 64
// bytes and more become the block's match command and runs of 16 bytes and
// more its run command, found through buckets of recent positions hashed by
// their next bytes.
//
// Part of the writer library only: it allocates freely and is never linked
// into the module.
#pragma once

#include <vector>

#include "platform/types.h"
#include "unpack/lz_tables.h"
#include "writer/ppm_encoder.h"

// Bits are written most significant first, as the decoder reads them.
class LzBitWriter {
public:
  // Appends the low count bits of value (count 0..32).
  void putBits(u32 value, int count);
  // Pads the current byte with zero bits.
  void alignToByte();
  // Appends whole bytes (coded elsewhere, like a PPM block); byte-aligned.
  void appendBytes(const std::vector<u8>& data);
  u64 bitCount() const { return u64(bytes.size()) * 8 + accBits; }
  // The bytes written so far; the partial last byte is padded with zeros.
  std::vector<u8> finish();

private:
  std::vector<u8> bytes;
  u32 acc = 0;
  int accBits = 0;
};

enum LzLevel { LZ_LEVEL_FAST = 0, LZ_LEVEL_NORMAL = 1, LZ_LEVEL_BEST = 2 };

struct LzEncoderOptions {
  LzLevel level = LZ_LEVEL_NORMAL;
  // Symbols per table block (a new table set follows after this many).
  u32 blockSymbols = 0x10000;
  // Send later tables as changes against the previous ones when shorter.
  bool deltaTables = true;
  // Use the low-distance repeat code where the next long matches allow it.
  bool lowDistanceRepeat = true;
  // End files so that the next file of a solid stream may go on with the
  // current tables (the last block's tables then code every symbol).
  bool keepTables = true;
  // Use the repeated-distance, last-match and short-match codes. Off, every
  // match is a long match (for tests of the long path).
  bool shortCodes = true;
  // Inside PPM blocks, code long repeats of earlier window data with the
  // match command and long runs of one byte with the run command instead of
  // model literals. Off, every PPM byte is a literal.
  bool ppmMatches = true;
  // Shortest repeat (32 at least) and shortest run (4 at least) worth a
  // command; shorter ones are cheaper as literals the model predicts well.
  u32 ppmMatchMin = 64;
  u32 ppmRunMin = 16;
};

// How often each kind of command was coded (for tests and statistics).
struct LzEncoderStats {
  u64 literals = 0;
  u64 lastMatches = 0;       // 258
  u64 repeatMatches[4] = {};  // 259..262
  u64 shortMatches = 0;      // 263..270
  u64 longMatches = 0;       // 271..298
  u64 lowRepeats = 0;        // low-distance symbol 16
  u64 lowImplicit = 0;       // long matches whose low bits were not coded
  u64 filterRecords = 0;
  u64 tableBlocks = 0;
  u64 deltaTableBlocks = 0;
  u64 keptTableFiles = 0;    // files that began with the previous file's tables
  u64 ppmBlocks = 0;
  u64 ppmMatches = 0;      // PPM match commands
  u64 ppmRuns = 0;         // PPM run commands
  u64 ppmCopiedBytes = 0;  // bytes those two commands cover
};

class LzEncoder {
public:
  explicit LzEncoder(const LzEncoderOptions& options = LzEncoderOptions());
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Starts a file. A solid file continues the window, distances and tables
  // of the previous one; otherwise the state starts afresh, like the
  // decoder's full reset.
  void beginFile(bool solid);
  // Data to compress, appended to the file.
  void addData(const u8* data, size_t size);
  // A filter record at the current position: its first byte (flags; the low
  // three bits are set here from the body size) and its body (up to 65535
  // bytes).
  // Inside a PPM block the record goes into the PPM stream.
  void addFilterRecord(u8 first, const u8* body, size_t size);
  // Codes data with the PPM model (order 2..64, model memory in MiB) instead
  // of LZ symbols. Consecutive calls continue one PPM block; the next LZ
  // data, or the end of the file, closes it. Unless options.ppmMatches is
  // off, long repeats of earlier data (within this call's data, reaching back
  // into everything the decoder's window holds) and long runs go out as the
  // block's copy commands. False when the model cannot code it (the stream is
  // then unusable).
  bool addPpmData(const u8* data, size_t size, u32 order = 6, u32 memoryMb = 16);
  // Explicit commands, for tests that need a particular symbol: a literal,
  // and a copy of length bytes from distance back, coded with the cheapest
  // symbol the decoder state allows. The copy must be codable: length 2 only
  // at a repeated distance or a distance up to 256; repeated distances up to
  // 257 bytes; long matches 3..258 bytes, one more from 8 KiB on and one more
  // again from 256 KiB on; the distance must lie within the file's stream
  // and below the window size.
  void addLiteral(u8 value);
  void addMatch(u32 length, u32 distance);
  // Ends the file and returns its packed bytes.
  std::vector<u8> endFile();

  // beginFile, addData, endFile in one.
  std::vector<u8> compressFile(const u8* data, size_t size, bool solid);

  const LzEncoderStats& stats() const { return counters; }

private:
  struct Token;
  struct Candidate;

  void resetStream();
  void closePpm();
  void parse(u64 from, u64 to);
  Candidate findBest(u64 pos, u32 maxLength);
  int score(const Candidate& c) const;
  void insertUpTo(u64 pos);
  void insertPosition(u64 pos);
  void emitLiteral(u8 value);
  void emitMatch(u32 length, u32 distance);
  bool codable(u32 length, u32 distance) const;
  void flushBlock(bool fileEnd);
  void planLowDistances(u32& lastLow, u32& repeats);
  void countSymbols(u32* freq) const;
  void writeTables(const u8* lengths);
  void writeSymbols(const u8* lengths);
  u8 at(u64 pos) const { return history[size_t(pos - historyBase)]; }
  u32 matchLength(u64 pos, u32 distance, u32 maxLength) const;
  void trimHistory();
  bool codePpm(u64 from, u64 to);
  void ppmInsertUpTo(u64 pos);
  u32 ppmLongestMatch(u64 pos, u64 end, u32 minLength, u32& distance) const;

  LzEncoderOptions options;
  LzEncoderStats counters;

  // The data of the stream so far (at least the last window), indexed by
  // absolute stream position minus historyBase; matches may reach back to
  // streamStart only.
  std::vector<u8> history;
  u64 historyBase = 0;
  u64 streamStart = 0;
  u64 nextInsert = 0;
  std::vector<u32> hashHead;
  std::vector<u32> hashPrev;
  std::vector<u32> pairHead;  // last position of every 2-byte value

  // The decoder state this encoder must mirror.
  u32 recentDistances[4] = {};
  u32 lastMatchDistance = 0;
  u32 lastMatchLength = 0;
  u32 lastLowDistance = 0;
  u32 lowDistanceRepeats = 0;
  u8 oldLengths[LZ_TABLE_LENGTHS] = {};
  u8 currentLengths[LZ_TABLE_LENGTHS] = {};
  bool haveTables = false;     // the decoder holds tables across files
  bool tablesPending = true;   // the next block starts by reading tables
  bool fileOpen = false;

  // The PPM side: the model mirrors the decoder's, which lives on across
  // blocks and files; the escape byte is reset with a non-solid file.
  PpmEncoder ppm;
  std::vector<u8> ppmBytes;
  bool ppmOpen = false;
  int decoderEscape = PPM_DEFAULT_ESCAPE;
  // Match finding for the PPM commands: buckets of the last positions whose
  // next ppmHashBytes bytes hash alike (16 MiB, allocated on first use; one
  // bucket never straddles a cache line), filled lazily (only PPM data looks
  // matches up) but over the whole history, LZ-coded parts included.
  static constexpr u32 PPM_BUCKET_WAYS = 4;
  struct alignas(32) PpmBucket {
    u32 position[PPM_BUCKET_WAYS];  // most recent first
    u32 tag[PPM_BUCKET_WAYS];       // more hash bits, to skip other strings
  };
  std::vector<PpmBucket> ppmBuckets;
  u64 ppmNextInsert = 0;
  u32 ppmHashBytes = 0;  // a multiple of 8, 32..64

  std::vector<Token> tokens;  // the current block
  std::vector<std::vector<u8>> filterBodies;
  LzBitWriter out;
};
