#include "writer/lz_encoder.h"

#include <assert.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr int kHashBits = 20;
constexpr u32 kNoPosition = 0xFFFFFFFF;
// The encoder never reaches the full window back: the hash chains live in a
// ring of the window's size.
constexpr u32 kMaxDistance = LZ_WINDOW_SIZE - 1;
constexpr u32 kMaxMatch = 257;  // longest match every command kind can code
// Estimated cost of a literal in bits, the yardstick for match decisions.
constexpr int kLiteralBits = 8;

// Code-length alphabets as offsets into the 404 lengths.
constexpr int kMainAt = 0;
constexpr int kDistanceAt = LZ_MAIN_SYMBOLS;
constexpr int kLowAt = kDistanceAt + LZ_DISTANCE_SYMBOLS;
constexpr int kRepeatLengthAt = kLowAt + LZ_LOW_DISTANCE_SYMBOLS;

struct Level {
  u32 chainSteps;
  u32 niceLength;
  int lazySteps;
};
constexpr Level kLevels[3] = {{8, 32, 0}, {48, 128, 1}, {256, kMaxMatch, 2}};

// Low-distance codes chosen per long match: 0..15 coded, 16 the repeat
// symbol, kLowImplicit not coded (a repeat run covers it).
constexpr u8 kLowNone = 0xFF;
constexpr u8 kLowImplicit = 0xFE;

int lengthSlot(u32 value) {  // value 0..255: index of the last base <= value
  int slot = LZ_LENGTH_SLOTS - 1;
  while (lzLengthBase[slot] > value) slot--;
  return slot;
}

int distanceSlot(u32 value) {  // value = distance - 1
  int lo = 0, hi = LZ_DISTANCE_SYMBOLS - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (lzDistanceBase[mid] <= value)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int shortSlot(u32 value) {  // value = distance - 1, 0..255
  int slot = LZ_SHORT_SLOTS - 1;
  while (lzShortBase[slot] > value) slot--;
  return slot;
}

u32 farBonus(u32 distance) {
  return (distance >= LZ_FAR_DISTANCE_1 ? 1 : 0) + (distance >= LZ_FAR_DISTANCE_2 ? 1 : 0);
}

// Huffman code lengths no longer than maxLength for the given frequencies.
// When the optimal tree is too deep the frequencies are flattened and the
// tree rebuilt; that loses a little but is rare with 15-bit limits.
void buildCodeLengths(const u32* freq, int count, int maxLength, u8* lengths) {
  std::vector<u32> f(freq, freq + count);
  memset(lengths, 0, count);
  for (;;) {
    std::vector<int> leaves;
    for (int i = 0; i < count; i++)
      if (f[i] > 0) leaves.push_back(i);
    if (leaves.empty()) return;
    if (leaves.size() == 1) {
      lengths[leaves[0]] = 1;
      return;
    }
    std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return f[a] < f[b]; });
    // Two-queue construction: leaves in order, internal nodes as created
    // (their weights never decrease). Node ids: leaves 0..n-1, internal n...
    size_t n = leaves.size();
    std::vector<u64> weight(2 * n - 1);
    std::vector<int> parent(2 * n - 1, -1);
    for (size_t i = 0; i < n; i++) weight[i] = f[leaves[i]];
    size_t nextLeaf = 0, nextInner = n, made = n;
    auto takeSmallest = [&]() {
      if (nextLeaf < n && (nextInner >= made || weight[nextLeaf] <= weight[nextInner])) return nextLeaf++;
      return nextInner++;
    };
    while (made < 2 * n - 1) {
      size_t a = takeSmallest();
      size_t b = takeSmallest();
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = int(made);
      made++;
    }
    // Depths from the root down: parents are created after their children.
    std::vector<int> depth(2 * n - 1, 0);
    int deepest = 0;
    for (size_t i = 2 * n - 1; i-- > 0;) {
      if (parent[i] >= 0) depth[i] = depth[parent[i]] + 1;
      if (i < n) deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= maxLength) {
      for (size_t i = 0; i < n; i++) lengths[leaves[i]] = u8(depth[i]);
      return;
    }
    for (int i = 0; i < count; i++)
      if (f[i] > 0) f[i] = (f[i] >> 1) | 1;
  }
}

