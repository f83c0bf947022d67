// The PPM model (PPMd variant H) and its range decoder.
//
// Blocks of a packed stream may be coded byte by byte with a PPM model
// instead of LZ symbols: contexts of up to 64 preceding bytes predict the
// next byte; a byte the longest context has not seen is coded as an escape
// to the next shorter context, with the symbols already tried excluded;
// escapes of small contexts are estimated adaptively (SEE) and contexts with
// a single symbol use adaptive binary probabilities. A carry-less range
// coder turns the predictions into bits.
//
// The model's evolution must equal the compressor's exactly, including the
// restarts when its memory runs out, so the code that updates the model is
// shared: the decoder here and the encoder of the archive writer drive the
// same PpmModel through the same steps and differ only in how a step picks
// its symbol (from the coded count, or from the byte to code).
#pragma once

#include "platform/types.h"
#include "unpack/model_allocator.h"

class BitReader;

// Largest frequency of a state; one more triggers halveFrequencies.
constexpr u32 PPM_MAX_FREQ = 124;
// Binary probabilities are fractions of this scale (14 bits).
constexpr u32 PPM_BINARY_SCALE_BITS = 14;
constexpr u32 PPM_BINARY_SCALE = 1u << PPM_BINARY_SCALE_BITS;
// Adaptation step of the binary probabilities.
constexpr u32 PPM_BINARY_INTERVAL = 128;
// Longest context order.
constexpr u32 PPM_MAX_ORDER = 64;
// Range coder: a byte leaves when the top byte of the interval is settled;
// the interval is forced open again when it becomes narrower than 2^15.
constexpr u32 PPM_RANGE_TOP = 1u << 24;
constexpr u32 PPM_RANGE_BOTTOM = 1u << 15;

// Bits of a PPM block header's first byte: the PPM mark, an escape byte
// follows, a new model follows (with its memory size), the order code.
constexpr int PPM_HEADER_BLOCK = 0x80;
constexpr int PPM_HEADER_ESCAPE = 0x40;
constexpr int PPM_HEADER_NEW_MODEL = 0x20;
constexpr int PPM_HEADER_ORDER_MASK = 0x1F;

// Field offsets of a context (one unit): the state count, then either the
// frequency sum and the state array or, for a single state, the state
// itself, then the suffix. The single state overlaps the frequency sum.
constexpr u32 PPM_CTX_COUNT = 0;
constexpr u32 PPM_CTX_FREQ_SUM = 2;
constexpr u32 PPM_CTX_SINGLE = 2;
constexpr u32 PPM_CTX_STATES = 4;
constexpr u32 PPM_CTX_SUFFIX = 8;
// Field offsets of a state (6 bytes).
constexpr u32 PPM_STATE_SIZE = 6;
constexpr u32 PPM_STATE_SYMBOL = 0;
constexpr u32 PPM_STATE_FREQ = 1;
constexpr u32 PPM_STATE_SUCCESSOR = 2;

// Adaptive escape estimate of one class of masked contexts: the mean is
// sum >> shift; the shift grows (and the estimate settles) as it is used.
struct SeeContext {
  u16 sum;
  u8 shift;
  u8 count;
};

// The interval of one coded event: [lowCount, highCount) out of scale.
// The decoder narrows its range with it; the encoder writes it.
struct RangeDecoder {
  u32 low = 0;
  u32 code = 0;
  u32 range = 0;
  u32 lowCount = 0;
  u32 highCount = 0;
  u32 scale = 0;
  BitReader* reader = nullptr;

