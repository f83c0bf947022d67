// The PPM model (PPMd variant H) and its carry-less range decoder.
#include "unpack/ppm_model.h"

#include "unpack/bit_reader.h"

namespace {

// Initial escape frequency of a context that grows out of a binary one,
// chosen by the binary probability (>> 10) of the escape that led there.
const u8 ESCAPE_INIT[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Initial binary probabilities (of a hit, in 1/2^14) by column group.
const u16 BINARY_SCORE_BASE[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Above this frequency a symbol no longer pulls its suffix context along.
constexpr u32 SUFFIX_UPDATE_LIMIT = PPM_MAX_FREQ / 4;
// Frequency caps of the suffix update.
constexpr u32 SUFFIX_FREQ_CAP = PPM_MAX_FREQ - 9;
constexpr u32 SINGLE_FREQ_CAP = 32;
// A one-state context that gets a second symbol doubles its first one's
// frequency, up to this limit; above it the frequency becomes the cap.
constexpr u32 SPLIT_DOUBLE_LIMIT = 30;
constexpr u32 SPLIT_FREQ_CAP = PPM_MAX_FREQ - 4;
// SEE estimates stop adapting their period at this shift.
constexpr u32 SEE_MAX_SHIFT = 7;

u32 seeMean(SeeContext& e) {
  u32 r = u32(e.sum) >> e.shift;
  e.sum = u16(e.sum - r);
  return r != 0 ? r : 1;
}

void seeUpdate(SeeContext& e) {
  if (e.shift < SEE_MAX_SHIFT && --e.count == 0) {
    e.sum = u16(e.sum * 2);
    e.count = u8(3u << e.shift);
    e.shift++;
  }
}

}  // namespace

// ---- range decoder ----

void RangeDecoder::start(BitReader* source) {
  reader = source;
  low = 0;
  code = 0;
  range = 0xFFFFFFFFu;
  for (int i = 0; i < 4; i++) code = (code << 8) | reader->fetchByte();
}

// Carry-less normalisation: a byte is shifted out as soon as the top byte of
// the interval is settled. When the interval straddles a top-byte boundary
// but has become narrow, it is cut back to the part below the next 2^15
// boundary, which settles the top byte at the cost of a little precision.
void RangeDecoder::normalize() {
  for (;;) {
    if ((low ^ (low + range)) >= PPM_RANGE_TOP) {
      if (range >= PPM_RANGE_BOTTOM) break;
      range = (0u - low) & (PPM_RANGE_BOTTOM - 1);
    }
    code = (code << 8) | reader->fetchByte();
    range <<= 8;
    low <<= 8;
  }
}

// ---- model ----

PpmModel::PpmModel() {
  memset(seeContexts, 0, sizeof(seeContexts));
  dummySee.sum = 0;
  dummySee.shift = SEE_MAX_SHIFT;
  dummySee.count = 0;
  memset(symbolMask, 0, sizeof(symbolMask));
  memset(seeIndex, 0, sizeof(seeIndex));
  memset(binIndex, 0, sizeof(binIndex));
  memset(highBitFlag, 0, sizeof(highBitFlag));
  memset(binaryScores, 0, sizeof(binaryScores));
  memset(maskedStates, 0, sizeof(maskedStates));
}

PpmModel::~PpmModel() { allocator.releaseArena(); }

bool PpmModel::startPpmBlock(BitReader& reader, int& ppmEscape) {
  int flags = reader.fetchByte();
  u32 memoryCode = 0;
  if (flags & PPM_HEADER_NEW_MODEL) {
    memoryCode = reader.fetchByte();
  } else if (allocator.modelSize == 0) {
    return false;
  }
  if (flags & PPM_HEADER_ESCAPE) ppmEscape = reader.fetchByte();
  coder.start(&reader);
  if (flags & PPM_HEADER_NEW_MODEL) {
    // Order codes 0-15 are orders 1-16; the codes above step by three up to
    // order 64.
    u32 order = u32(flags & PPM_HEADER_ORDER_MASK) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      allocator.releaseArena();
      mem = nullptr;
      currentContext = topContext = hitState = 0;
      return false;
    }
    allocator.reserveArena(memoryCode + 1);
    mem = allocator.arenaStart;
    openModel(order);
  }
  return currentContext != 0;
}

void PpmModel::openModel(u32 order) {
  mem = allocator.arenaStart;
  maskRound = 1;
  orderLimit = order;
  rebuildModel();

  binIndex[0] = 0;
  binIndex[1] = 2;
  memset(binIndex + 2, 4, 9);
  memset(binIndex + 11, 6, 256 - 11);
  // seeIndex: 0, 1, 2, then 3 once, 4 twice, 5 three times, ...
  u32 i = 0;
  for (; i < 3; i++) seeIndex[i] = u8(i);
  for (u32 value = 3, left = 1, run = 1; i < 256; i++) {
    seeIndex[i] = u8(value);
    if (--left == 0) {
      left = ++run;
      value++;
    }
  }
  for (u32 c = 0; c < 256; c++) highBitFlag[c] = c < 0x40 ? 0 : 8;
  dummySee.shift = SEE_MAX_SHIFT;
}

void PpmModel::rebuildModel() {
  memset(symbolMask, 0, sizeof(symbolMask));
  allocator.resetArena();
  runStart = -i32(orderLimit < 12 ? orderLimit : 12) - 1;

  u32 ctx = allocator.takeContext();
  currentContext = topContext = ctx;
  modelStore32(mem + ctx + PPM_CTX_SUFFIX, 0);
  orderDrop = i32(orderLimit);
  // The order-0 context: all 256 symbols once, escape weight 1.
  modelStore16(mem + ctx + PPM_CTX_COUNT, 256);
  modelStore16(mem + ctx + PPM_CTX_FREQ_SUM, 257);
  u32 states = allocator.takeUnits(128);
  modelStore32(mem + ctx + PPM_CTX_STATES, states);
  for (u32 i = 0; i < 256; i++) {
    u8* s = mem + states + PPM_STATE_SIZE * i;
    s[PPM_STATE_SYMBOL] = u8(i);
    s[PPM_STATE_FREQ] = 1;
    modelStore32(s + PPM_STATE_SUCCESSOR, 0);
  }
  hitState = states;
  runCounter = runStart;
  prevHit = 0;

  for (u32 i = 0; i < 128; i++)
    for (u32 k = 0; k < 8; k++)
      for (u32 m = 0; m < 64; m += 8) binaryScores[i][k + m] = u16(PPM_BINARY_SCALE - BINARY_SCORE_BASE[k] / (i + 2));
  for (u32 i = 0; i < 25; i++)
    for (u32 k = 0; k < 16; k++) {
      seeContexts[i][k].sum = u16((5 * i + 10) * 8);
      seeContexts[i][k].shift = 3;
      seeContexts[i][k].count = 4;
    }
}

bool PpmModel::contextUsable() const {
  if (!insideContextRange(currentContext)) return false;
  u32 count = countOf(currentContext);
  if (count == 1) return true;
  u32 states = statesOf(currentContext);
  // The whole array must lie inside the allocation, not only its start.
  return insideContextRange(states) && states + PPM_STATE_SIZE * count <= allocator.allocationSize();
}

void PpmModel::swapStates(u32 a, u32 b) {
  u8 tmp[PPM_STATE_SIZE];
  memcpy(tmp, mem + a, PPM_STATE_SIZE);
  memcpy(mem + a, mem + b, PPM_STATE_SIZE);
  memcpy(mem + b, tmp, PPM_STATE_SIZE);
}

u32 PpmModel::findState(u32 ctx, u32 symbol) const {
  u32 count = countOf(ctx);
  u32 s = statesOf(ctx);
  for (u32 i = 0; i < count; i++, s += PPM_STATE_SIZE)
    if (mem[s + PPM_STATE_SYMBOL] == symbol) return s;
  return 0;
}

// ---- binary contexts ----

u16* PpmModel::binaryProbability() {
  u32 s = currentContext + PPM_CTX_SINGLE;
  highBits = highBitFlag[symbolOf(hitState)];
  u32 suffixCount = countOf(suffixOf(currentContext));
  // Columns: the previous hit, the size of the suffix, the high bits of the
  // previous and of this symbol, and whether a run of hits is short.
  u32 column = prevHit + binIndex[(suffixCount - 1) & 0xFF] + highBits + 2 * highBitFlag[symbolOf(s)] +
               (u32(runCounter >> 26) & 0x20);
  return &binaryScores[(freqOf(s) - 1) & 0x7F][column];
}

void PpmModel::binaryHit(u16* probability) {
  u32 s = currentContext + PPM_CTX_SINGLE;
  u32 p = *probability;
  hitState = s;
  if (freqOf(s) < 128) setFreq(s, freqOf(s) + 1u);
  coder.lowCount = 0;
  coder.highCount = p;
  coder.scale = PPM_BINARY_SCALE;
  // Move p towards the scale by 1/128 of the distance, rounded.
  *probability = u16(p + PPM_BINARY_INTERVAL - ((p + 32) >> 7));
  prevHit = 1;
  runCounter++;
}

void PpmModel::binaryEscape(u16* probability) {
  u32 s = currentContext + PPM_CTX_SINGLE;
  u32 p = *probability;
  coder.lowCount = p;
  coder.highCount = PPM_BINARY_SCALE;
  coder.scale = PPM_BINARY_SCALE;
  p -= (p + 32) >> 7;
  *probability = u16(p);
  escapeBase = ESCAPE_INIT[(p >> 10) & 15];
  excludedCount = 1;
  symbolMask[symbolOf(s)] = maskRound;
  prevHit = 0;
  hitState = 0;
}

void PpmModel::decodeBinary() {
  u16* probability = binaryProbability();
  if (coder.currentShiftCount(PPM_BINARY_SCALE_BITS) < *probability)
    binaryHit(probability);
  else
    binaryEscape(probability);
}

// ---- the first context of a symbol ----

void PpmModel::firstHit(u32 index, u32 lowCount) {
  u32 ctx = currentContext;
  u32 sum = freqSumOf(ctx);
  u32 t = statesOf(ctx) + PPM_STATE_SIZE * index;
  u32 f = freqOf(t);
  coder.scale = sum;
  coder.lowCount = lowCount;
  coder.highCount = lowCount + f;
  hitState = t;
  setFreq(t, f + 4);
  setFreqSum(ctx, sum + 4);
  if (index == 0) {
    // A first symbol that carries more than half the weight counts as a
    // predicted hit for the binary contexts' statistics.
    prevHit = 2 * f > sum ? 1 : 0;
    runCounter += i32(prevHit);
    if (f + 4 > PPM_MAX_FREQ) halveFrequencies(ctx);
    return;
  }
  prevHit = 0;
  // Keep the array roughly sorted by frequency: a symbol that overtakes its
  // predecessor moves one place forward.
  if (f + 4 > freqOf(t - PPM_STATE_SIZE)) {
    swapStates(t, t - PPM_STATE_SIZE);
    hitState = t - PPM_STATE_SIZE;
    if (f + 4 > PPM_MAX_FREQ) halveFrequencies(ctx);
  }
}

void PpmModel::firstEscape(u32 freqTotal) {
  u32 ctx = currentContext;
  u32 count = countOf(ctx);
  coder.scale = freqSumOf(ctx);
  coder.lowCount = freqTotal;
  coder.highCount = coder.scale;
  prevHit = 0;
  highBits = highBitFlag[symbolOf(hitState)];
  u32 s = statesOf(ctx);
  for (u32 i = 0; i < count; i++, s += PPM_STATE_SIZE) symbolMask[mem[s + PPM_STATE_SYMBOL]] = maskRound;
  excludedCount = count;
  hitState = 0;
}

bool PpmModel::decodeFirst() {
  u32 ctx = currentContext;
  coder.scale = freqSumOf(ctx);
  u32 n = coder.currentCount();
  if (n >= coder.scale) return false;
  const u8* s = mem + statesOf(ctx);
  u32 h = s[PPM_STATE_FREQ];
  if (n < h) {
    firstHit(0, 0);
    return true;
  }
  // The escape path needs the previous symbol; after a failed call there is
  // none.
  if (hitState == 0) return false;
  u32 count = countOf(ctx);
  for (u32 i = 1; i < count; i++) {
    s += PPM_STATE_SIZE;
    h += s[PPM_STATE_FREQ];
    if (h > n) {
      firstHit(i, h - s[PPM_STATE_FREQ]);
      return true;
    }
  }
  firstEscape(h);
  return true;
}

// ---- contexts after an escape ----

bool PpmModel::escapeToSuffix() {
  do {
    orderDrop++;
    currentContext = suffixOf(currentContext);
    if (!insideContextRange(currentContext)) return false;
  } while (countOf(currentContext) == excludedCount);
  return true;
}

void PpmModel::maskedPrepare() {
  u32 ctx = currentContext;
  u32 count = countOf(ctx);
  u32 d = count - excludedCount;
  SeeContext* e;
  if (count != 256) {
    i32 suffixGrowth = i32(countOf(suffixOf(ctx))) - i32(count);
    u32 column = (i32(d) < suffixGrowth ? 1 : 0) + (freqSumOf(ctx) < 11 * count ? 2 : 0) +
                 (excludedCount > d ? 4 : 0) + highBits;
    e = &seeContexts[seeIndex[(d - 1) & 0xFF]][column];
    coder.scale = seeMean(*e);
  } else {
    e = &dummySee;
    coder.scale = 1;
  }
  maskedSee = e;
  // The unexcluded states in array order, at most d of them.
  u32 total = 0;
  u32 found = 0;
  u32 s = statesOf(ctx);
  for (u32 i = 0; i < count && found < d; i++, s += PPM_STATE_SIZE) {
    if (symbolMask[mem[s + PPM_STATE_SYMBOL]] == maskRound) continue;
    total += mem[s + PPM_STATE_FREQ];
    maskedStates[found++] = s;
  }
  maskedCount = found;
  maskedTotal = total;
  coder.scale += total;
}

void PpmModel::maskedHit(u32 listIndex, u32 lowCount) {
  u32 t = maskedStates[listIndex];
  u32 ctx = currentContext;
  coder.lowCount = lowCount;
  coder.highCount = lowCount + freqOf(t);
  seeUpdate(*maskedSee);
  hitState = t;
  setFreq(t, freqOf(t) + 4u);
  setFreqSum(ctx, freqSumOf(ctx) + 4);
  if (freqOf(t) > PPM_MAX_FREQ) halveFrequencies(ctx);
  maskRound++;
  runCounter = runStart;
}

void PpmModel::maskedEscape() {
  coder.lowCount = maskedTotal;
  coder.highCount = coder.scale;
  for (u32 i = 0; i < maskedCount; i++) symbolMask[mem[maskedStates[i] + PPM_STATE_SYMBOL]] = maskRound;
  maskedSee->sum = u16(maskedSee->sum + coder.scale);
  excludedCount = countOf(currentContext);
}

bool PpmModel::decodeMasked() {
  // A context with no more symbols than were excluded cannot follow from a
  // consistent model; its states would not fill the escape estimate.
  if (countOf(currentContext) <= excludedCount) return false;
  u32 count = countOf(currentContext);
  u32 states = statesOf(currentContext);
  if (!insideContextRange(states) || states + PPM_STATE_SIZE * count > allocator.allocationSize()) return false;
  maskedPrepare();
  u32 n = coder.currentCount();
  if (n >= coder.scale) return false;
  if (n < maskedTotal) {
    u32 sum = 0;
    for (u32 i = 0;; i++) {
      u32 f = mem[maskedStates[i] + PPM_STATE_FREQ];
      sum += f;
      if (sum > n) {
        maskedHit(i, sum - f);
        return true;
      }
    }
  }
  maskedEscape();
  return true;
}

// ---- decoding one byte ----

int PpmModel::decodePpmByte() {
  if (!contextUsable()) return -1;
  if (countOf(currentContext) != 1) {
    if (!decodeFirst()) return -1;
  } else {
    decodeBinary();
  }
  coder.consume();
  while (hitState == 0) {
    coder.normalize();
    if (!escapeToSuffix()) return -1;
    if (!decodeMasked()) return -1;
    coder.consume();
  }
  int c = symbolOf(hitState);
  // The successor is most often the next symbol's context: start loading it
  // now, so that the miss overlaps with the model update.
  u32 next = successorOf(hitState);
  if (next <= allocator.arenaLastUnit) __builtin_prefetch(mem + next);
  finishSymbol();
  coder.normalize();
  return c;
}

void PpmModel::finishSymbol() {
  u32 successor = successorOf(hitState);
  // At full order a symbol with a known longer context just moves there.
  if (orderDrop == 0 && successor > allocator.textTop) {
    currentContext = topContext = successor;
    return;
  }
  if (!adaptModel()) {
    rebuildModel();
    maskRound = 0;
  }
  if (maskRound == 0) {
    maskRound = 1;
    memset(symbolMask, 0, sizeof(symbolMask));
  }
}

// ---- model update ----

// Halves all frequencies of ctx (rounding up while the model is below full
// order), keeps the states sorted by frequency, drops states that reach 0
// and rebuilds the escape weight from what was left over.
void PpmModel::halveFrequencies(u32 ctx) {
  u32 oldCount = countOf(ctx);
  u32 first = statesOf(ctx);
  for (u32 p = hitState; p != first; p -= PPM_STATE_SIZE) swapStates(p, p - PPM_STATE_SIZE);
  setFreq(first, freqOf(first) + 4u);
  u32 freqSum = (freqSumOf(ctx) + 4) & 0xFFFF;
  i32 esc = i32(freqSum) - i32(freqOf(first));
  u32 adder = orderDrop != 0 ? 1 : 0;
  u32 f = (freqOf(first) + adder) >> 1;
  setFreq(first, f);
  freqSum = f;
  for (u32 i = 1; i < oldCount; i++) {
    u32 p = first + PPM_STATE_SIZE * i;
    esc -= freqOf(p);
    f = (freqOf(p) + adder) >> 1;
    setFreq(p, f);
    freqSum += f;
    if (f > freqOf(p - PPM_STATE_SIZE)) {
      // Stable insertion: in front of every earlier state with a smaller
      // frequency.
      u8 tmp[PPM_STATE_SIZE];
      memcpy(tmp, mem + p, PPM_STATE_SIZE);
      u32 q = p;
      do {
        memcpy(mem + q, mem + q - PPM_STATE_SIZE, PPM_STATE_SIZE);
        q -= PPM_STATE_SIZE;
      } while (q != first && f > freqOf(q - PPM_STATE_SIZE));
      memcpy(mem + q, tmp, PPM_STATE_SIZE);
    }
  }
  u32 newCount = oldCount;
  u32 last = first + PPM_STATE_SIZE * (oldCount - 1);
  if (freqOf(last) == 0) {
    u32 zeros = 0;
    while (zeros < oldCount - 1 && freqOf(last - PPM_STATE_SIZE * zeros) == 0) zeros++;
    esc += i32(zeros);
    newCount = oldCount - zeros;
    modelStore16(mem + ctx + PPM_CTX_COUNT, newCount);
    if (newCount == 1) {
      u8 single[PPM_STATE_SIZE];
      memcpy(single, mem + first, PPM_STATE_SIZE);
      u32 sf = single[PPM_STATE_FREQ];
      do {
        sf -= sf >> 1;
        esc >>= 1;
      } while (esc > 1);
      single[PPM_STATE_FREQ] = u8(sf);
      allocator.releaseUnits(first, (oldCount + 1) / 2);
      memcpy(mem + ctx + PPM_CTX_SINGLE, single, PPM_STATE_SIZE);
      hitState = ctx + PPM_CTX_SINGLE;
      return;
    }
  }
  esc -= esc >> 1;
  setFreqSum(ctx, freqSum + u32(esc));
  u32 oldUnits = (oldCount + 1) / 2;
  u32 newUnits = (newCount + 1) / 2;
  if (oldUnits != newUnits) {
    first = allocator.shrinkBlock(first, oldUnits, newUnits);
    modelStore32(mem + ctx + PPM_CTX_STATES, first);
  }
  hitState = first;
}

// Builds the chain of order+1 contexts that the symbol just coded leads to,
// for the current context and the suffixes whose states for the symbol
// still point into the text; returns the context for the current one, or 0
// when memory ran out (or the model is inconsistent).
u32 PpmModel::buildSuccessorChain(bool skip, u32 p1) {
  u32 c = currentContext;
  u32 up = successorOf(hitState);
  u32 symbol = symbolOf(hitState);
  u32 list[PPM_MAX_ORDER];
  u32 listed = 0;
  u32 p = 0;
  bool walk = true;
  if (!skip) {
    list[listed++] = hitState;
    if (suffixOf(c) == 0) walk = false;
  }
  if (walk) {
    bool entered = false;
    if (p1 != 0) {
      c = suffixOf(c);
      p = p1;
      entered = true;
    }
    do {
      if (!entered) {
        c = suffixOf(c);
        if (countOf(c) != 1) {
          p = findState(c, symbol);
          if (p == 0) return 0;
        } else {
          p = c + PPM_CTX_SINGLE;
        }
      }
      entered = false;
      if (successorOf(p) != up) {
        c = successorOf(p);
        break;
      }
      if (listed == PPM_MAX_ORDER) return 0;
      list[listed++] = p;
    } while (suffixOf(c) != 0);
  }
  if (listed == 0) return c;

  // The state every new context starts with: the byte that followed in the
  // text, with a frequency estimated from the symbol's weight in c.
  if (!insideContextRange(c)) return 0;
  u8 upSymbol = mem[up];
  u32 upSuccessor = up + 1;
  u32 upFreq;
  if (countOf(c) != 1) {
    u32 q = findState(c, upSymbol);
    if (q == 0) return 0;
    u32 cf = freqOf(q) - 1u;
    u32 s0 = freqSumOf(c) - countOf(c) - cf;
    if (2 * cf <= s0)
      upFreq = 1 + (5 * cf > s0 ? 1 : 0);
    else
      upFreq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
  } else {
    upFreq = freqOf(c + PPM_CTX_SINGLE);
  }
  while (listed > 0) {
    u32 d = allocator.takeContext();
    if (d == 0) return 0;
    u8* ctx = mem + d;
    modelStore16(ctx + PPM_CTX_COUNT, 1);
    ctx[PPM_CTX_SINGLE + PPM_STATE_SYMBOL] = upSymbol;
    ctx[PPM_CTX_SINGLE + PPM_STATE_FREQ] = u8(upFreq);
    modelStore32(ctx + PPM_CTX_SINGLE + PPM_STATE_SUCCESSOR, upSuccessor);
    modelStore32(ctx + PPM_CTX_SUFFIX, c);
    setSuccessor(list[--listed], d);
    c = d;
  }
  return c;
}

// Adds the symbol just coded (hitState) to every context it escaped from,
// bumps it in the suffix of the context where it was found, stores it in
// the text and moves to the next context. False when memory ran out: the
// caller restarts the model.
bool PpmModel::adaptModel() {
  u32 fSymbol = symbolOf(hitState);
  u32 fFreq = freqOf(hitState);
  u32 fSuccessor = successorOf(hitState);

  u32 p = 0;
  u32 c = suffixOf(currentContext);
  if (fFreq < SUFFIX_UPDATE_LIMIT && c != 0) {
    if (countOf(c) != 1) {
      p = findState(c, fSymbol);
      if (p != 0) {
        if (p != statesOf(c) && freqOf(p) >= freqOf(p - PPM_STATE_SIZE)) {
          swapStates(p, p - PPM_STATE_SIZE);
          p -= PPM_STATE_SIZE;
        }
        if (freqOf(p) < SUFFIX_FREQ_CAP) {
          setFreq(p, freqOf(p) + 2u);
          setFreqSum(c, freqSumOf(c) + 2);
        }
      }
    } else {
      p = c + PPM_CTX_SINGLE;
      if (freqOf(p) < SINGLE_FREQ_CAP) setFreq(p, freqOf(p) + 1u);
    }
  }

  if (orderDrop == 0) {
    u32 chain = buildSuccessorChain(true, p);
    setSuccessor(hitState, chain);
    currentContext = topContext = chain;
    return chain != 0;
  }

  mem[allocator.textTop++] = u8(fSymbol);
  u32 s = allocator.textTop;
  if (allocator.textTop >= allocator.unitsBase) return false;

  if (fSuccessor != 0) {
    if (fSuccessor <= allocator.textTop) {
      fSuccessor = buildSuccessorChain(false, p);
      if (fSuccessor == 0) return false;
    }
    if (--orderDrop == 0) {
      s = fSuccessor;
      if (topContext != currentContext) allocator.textTop--;
    }
  } else {
    setSuccessor(hitState, s);
    fSuccessor = currentContext;
  }

  // ns and s0 describe the context where the symbol was found: its size and
  // the weight of everything but the symbol; they set the new symbol's
  // frequency in each context it escaped from.
  u32 ns = countOf(currentContext);
  u32 s0 = freqSumOf(currentContext) - ns - (fFreq - 1);
  for (c = topContext; c != currentContext; c = suffixOf(c)) {
    if (!insideContextRange(c)) return false;
    u32 k = countOf(c);
    if (k != 1) {
      if ((k & 1) == 0) {
        u32 states = allocator.growBlock(statesOf(c), k / 2);
        if (states == 0) return false;
        modelStore32(mem + c + PPM_CTX_STATES, states);
      }
      u32 sum = freqSumOf(c);
      sum += (2 * k < ns ? 1 : 0) + 2 * ((4 * k <= ns && sum <= 8 * k) ? 1 : 0);
      setFreqSum(c, sum);
    } else {
      u32 q = allocator.takeUnits(1);
      if (q == 0) return false;
      memcpy(mem + q, mem + c + PPM_CTX_SINGLE, PPM_STATE_SIZE);
      modelStore32(mem + c + PPM_CTX_STATES, q);
      u32 qf = freqOf(q);
      qf = qf < SPLIT_DOUBLE_LIMIT ? 2 * qf : SPLIT_FREQ_CAP;
      setFreq(q, qf);
      setFreqSum(c, qf + escapeBase + (ns > 3 ? 1 : 0));
    }
    u32 sum = freqSumOf(c);
    u32 cf = 2 * fFreq * (sum + 6);
    u32 sf = s0 + sum;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      sum += 3;
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      sum += cf;
    }
    setFreqSum(c, sum);
    u8* added = mem + statesOf(c) + PPM_STATE_SIZE * k;
    added[PPM_STATE_SYMBOL] = u8(fSymbol);
    added[PPM_STATE_FREQ] = u8(cf);
    modelStore32(added + PPM_STATE_SUCCESSOR, s);
    modelStore16(mem + c + PPM_CTX_COUNT, k + 1);
  }
  topContext = currentContext = fSuccessor;
  return true;
}