// Canonical codes: shorter codes first, equal lengths by symbol value, the
// same order the decoder's table assumes.
void canonicalCodes(const u8* lengths, int count, u32* codes) {
  int lengthCount[16] = {};
  for (int i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  u32 next[16] = {};
  u32 code = 0;
  for (int k = 1; k < 16; k++) {
    code = (code + lengthCount[k - 1]) << 1;
    next[k] = code;
  }
  for (int i = 0; i < count; i++) codes[i] = lengths[i] ? next[lengths[i]]++ : 0;
}

// One item of the code-length stream: a bit-length symbol and its extra bits.
struct LengthCode {
  u8 symbol;
  u8 extraBits;
  u8 extra;
};

// Code lengths as bit-length symbols: runs of zeros (18, 19), runs of the
// previous length (16, 17), and single lengths relative to base (0..15).
void runLengthCode(const u8* lengths, const u8* base, std::vector<LengthCode>& items) {
  items.clear();
  int i = 0;
  while (i < LZ_TABLE_LENGTHS) {
    u8 v = lengths[i];
    int run = 1;
    if (v == 0) {
      while (i + run < LZ_TABLE_LENGTHS && run < 138 && lengths[i + run] == 0) run++;
      if (run >= 3) {
        if (run <= 10)
          items.push_back({18, 3, u8(run - 3)});
        else
          items.push_back({19, 7, u8(run - 11)});
        i += run;
        continue;
      }
    } else if (i > 0 && lengths[i - 1] == v) {
      run = 0;
      while (i + run < LZ_TABLE_LENGTHS && run < 138 && lengths[i + run] == v) run++;
      if (run >= 3) {
        if (run <= 10)
          items.push_back({16, 3, u8(run - 3)});
        else
          items.push_back({17, 7, u8(run - 11)});
        i += run;
        continue;
      }
    }
    items.push_back({u8((v - base[i]) & 15), 0, 0});
    i++;
  }
}

// Bits the 20 bit-length code lengths take: 4 each, 15 escaped as 15 0, and
// runs of 3..17 zeros as 15 n-2.
template <class Put>
void codeBitLengths(const u8* lengths, Put put) {
  int i = 0;
  while (i < LZ_BIT_LENGTH_SYMBOLS) {
    if (lengths[i] == 0) {
      int run = 1;
      while (i + run < LZ_BIT_LENGTH_SYMBOLS && run < 17 && lengths[i + run] == 0) run++;
      if (run >= 3) {
        put(15, 4);
        put(u32(run - 2), 4);
        i += run;
        continue;
      }
    }
    put(lengths[i], 4);
    if (lengths[i] == 15) put(0, 4);
    i++;
  }
}

// The PPM block's match command codes 32..287 bytes, its run command 4..259.
constexpr u32 kPpmMatchShortest = 32;
constexpr u32 kPpmMatchLongest = 287;
constexpr u32 kPpmRunShortest = 4;
constexpr u32 kPpmRunLongest = 259;
// The hash covers as many of the bytes every wanted match has as it can (up
// to 64): an entry whose tag agrees is then almost always a match long
// enough, and the others are passed over without touching their bytes.
constexpr u32 kPpmHashLongest = 64;
// The decoder copies from its window modulo the window size, so larger
// distances the command could carry would fetch the wrong bytes.
constexpr u32 kPpmMaxDistance = LZ_WINDOW_SIZE - 1;
// A repeat is measured up to this length; longer ones are found again
// right after it, as the next match.
constexpr u32 kPpmMeasureLimit = 16 * kPpmMatchLongest;
constexpr int kPpmBucketBits = 19;

// 64 bits over the first bytes of p (a multiple of 8): the top bits pick
// the bucket, the low 32 are the tag that tells entries of one bucket apart.
u64 ppmHash(const u8* p, u32 bytes) {
  u64 h = 0;
  for (u32 i = 0; i < bytes; i += 8) {
    u64 w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  return h;
}

size_t ppmBucketOf(u64 hash) { return size_t(hash >> (64 - kPpmBucketBits)); }

}  // namespace

// ---- bit writer ----

void LzBitWriter::putBits(u32 value, int count) {
  if (count > 16) {
    putBits(value >> 16, count - 16);
    count = 16;
  }
  if (count == 0) return;
  acc = (acc << count) | (value & ((u32(1) << count) - 1));
  accBits += count;
  while (accBits >= 8) {
    accBits -= 8;
    bytes.push_back(u8(acc >> accBits));
  }
}

void LzBitWriter::alignToByte() {
  if (accBits > 0) putBits(0, 8 - accBits);
}

void LzBitWriter::appendBytes(const std::vector<u8>& data) {
  assert(accBits == 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
}

std::vector<u8> LzBitWriter::finish() {
  alignToByte();
  std::vector<u8> result;
  result.swap(bytes);
  acc = 0;
  accBits = 0;
  return result;
}

// ---- encoder ----

struct LzEncoder::Token {
  u16 symbol;     // main table symbol
  u8 slot;        // distance slot (long) or repeat-length slot (259..262)
  u8 low;         // low 4 distance bits of long matches with slot > 9
  u8 lowCode;     // how those are coded (see kLowNone and friends)
  u8 lengthBits;  // extra length bits
  u16 lengthExtra;
  u32 distanceExtra;  // short: extra bits; long: extra bits above the low four
};

struct LzEncoder::Candidate {
  u32 length = 0;
  u32 distance = 0;
};

LzEncoder::LzEncoder(const LzEncoderOptions& opts)
    : options(opts),
      hashHead(size_t(1) << kHashBits, kNoPosition),
      hashPrev(LZ_WINDOW_SIZE, kNoPosition),
      pairHead(0x10000, kNoPosition) {
  if (options.blockSymbols < 1) options.blockSymbols = 1;
  options.ppmMatchMin = std::max(options.ppmMatchMin, kPpmMatchShortest);
  ppmHashBytes = std::min(options.ppmMatchMin & ~7u, kPpmHashLongest);
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::resetStream() {
  // A non-solid file starts the decoder's window at index 0 with nothing
  // before it, so no match may reach behind this point.
  u64 end = historyBase + history.size();
  history.clear();
  historyBase = end;
  streamStart = end;
  nextInsert = end;
  memset(recentDistances, 0, sizeof(recentDistances));
  lastMatchDistance = lastMatchLength = 0;
  memset(oldLengths, 0, sizeof(oldLengths));
  haveTables = false;
  decoderEscape = PPM_DEFAULT_ESCAPE;
}

void LzEncoder::beginFile(bool solid) {
  assert(!fileOpen);
  fileOpen = true;
  if (!solid) resetStream();
  tablesPending = !haveTables;
  tokens.clear();
  filterBodies.clear();
}

std::vector<u8> LzEncoder::compressFile(const u8* data, size_t size, bool solid) {
  beginFile(solid);
  addData(data, size);
  return endFile();
}

void LzEncoder::addData(const u8* data, size_t size) {
  assert(fileOpen);
  if (size == 0) return;
  if (ppmOpen) closePpm();
  trimHistory();
  u64 from = historyBase + history.size();
  history.insert(history.end(), data, data + size);
  parse(from, from + size);
}

// Keeps one window of history; older bytes go only in large steps. The hash
// chains never look at positions before historyBase again: PPM data enters
// history without being inserted, so the insert cursors may lag far behind.
void LzEncoder::trimHistory() {
  if (history.size() <= 2 * size_t(LZ_WINDOW_SIZE)) return;
  size_t drop = history.size() - LZ_WINDOW_SIZE;
  history.erase(history.begin(), history.begin() + drop);
  historyBase += drop;
  nextInsert = std::max(nextInsert, historyBase);
  ppmNextInsert = std::max(ppmNextInsert, historyBase);
}

void LzEncoder::addLiteral(u8 value) {
  assert(fileOpen);
  if (ppmOpen) closePpm();
  history.push_back(value);
  emitLiteral(value);
}

void LzEncoder::addMatch(u32 length, u32 distance) {
  assert(fileOpen);
  u64 pos = historyBase + history.size();
  assert(distance > 0 && distance <= pos - streamStart && distance <= kMaxDistance);
  if (ppmOpen) closePpm();
  for (u32 i = 0; i < length; i++) history.push_back(at(pos + i - distance));
  emitMatch(length, distance);
}

void LzEncoder::addFilterRecord(u8 first, const u8* body, size_t size) {
  assert(fileOpen && size <= 0xFFFF);
  counters.filterRecords++;
  if (ppmOpen) {
    ppm.encodeFilterRecord(first, body, u32(size));
    return;
  }
  Token t = {};
  t.symbol = LZ_SYM_FILTER;
  // The record's size travels in the low three bits of its first byte: 1..6
  // directly, 7..262 with one more byte, anything else with two.
  u8 sizeCode = size >= 1 && size <= 6 ? u8(size - 1) : size >= 7 && size <= 262 ? 6 : 7;
  t.slot = u8((first & ~7) | sizeCode);
  t.distanceExtra = u32(filterBodies.size());
  filterBodies.emplace_back(body, body + size);
  tokens.push_back(t);
  if (tokens.size() >= options.blockSymbols) flushBlock(false);
}

void LzEncoder::emitLiteral(u8 value) {
  Token t = {};
  t.symbol = value;
  tokens.push_back(t);
  counters.literals++;
  if (tokens.size() >= options.blockSymbols) flushBlock(false);
}

bool LzEncoder::codable(u32 length, u32 distance) const {
  if (distance == 0 || length < 2 || distance > kMaxDistance) return false;
  if (options.shortCodes) {
    if (length == lastMatchLength && distance == lastMatchDistance) return true;
    for (u32 d : recentDistances)
      if (d == distance && length <= kMaxMatch) return true;
    if (length == 2) return distance <= 256;
  }
  u32 bonus = farBonus(distance);
  return length >= 3 + bonus && length - bonus - 3 <= 255;
}

// Codes one match with the cheapest symbol the mirrored decoder state allows
// and updates that state exactly as the decoder will.
void LzEncoder::emitMatch(u32 length, u32 distance) {
  assert(codable(length, distance));
  Token t = {};
  t.lowCode = kLowNone;
  int repeat = -1;
  if (options.shortCodes && length <= kMaxMatch) {
    for (int k = 0; k < 4 && repeat < 0; k++)
      if (recentDistances[k] == distance) repeat = k;
  }
  if (options.shortCodes && length == lastMatchLength && distance == lastMatchDistance) {
    t.symbol = LZ_SYM_LAST_MATCH;
    counters.lastMatches++;
  } else if (repeat >= 0) {
    t.symbol = u16(LZ_SYM_REPEAT_FIRST + repeat);
    for (int k = repeat; k > 0; k--) recentDistances[k] = recentDistances[k - 1];
    recentDistances[0] = distance;
    int slot = lengthSlot(length - 2);
    t.slot = u8(slot);
    t.lengthBits = lzLengthBits[slot];
    t.lengthExtra = u16(length - 2 - lzLengthBase[slot]);
    lastMatchDistance = distance;
    lastMatchLength = length;
    counters.repeatMatches[repeat]++;
  } else {
    if (options.shortCodes && length == 2) {
      int k = shortSlot(distance - 1);
      t.symbol = u16(LZ_SYM_SHORT_FIRST + k);
      t.distanceExtra = distance - 1 - lzShortBase[k];
      counters.shortMatches++;
    } else {
      u32 code = length - 3 - farBonus(distance);
      int slot = lengthSlot(code);
      t.symbol = u16(LZ_SYM_LONG_FIRST + slot);
      t.lengthBits = lzLengthBits[slot];
      t.lengthExtra = u16(code - lzLengthBase[slot]);
      int d = distanceSlot(distance - 1);
      t.slot = u8(d);
      u32 extra = distance - 1 - lzDistanceBase[d];
      if (d > 9) {
        t.low = u8(extra & 15);
        t.lowCode = t.low;
        t.distanceExtra = extra >> 4;
      } else {
        t.distanceExtra = extra;
      }
      counters.longMatches++;
    }
    for (int k = 3; k > 0; k--) recentDistances[k] = recentDistances[k - 1];
    recentDistances[0] = distance;
    lastMatchDistance = distance;
    lastMatchLength = length;
  }
  tokens.push_back(t);
  if (tokens.size() >= options.blockSymbols) flushBlock(false);
}

// ---- match finding ----

void LzEncoder::insertPosition(u64 pos) {
  const u8* p = &history[size_t(pos - historyBase)];
  u32 h = ((u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
  hashPrev[pos & (LZ_WINDOW_SIZE - 1)] = hashHead[h];
  hashHead[h] = u32(pos);
  pairHead[u32(p[0]) << 8 | p[1]] = u32(pos);
}

// Positions enter the hash chains once three bytes are known there.
void LzEncoder::insertUpTo(u64 pos) {
  u64 end = historyBase + history.size();
  while (nextInsert < pos && nextInsert + 3 <= end) insertPosition(nextInsert++);
}

u32 LzEncoder::matchLength(u64 pos, u32 distance, u32 maxLength) const {
  const u8* a = &history[size_t(pos - historyBase)];
  const u8* b = a - distance;
  u32 n = 0;
  while (n < maxLength && a[n] == b[n]) n++;
  return n;
}

// Rough bits a match saves over coding its bytes as literals.
int LzEncoder::score(const Candidate& c) const {
  if (c.length == 0) return 0;
  int cost;
  if (c.length == lastMatchLength && c.distance == lastMatchDistance) {
    cost = 6;
  } else {
    int repeat = -1;
    for (int k = 0; k < 4 && repeat < 0; k++)
      if (recentDistances[k] == c.distance) repeat = k;
    if (repeat >= 0) {
      cost = 8 + repeat + lzLengthBits[lengthSlot(c.length - 2)];
    } else if (c.length == 2) {
      cost = 8 + lzShortBits[shortSlot(c.distance - 1)];
    } else {
      u32 code = c.length - 3 - farBonus(c.distance);
      cost = 9 + lzLengthBits[lengthSlot(code)] + 5 + lzDistanceBits[distanceSlot(c.distance - 1)];
    }
  }
  return int(c.length) * kLiteralBits - cost;
}

LzEncoder::Candidate LzEncoder::findBest(u64 pos, u32 maxLength) {
  insertUpTo(pos);
  Candidate best;
  int bestScore = 0;
  u64 reach = std::min<u64>(pos - streamStart, kMaxDistance);
  auto consider = [&](u32 length, u32 distance) {
    if (!codable(length, distance)) return;
    Candidate c{length, distance};
    int s = score(c);
    if (s > bestScore) {
      bestScore = s;
      best = c;
    }
  };
  if (maxLength >= 2) {
    if (options.shortCodes) {
      if (lastMatchLength >= 2 && lastMatchLength <= maxLength && lastMatchDistance <= reach &&
          matchLength(pos, lastMatchDistance, lastMatchLength) == lastMatchLength)
        consider(lastMatchLength, lastMatchDistance);
      for (u32 d : recentDistances) {
        if (d == 0 || d > reach) continue;
        u32 n = matchLength(pos, d, maxLength);
        if (n >= 2) consider(n, d);
      }
    }
    if (maxLength >= 3) {
      const Level& level = kLevels[options.level];
      const u8* p = &history[size_t(pos - historyBase)];
      u32 h = ((u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
      u32 candidate = hashHead[h];
      u32 previousDistance = 0;
      u32 longest = 2;
      for (u32 steps = level.chainSteps; steps > 0 && candidate != kNoPosition; steps--) {
        u32 distance = u32(pos) - candidate;
        // Chains run back in time; anything else is a stale ring entry.
        if (distance <= previousDistance || distance > reach) break;
        previousDistance = distance;
        if (p[longest] == (p - distance)[longest]) {
          u32 n = matchLength(pos, distance, maxLength);
          if (n > longest || (n == longest && n >= 3)) {
            if (n > longest) longest = n;
            consider(n, distance);
            if (n >= level.niceLength || n >= maxLength) break;
          }
        }
        candidate = hashPrev[candidate & (LZ_WINDOW_SIZE - 1)];
      }
    }
    if (options.shortCodes && best.length < 2) {
      const u8* p = &history[size_t(pos - historyBase)];
      u32 candidate = pairHead[u32(p[0]) << 8 | p[1]];
      if (candidate != kNoPosition) {
        u32 distance = u32(pos) - candidate;
        if (distance > 0 && distance <= 256 && distance <= reach) consider(2, distance);
      }
    }
  }
  insertUpTo(pos + 1);
  return best;
}

void LzEncoder::parse(u64 from, u64 to) {
  const Level& level = kLevels[options.level];
  u64 pos = from;
  while (pos < to) {
    u32 maxLength = u32(std::min<u64>(to - pos, kMaxMatch));
    Candidate c = findBest(pos, maxLength);
    if (c.length == 0) {
      emitLiteral(at(pos));
      pos++;
      continue;
    }
    // Lazy evaluation: a better match one or two bytes on is worth the
    // literals in front of it.
    for (int step = 1; step <= level.lazySteps && c.length < level.niceLength; step++) {
      if (pos + step >= to) break;
      Candidate next = findBest(pos + step, u32(std::min<u64>(to - pos - step, kMaxMatch)));
      if (score(next) > score(c) + (step - 1) * kLiteralBits) {
        for (int i = 0; i < step; i++) emitLiteral(at(pos + i));
        pos += step;
        c = next;
        step = 0;
      }
    }
    emitMatch(c.length, c.distance);
    pos += c.length;
  }
  insertUpTo(pos);
}

// ---- blocks and tables ----

// Decides which long matches code their low distance bits, which use the
// repeat symbol, and which are covered by a running repeat. The repeat
// symbol is used only when the next 15 such matches of this file all share
// the value, so a run never outlives the file.
void LzEncoder::planLowDistances(u32& lastLow, u32& repeats) {
  for (size_t i = 0; i < tokens.size(); i++) {
    Token& t = tokens[i];
    if (t.symbol < LZ_SYM_LONG_FIRST || t.slot <= 9) continue;
    if (repeats > 0) {
      assert(t.low == lastLow);
      repeats--;
      t.lowCode = kLowImplicit;
      continue;
    }
    bool run = false;
    if (options.lowDistanceRepeat && t.low == lastLow) {
      u32 same = 0;
      for (size_t j = i + 1; j < tokens.size() && same < LZ_LOW_REPEAT_RUN; j++) {
        const Token& u = tokens[j];
        if (u.symbol < LZ_SYM_LONG_FIRST || u.slot <= 9) continue;
        if (u.low != lastLow) break;
        same++;
      }
      run = same == LZ_LOW_REPEAT_RUN;
    }
    if (run) {
      t.lowCode = LZ_LOW_REPEAT;
      repeats = LZ_LOW_REPEAT_RUN;
    } else {
      t.lowCode = t.low;
      lastLow = t.low;
    }
  }
}

void LzEncoder::countSymbols(u32* freq) const {
  memset(freq, 0, sizeof(u32) * LZ_TABLE_LENGTHS);
  freq[kMainAt + LZ_SYM_BLOCK_END]++;
  for (const Token& t : tokens) {
    freq[kMainAt + t.symbol]++;
    if (t.symbol >= LZ_SYM_LONG_FIRST) {
      freq[kDistanceAt + t.slot]++;
      if (t.lowCode < LZ_LOW_DISTANCE_SYMBOLS) freq[kLowAt + t.lowCode]++;
    } else if (t.symbol >= LZ_SYM_REPEAT_FIRST && t.symbol < LZ_SYM_SHORT_FIRST) {
      freq[kRepeatLengthAt + t.slot]++;
    }
  }
}

namespace {

void buildTableLengths(const u32* freq, u8* lengths) {
  buildCodeLengths(freq + kMainAt, LZ_MAIN_SYMBOLS, 15, lengths + kMainAt);
  buildCodeLengths(freq + kDistanceAt, LZ_DISTANCE_SYMBOLS, 15, lengths + kDistanceAt);
  buildCodeLengths(freq + kLowAt, LZ_LOW_DISTANCE_SYMBOLS, 15, lengths + kLowAt);
  buildCodeLengths(freq + kRepeatLengthAt, LZ_REPEAT_LENGTH_SYMBOLS, 15, lengths + kRepeatLengthAt);
}

u64 symbolBits(const u32* freq, const u8* lengths) {
  u64 bits = 0;
  for (int i = 0; i < LZ_TABLE_LENGTHS; i++) bits += u64(freq[i]) * lengths[i];
  return bits;
}

bool covers(const u32* freq, const u8* lengths) {
  for (int i = 0; i < LZ_TABLE_LENGTHS; i++)
    if (freq[i] > 0 && lengths[i] == 0) return false;
  return true;
}

// Bits of a table in one coding (absolute or against base).
u64 tableBits(const u8* lengths, const u8* base, std::vector<LengthCode>& items, u8* bitLengths) {
  runLengthCode(lengths, base, items);
  u32 freq[LZ_BIT_LENGTH_SYMBOLS] = {};
  for (const LengthCode& c : items) freq[c.symbol]++;
  buildCodeLengths(freq, LZ_BIT_LENGTH_SYMBOLS, 15, bitLengths);
  u64 bits = 2;
  codeBitLengths(bitLengths, [&](u32, int n) { bits += n; });
  for (const LengthCode& c : items) bits += bitLengths[c.symbol] + c.extraBits;
  return bits;
}

}  // namespace

void LzEncoder::writeTables(const u8* lengths) {
  out.alignToByte();
  static const u8 kZeros[LZ_TABLE_LENGTHS] = {};
  std::vector<LengthCode> absolute, delta;
  u8 absoluteBits[LZ_BIT_LENGTH_SYMBOLS], deltaBits[LZ_BIT_LENGTH_SYMBOLS];
  u64 absoluteCost = tableBits(lengths, kZeros, absolute, absoluteBits);
  bool useDelta = false;
  if (options.deltaTables) {
    u64 deltaCost = tableBits(lengths, oldLengths, delta, deltaBits);
    useDelta = deltaCost < absoluteCost;
  }
  const std::vector<LengthCode>& items = useDelta ? delta : absolute;
  const u8* bitLengths = useDelta ? deltaBits : absoluteBits;
  out.putBits(useDelta ? 1 : 0, 2);  // LZ block; 1 = changes against the last table
  codeBitLengths(bitLengths, [&](u32 v, int n) { out.putBits(v, n); });
  u32 codes[LZ_BIT_LENGTH_SYMBOLS];
  canonicalCodes(bitLengths, LZ_BIT_LENGTH_SYMBOLS, codes);
  for (const LengthCode& c : items) {
    out.putBits(codes[c.symbol], bitLengths[c.symbol]);
    out.putBits(c.extra, c.extraBits);
  }
  memcpy(oldLengths, lengths, LZ_TABLE_LENGTHS);
  memcpy(currentLengths, lengths, LZ_TABLE_LENGTHS);
  lastLowDistance = 0;
  lowDistanceRepeats = 0;
  counters.tableBlocks++;
  if (useDelta) counters.deltaTableBlocks++;
}

void LzEncoder::writeSymbols(const u8* lengths) {
  u32 codes[LZ_TABLE_LENGTHS];
  canonicalCodes(lengths + kMainAt, LZ_MAIN_SYMBOLS, codes + kMainAt);
  canonicalCodes(lengths + kDistanceAt, LZ_DISTANCE_SYMBOLS, codes + kDistanceAt);
  canonicalCodes(lengths + kLowAt, LZ_LOW_DISTANCE_SYMBOLS, codes + kLowAt);
  canonicalCodes(lengths + kRepeatLengthAt, LZ_REPEAT_LENGTH_SYMBOLS, codes + kRepeatLengthAt);
  auto put = [&](int index) {
    assert(lengths[index] != 0);
    out.putBits(codes[index], lengths[index]);
  };
  for (const Token& t : tokens) {
    put(kMainAt + t.symbol);
    if (t.symbol < 256 || t.symbol == LZ_SYM_LAST_MATCH) continue;
    if (t.symbol == LZ_SYM_FILTER) {
      const std::vector<u8>& body = filterBodies[t.distanceExtra];
      out.putBits(t.slot, 8);
      u8 sizeCode = t.slot & 7;
      if (sizeCode == 6) out.putBits(u32(body.size() - 7), 8);
      if (sizeCode == 7) out.putBits(u32(body.size()), 16);
      for (u8 b : body) out.putBits(b, 8);
    } else if (t.symbol < LZ_SYM_SHORT_FIRST) {
      put(kRepeatLengthAt + t.slot);
      out.putBits(t.lengthExtra, t.lengthBits);
    } else if (t.symbol < LZ_SYM_LONG_FIRST) {
      out.putBits(t.distanceExtra, lzShortBits[t.symbol - LZ_SYM_SHORT_FIRST]);
    } else {
      out.putBits(t.lengthExtra, t.lengthBits);
      put(kDistanceAt + t.slot);
      int bits = lzDistanceBits[t.slot];
      if (t.slot > 9) {
        out.putBits(t.distanceExtra, bits - 4);
        if (t.lowCode == LZ_LOW_REPEAT) counters.lowRepeats++;
        if (t.lowCode == kLowImplicit) counters.lowImplicit++;
        if (t.lowCode < LZ_LOW_DISTANCE_SYMBOLS) put(kLowAt + t.lowCode);
      } else {
        out.putBits(t.distanceExtra, bits);
      }
    }
  }
}

// Writes the buffered symbols as one block: the tables when the decoder
// expects them, the symbols, and the block end (new tables follow, or the
// file ends).
void LzEncoder::flushBlock(bool fileEnd) {
  u32 freq[LZ_TABLE_LENGTHS];
  if (!tablesPending) {
    // The file began on the previous file's tables: go on with them when
    // they code every symbol here and that is cheaper than new ones.
    u32 lastLow = lastLowDistance, repeats = lowDistanceRepeats;
    planLowDistances(lastLow, repeats);
    countSymbols(freq);
    bool keep = covers(freq, currentLengths);
    if (keep) {
      u64 keptBits = symbolBits(freq, currentLengths);
      u32 fresh[LZ_TABLE_LENGTHS];
      u32 zeroLow = 0, zeroRepeats = 0;
      planLowDistances(zeroLow, zeroRepeats);
      countSymbols(fresh);
      u8 lengths[LZ_TABLE_LENGTHS];
      buildTableLengths(fresh, lengths);
      std::vector<LengthCode> items;
      u8 bitLengths[LZ_BIT_LENGTH_SYMBOLS];
      u64 freshBits = currentLengths[LZ_SYM_BLOCK_END] + 1 + 8 + tableBits(lengths, oldLengths, items, bitLengths) +
                      symbolBits(fresh, lengths);
      keep = keptBits <= freshBits;
    }
    if (keep) {
      lastLow = lastLowDistance;
      repeats = lowDistanceRepeats;
      planLowDistances(lastLow, repeats);
      lastLowDistance = lastLow;
      lowDistanceRepeats = repeats;
      counters.keptTableFiles++;
    } else {
      u32 endCode[LZ_MAIN_SYMBOLS];
      canonicalCodes(currentLengths, LZ_MAIN_SYMBOLS, endCode);
      out.putBits(endCode[LZ_SYM_BLOCK_END], currentLengths[LZ_SYM_BLOCK_END]);
      out.putBits(1, 1);
      tablesPending = true;
    }
  }
  if (tablesPending) {
    u32 lastLow = 0, repeats = 0;
    planLowDistances(lastLow, repeats);
    countSymbols(freq);
    // The last block of a file codes every symbol when the next file may
    // go on with its tables; small files gain most from that.
    bool complete = fileEnd && options.keepTables;
    if (complete)
      for (u32& f : freq) f = f * 4 + 1;
    u8 lengths[LZ_TABLE_LENGTHS];
    buildTableLengths(freq, lengths);
    writeTables(lengths);
    lastLowDistance = lastLow;
    lowDistanceRepeats = repeats;
    tablesPending = false;
    haveTables = true;
  }
  writeSymbols(currentLengths);
  u32 endCode[LZ_MAIN_SYMBOLS];
  canonicalCodes(currentLengths, LZ_MAIN_SYMBOLS, endCode);
  out.putBits(endCode[LZ_SYM_BLOCK_END], currentLengths[LZ_SYM_BLOCK_END]);
  if (fileEnd) {
    // 00: the file ends and the next one keeps these tables; 01: the next
    // one starts with new tables.
    bool complete = true;
    for (int i = 0; i < LZ_TABLE_LENGTHS && complete; i++) complete = currentLengths[i] != 0;
    haveTables = options.keepTables && complete;
    out.putBits(haveTables ? 0 : 1, 2);
  } else {
    out.putBits(1, 1);
    tablesPending = true;
    haveTables = false;
  }
  tokens.clear();
  filterBodies.clear();
}

bool LzEncoder::addPpmData(const u8* data, size_t size, u32 order, u32 memoryMb) {
  assert(fileOpen);
  if (!ppmOpen) {
    // The decoder reads a block header where it expects tables: at the
    // start of a file without tables, or after a block end with the bit for
    // new tables.
    if (!tokens.empty() || !tablesPending) flushBlock(false);
    out.alignToByte();
    ppmBytes.clear();
    int escape = ppm.escape() != decoderEscape ? decoderEscape : -1;
    if (!ppm.startBlock(ppmBytes, order, memoryMb, escape)) return false;
    ppmOpen = true;
    counters.ppmBlocks++;
  }
  trimHistory();
  u64 from = historyBase + history.size();
  history.insert(history.end(), data, data + size);
  if (!options.ppmMatches) {
    for (size_t i = 0; i < size; i++)
      if (!ppm.encodeLiteral(data[i])) return false;
    return true;
  }
  return codePpm(from, from + size);
}

// ---- PPM commands ----

// Enters the positions before pos whose hashed bytes are known. Positions
// that no match could reach any more are skipped.
void LzEncoder::ppmInsertUpTo(u64 pos) {
  if (ppmBuckets.empty()) {
    PpmBucket empty;
    for (u32 k = 0; k < PPM_BUCKET_WAYS; k++) empty.position[k] = empty.tag[k] = kNoPosition;
    ppmBuckets.assign(size_t(1) << kPpmBucketBits, empty);
  }
  u64 end = historyBase + history.size();
  if (end < ppmHashBytes) return;
  u64 last = std::min(pos, end - ppmHashBytes + 1);
  u64 p = std::max(ppmNextInsert, historyBase);
  if (last > kPpmMaxDistance) p = std::max(p, last - kPpmMaxDistance);
  for (; p < last; p++) {
    u64 h = ppmHash(&history[size_t(p - historyBase)], ppmHashBytes);
    PpmBucket& b = ppmBuckets[ppmBucketOf(h)];
    for (u32 k = PPM_BUCKET_WAYS - 1; k > 0; k--) {
      b.position[k] = b.position[k - 1];
      b.tag[k] = b.tag[k - 1];
    }
    b.position[0] = u32(p);
    b.tag[0] = u32(h);
  }
  ppmNextInsert = std::max(ppmNextInsert, last);
}

// The longest earlier occurrence of at least minLength bytes at pos (not
// reaching beyond end) that a match command can copy: distance 2 and more,
// within the stream and the window. Only the last few positions with the
// same hashed bytes are candidates; ties go to the nearest.
u32 LzEncoder::ppmLongestMatch(u64 pos, u64 end, u32 minLength, u32& distance) const {
  if (end - pos < minLength) return 0;
  u32 maxLength = u32(std::min<u64>(end - pos, kPpmMeasureLimit));
  u64 reach = std::min<u64>(pos - streamStart, kPpmMaxDistance);
  const u8* p = &history[size_t(pos - historyBase)];
  u64 h = ppmHash(p, ppmHashBytes);
  const PpmBucket& bucket = ppmBuckets[ppmBucketOf(h)];
  u32 best = minLength - 1;
  for (u32 k = 0; k < PPM_BUCKET_WAYS; k++) {
    // Entries of other streams or beyond the window fail the distance test
    // (an empty one too: its distance wraps to pos + 1).
    u32 d = u32(pos) - bucket.position[k];
    if (bucket.tag[k] != u32(h) || d < 2 || d > reach) continue;
    const u8* q = p - d;
    // Candidates must beat best: the byte at that offset rejects most of
    // the ones that cannot with one look.
    if (p[best] != q[best]) continue;
    u32 n = 0;
    while (n + 8 <= maxLength) {
      u64 a, b;
      memcpy(&a, p + n, 8);
      memcpy(&b, q + n, 8);
      if (a != b) break;
      n += 8;
    }
    while (n < maxLength && p[n] == q[n]) n++;
    if (n > best) {
      best = n;
      distance = d;
      if (n == maxLength) break;
    }
  }
  return best >= minLength ? best : 0;
}

// Codes history[from, to) inside the open PPM block. Long runs of the byte
// before go out as run commands and long repeats as match commands, the rest
// as literals. The decoder copies the bytes of both commands into its window
// without showing them to the model, so they are not coded here either: the
// model goes on from the command's own symbols.
bool LzEncoder::codePpm(u64 from, u64 to) {
  const u32 runMin = std::max(options.ppmRunMin, kPpmRunShortest);
  const u32 matchMin = options.ppmMatchMin;
  u64 pos = from;
  while (pos < to) {
    u8 value = at(pos);
    if (pos > streamStart && at(pos - 1) == value) {
      u64 run = 1;
      while (pos + run < to && at(pos + run) == value) run++;
      if (run >= runMin) {
        while (run >= kPpmRunShortest) {
          u32 n = u32(std::min<u64>(run, kPpmRunLongest));
          if (!ppm.encodeRun(n)) return false;
          counters.ppmRuns++;
          counters.ppmCopiedBytes += n;
          pos += n;
          run -= n;
        }
        continue;
      }
    }
    ppmInsertUpTo(pos);
    u32 distance = 0;
    u32 length = ppmLongestMatch(pos, to, matchMin, distance);
    if (length > 0) {
      // A repeat longer than one command continues with more commands at
      // the same distance; a tail too short for one goes out as literals.
      while (length >= kPpmMatchShortest) {
        u32 n = std::min(length, kPpmMatchLongest);
        if (!ppm.encodeMatch(n, distance)) return false;
        counters.ppmMatches++;
        counters.ppmCopiedBytes += n;
        pos += n;
        length -= n;
      }
      continue;
    }
    // The next search starts with a bucket that is almost always a cache
    // miss; coding the literal hides most of its latency.
    if (to - pos > matchMin)
      __builtin_prefetch(&ppmBuckets[ppmBucketOf(ppmHash(&history[size_t(pos + 1 - historyBase)], ppmHashBytes))]);
    if (!ppm.encodeLiteral(value)) return false;
    pos++;
  }
  return true;
}

// Ends the PPM block with the command for new tables; the LZ tables follow
// byte-aligned.
void LzEncoder::closePpm() {
  ppm.encodeNewTables();
  out.appendBytes(ppmBytes);
  ppmBytes.clear();
  ppmOpen = false;
  tablesPending = true;
}

std::vector<u8> LzEncoder::endFile() {
  assert(fileOpen);
  if (ppmOpen) {
    // The file ends inside the PPM block. No LZ tables were read since the
    // switch, so the next file of a solid stream starts with a table read.
    ppm.encodeEndOfData();
    out.appendBytes(ppmBytes);
    ppmBytes.clear();
    ppmOpen = false;
    haveTables = false;
    tokens.clear();
    filterBodies.clear();
    fileOpen = false;
    return out.finish();
  }
  flushBlock(true);
  fileOpen = false;
  return out.finish();
}