  void start(BitReader* source);
  // The count of the coded event in [0, scale); a result >= scale means the
  // input is damaged (also when the range has become narrower than scale).
  u32 currentCount() {
    range /= scale;
    if (range == 0) return 0xFFFFFFFFu;
    return (code - low) / range;
  }
  u32 currentShiftCount(u32 shift) {
    range >>= shift;
    return (code - low) / range;
  }
  void consume() {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void normalize();
};

class PpmModel {
public:
  PpmModel();
  ~PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a PPM block header through reader (byte-aligned, first byte with
  // bit 0x80) and starts the range decoder; may set ppmEscape. False when
  // the header asks for no model or there is none to continue.
  bool startPpmBlock(BitReader& reader, int& ppmEscape);
  // The next byte, or -1 when the model or the input is inconsistent.
  int decodePpmByte();

  // ---- the steps shared with the encoder ----
  //
  // One byte is coded as: the first context (binary or not), then, while
  // hitState is none, escapeToSuffix and a masked context; then
  // finishSymbol. Each step leaves its interval in coder.lowCount,
  // coder.highCount and coder.scale (binary steps: scale = 2^14).

  // Clears the model for a new stream with contexts up to order.
  void openModel(u32 order);
  // currentContext and, for several states, its state array lie inside the
  // context range of the memory.
  bool contextUsable() const;
  bool currentIsBinary() const {
    return modelLoad16(mem + currentContext + PPM_CTX_COUNT) == 1;
  }

  // Binary context: the probability slot of its only state, and the two
  // outcomes.
  u16* binaryProbability();
  void binaryHit(u16* probability);
  void binaryEscape(u16* probability);
  // Several states: the symbol at state index (lowCount = the sum of the
  // frequencies before it), or the escape with the sum of all of them.
  void firstHit(u32 index, u32 lowCount);
  void firstEscape(u32 freqTotal);
  // Moves to the next shorter context that still has unexcluded symbols.
  bool escapeToSuffix();
  // Masked context: prepares the SEE escape estimate and the list of
  // unexcluded states (maskedStates, maskedTotal, coder.scale).
  void maskedPrepare();
  void maskedHit(u32 listIndex, u32 lowCount);
  void maskedEscape();
  // Updates the model with hitState and moves to the next context.
  void finishSymbol();

  u32 stateOfFirst(u32 index) const { return statesOf(currentContext) + PPM_STATE_SIZE * index; }
  u32 countOf(u32 ctx) const { return modelLoad16(mem + ctx + PPM_CTX_COUNT); }
  u32 freqSumOf(u32 ctx) const { return modelLoad16(mem + ctx + PPM_CTX_FREQ_SUM); }
  u32 statesOf(u32 ctx) const { return modelLoad32(mem + ctx + PPM_CTX_STATES); }
  u32 suffixOf(u32 ctx) const { return modelLoad32(mem + ctx + PPM_CTX_SUFFIX); }
  u8 symbolOf(u32 state) const { return mem[state + PPM_STATE_SYMBOL]; }
  u8 freqOf(u32 state) const { return mem[state + PPM_STATE_FREQ]; }
  u32 successorOf(u32 state) const { return modelLoad32(mem + state + PPM_STATE_SUCCESSOR); }

  SeeContext seeContexts[25][16];
  SeeContext dummySee;
  u32 currentContext = 0;
  u32 topContext = 0;
  u32 hitState = 0;
  u32 excludedCount = 0;
  u32 escapeBase = 0;
  i32 orderDrop = 0;
  u32 orderLimit = 0;
  i32 runCounter = 0;
  i32 runStart = 0;
  u8 symbolMask[256];
  u8 seeIndex[256];
  u8 binIndex[256];
  u8 highBitFlag[256];
  u8 maskRound = 0;
  u32 prevHit = 0;
  u32 highBits = 0;
  u16 binaryScores[128][64];
  RangeDecoder coder;
  ModelAllocator allocator;

  // Scratch of the masked step: the unexcluded states in array order, their
  // count, their frequency sum and the SEE context used.
  u32 maskedStates[256];
  u32 maskedCount = 0;
  u32 maskedTotal = 0;
  SeeContext* maskedSee = nullptr;

private:
  bool decodeFirst();
  void decodeBinary();
  bool decodeMasked();
  void rebuildModel();
  void halveFrequencies(u32 ctx);
  bool adaptModel();
  u32 buildSuccessorChain(bool skip, u32 p1);
  u32 findState(u32 ctx, u32 symbol) const;
  bool insideContextRange(u32 ref) const {
    return ref > allocator.textTop && ref <= allocator.arenaLastUnit;
  }
  void setFreq(u32 state, u32 f) { mem[state + PPM_STATE_FREQ] = u8(f); }
  void setSuccessor(u32 state, u32 s) { modelStore32(mem + state + PPM_STATE_SUCCESSOR, s); }
  void setFreqSum(u32 ctx, u32 v) { modelStore16(mem + ctx + PPM_CTX_FREQ_SUM, v); }
  void swapStates(u32 a, u32 b);

  // Start of the model memory (allocator.arenaStart), cached for the hot
  // paths.
  u8* mem = nullptr;
};
