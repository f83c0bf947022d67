// The fast LzDecoder against the plain reference decoder (lz_reference.h):
// the same packed bytes go through both and the written bytes must agree.
// Streams come from the writer's compressor, from a bit writer that sets
// every field by hand (odd but legal tables and symbols the compressor never
// emits), and from random bytes and random damage.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lz_harness.h"
#include "lz_reference.h"

namespace {

// Inputs up to this size are read in one refill and never moved inside the
// reader's buffer, so after the runner clears the buffer every byte a
// decoder may see past the input's end is zero, as the reference assumes.
constexpr size_t kZeroTailLimit = 0x3F00;

// Runs one stream of files through both decoders, file by file, as one
// extraction would. Once the reference cannot follow (filter record, PPM,
// or a result that depends on bytes past the input), the rest of the stream
// is not compared; resync() starts both afresh with zero windows.
class DiffRunner {
public:
  DiffRunner() { resync(); }

  void resync() {
    memset(fast.decoder.window, 0, LzReference::WINDOW_SIZE);
    reference.reset();
    live = true;
  }

  // Decodes one file with both; true when the outputs were compared (and
  // any difference was reported as a failure under label). When the
  // reference consumed bits past the input's end, only the bytes decoded
  // before that step are compared and the rest of the stream is not,
  // unless exactPastEnd: then the input must be small enough that both see
  // zero bytes there (the runner clears the reader's buffer for such inputs).
  bool file(const std::vector<u8>& packed, i64 destSize, bool solid, const std::string& label,
            bool exactPastEnd = false) {
    bool zeroTail = packed.size() <= kZeroTailLimit;
    if (zeroTail) memset(fast.decoder.reader.buffer, 0, BIT_BUFFER_SIZE + BIT_BUFFER_SPARE);
    std::vector<u8> got = fast.decode(packed, destSize, solid, 4096);
    if (!live) return false;
    last = reference.decodeFile(packed.data(), packed.size(), destSize, solid);
    if (last.status == LZREF_UNSUPPORTED) {
      live = false;
      return false;
    }
    std::vector<u8> want = last.output;
    if (last.overran && !(exactPastEnd && zeroTail)) {
      live = false;
      size_t n = last.knownLength;
      EXPECT_GE(got.size(), n) << label;
      got.resize(std::min(got.size(), n));
      want.resize(n);
    }
    long diff = firstDifference(got, want);
    EXPECT_EQ(diff, -1) << label << ": fast " << got.size() << " bytes, reference " << want.size()
                        << describe(got, want, diff);
    return diff == -1;
  }

  static std::string describe(const std::vector<u8>& a, const std::vector<u8>& b, long at) {
    if (at < 0) return "";
    std::string s = "; first difference at " + std::to_string(at) + ":";
    char buf[16];
    s += " fast";
    for (long i = at; i < at + 8 && i < long(a.size()); i++) snprintf(buf, sizeof(buf), " %02x", a[size_t(i)]), s += buf;
    s += " / reference";
    for (long i = at; i < at + 8 && i < long(b.size()); i++) snprintf(buf, sizeof(buf), " %02x", b[size_t(i)]), s += buf;
    return s;
  }

  LzHarness fast;
  LzReference reference;
  LzRefResult last;
  bool live = true;
};

// ---- streams written by hand ----

const u32 kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                             24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const u32 kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const u32 kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

u32 slotBase(u32 d) {
  u32 base = 0;
  for (u32 i = 0; i < d; i++) base += 1u << (i < 4 ? 0 : i < 34 ? (i - 2) / 2 : i < 48 ? 16 : 18);
  return base;
}
u32 slotBits(u32 d) { return d < 4 ? 0 : d < 34 ? (d - 2) / 2 : d < 48 ? 16 : 18; }

// Canonical codes of a length set (codes of one length numbered by symbol
// value after all shorter ones), as the decoders assign them.
struct Codes {
  std::vector<u32> code;
  std::vector<u8> length;
  Codes() {}
  Codes(const u8* lengths, u32 count) : code(count), length(lengths, lengths + count) {
    u32 perLength[16] = {};
    for (u32 i = 0; i < count; i++) perLength[lengths[i] & 15]++;
    u32 first = 0, next[16] = {};
    for (u32 k = 1; k < 16; k++) {
      next[k] = first;
      first = (first + perLength[k]) * 2;
    }
    for (u32 i = 0; i < count; i++)
      if (lengths[i] & 15) code[i] = next[lengths[i] & 15]++;
  }
};

// Writes fields of a stream. The four coding tables are given as their 404
// lengths; symbols then go out with the codes those lengths define.
class HandStream {
public:
  // Table header with a bit-length code in which each of the 20 symbols has
  // length 5, so its code is its value.
  void tables(const std::vector<u8>& lengths, bool delta) {
    w.alignToByte();
    w.putBits(0, 1);
    w.putBits(delta, 1);
    for (int i = 0; i < 20; i++) w.putBits(5, 4);
    for (int i = 0; i < 404; i++) w.putBits(delta ? (lengths[size_t(i)] - previous[size_t(i)]) & 15 : lengths[size_t(i)], 5);
    use(lengths);
  }
  void use(const std::vector<u8>& lengths) {
    previous = lengths;
    main = Codes(&lengths[0], 299);
    distance = Codes(&lengths[299], 60);
    low = Codes(&lengths[359], 17);
    repeat = Codes(&lengths[376], 28);
  }
  void put(const Codes& c, u32 s) {
    EXPECT_NE(c.length[s] & 15, 0) << "symbol " << s << " has no code";
    w.putBits(c.code[s], c.length[s] & 15);
  }
  void literal(u8 b) { put(main, b); }
  void literals(const std::string& s) {
    for (char c : s) literal(u8(c));
  }
  void bits(u32 v, int n) { w.putBits(v, n); }
  // Long match: length slot and its extra value, distance slot, and the
  // distance's extra value (split into high bits and the low symbol for
  // slots above 9; lowSymbol -1 takes the low four bits of extra, -2 writes
  // no low symbol because a repeat run is active).
  void longMatch(u32 lengthSlot, u32 lengthExtra, u32 slot, u32 extra, int lowSymbol = -1) {
    put(main, 271 + lengthSlot);
    w.putBits(lengthExtra, int(kLengthBits[lengthSlot]));
    put(distance, slot);
    u32 b = slotBits(slot);
    if (b > 0 && slot > 9) {
      if (b > 4) w.putBits(extra >> 4, int(b - 4));
      if (lowSymbol == -1) put(low, extra & 15);
      else if (lowSymbol >= 0) put(low, u32(lowSymbol));
    } else if (b > 0) {
      w.putBits(extra, int(b));
    }
  }
  // Long match of a total length and distance (no low-distance run active).
  void match(u32 length, u32 dist) {
    u32 slot = 0;
    while (slot + 1 < 60 && slotBase(slot + 1) + 1 <= dist) slot++;
    u32 l = length - 3 - (dist >= 0x2000) - (dist >= 0x40000);
    u32 ls = 0;
    while (ls + 1 < 28 && kLengthBase[ls + 1] <= l) ls++;
    longMatch(ls, l - kLengthBase[ls], slot, dist - 1 - slotBase(slot));
  }
  void shortMatch(u32 k, u32 extra) {
    put(main, 263 + k);
    w.putBits(extra, int(kShortBits[k]));
  }
  void repeatMatch(u32 k, u32 lengthSlot, u32 lengthExtra) {
    put(main, 259 + k);
    put(repeat, lengthSlot);
    w.putBits(lengthExtra, int(kLengthBits[lengthSlot]));
  }
  // 256 followed by the given block-end bits ("1", "00" or "01").
  void blockEnd(const char* endBits) {
    put(main, 256);
    for (const char* p = endBits; *p; p++) w.putBits(*p == '1', 1);
  }
  std::vector<u8> finish() {
    std::vector<u8> out = w.finish();
    w = LzBitWriter();
    return out;
  }

  LzBitWriter w;
  std::vector<u8> previous = std::vector<u8>(404, 0);
  Codes main, distance, low, repeat;
};

// Every main symbol 9 bits, distance slots 6, low symbols and repeat
// lengths 5: each code is the symbol's value, and all sets are incomplete.
std::vector<u8> plainLengths() {
  std::vector<u8> l(404);
  std::fill(l.begin(), l.begin() + 299, 9);
  std::fill(l.begin() + 299, l.begin() + 359, 6);
  std::fill(l.begin() + 359, l.end(), 5);
  return l;
}

std::string pseudoText(size_t n, u32 seed) {
  Random r(seed);
  std::string s;
  while (s.size() < n) s += char('a' + r.below(26));
  return s;
}

// Compares a list of files decoded in turn; every one must be something
// the reference follows to the end without running out of input.
struct FileCase {
  std::vector<u8> packed;
  i64 destSize;
  bool solid;
  i64 expectedSize;  // reference output size, -1 = not checked
};

void runFiles(const std::string& name, const std::vector<FileCase>& files) {
  DiffRunner run;
  for (size_t i = 0; i < files.size(); i++) {
    std::string label = name + ", file " + std::to_string(i);
    EXPECT_TRUE(run.file(files[i].packed, files[i].destSize, files[i].solid, label)) << label;
    EXPECT_EQ(run.last.status, LZREF_DONE) << label << ": " << run.last.reason;
    EXPECT_FALSE(run.last.overran) << label;
    if (files[i].expectedSize >= 0) {
      EXPECT_EQ(i64(run.last.output.size()), files[i].expectedSize) << label;
    }
  }
}

TEST(LzDifferentialHand, EveryDistanceAndLengthSlot) {
  HandStream h;
  h.tables(plainLengths(), false);
  std::string text = pseudoText(300, 1);
  h.literals(text);
  i64 total = i64(text.size());
  for (u32 slot = 0; slot < 60; slot++) {
    u32 b = slotBits(slot);
    u32 extras[2] = {0, b ? (1u << b) - 1 : 0};
    for (u32 e : extras) {
      u32 ls = (slot * 2 + (e != 0)) % 28;
      u32 le = (e != 0) ? (1u << kLengthBits[ls]) - 1 : 0;
      h.longMatch(ls, le, slot, e);
      u32 dist = slotBase(slot) + 1 + e;
      total += kLengthBase[ls] + 3 + le + (dist >= 0x2000) + (dist >= 0x40000);
      h.literal(u8('A' + slot % 26));
      total++;
    }
  }
  h.blockEnd("00");
  runFiles("every slot", {{h.finish(), total, false, total}});
}

TEST(LzDifferentialHand, ShortRepeatAndLastMatchSymbols) {
  HandStream h;
  h.tables(plainLengths(), false);
  h.literals(pseudoText(400, 2));
  i64 total = 400;
  for (u32 k = 0; k < 8; k++)
    for (u32 e : {0u, (1u << kShortBits[k]) - 1}) {
      h.shortMatch(k, e);
      total += 2;
    }
  for (u32 ls = 0; ls < 28; ls++) {
    u32 le = ls % 2 ? (1u << kLengthBits[ls]) - 1 : 0;
    h.repeatMatch(ls % 4, ls, le);
    total += kLengthBase[ls] + 2 + le;
    h.put(h.main, 258);
    total += kLengthBase[ls] + 2 + le;
  }
  h.blockEnd("00");
  runFiles("short and repeat", {{h.finish(), total, false, total}});
}

// Symbol 258 and the repeat symbols before any match: 258 does nothing, a
// repeated distance of 0 copies each byte onto itself, so the window's old
// content comes out (zeros in a new window, the earlier file's bytes after
// a non-solid start).
TEST(LzDifferentialHand, RepeatsBeforeAnyMatch) {
  std::vector<FileCase> files;
  HandStream h;
  h.tables(plainLengths(), false);
  h.put(h.main, 258);
  h.repeatMatch(0, 5, 0);   // 7 bytes at distance 0
  h.repeatMatch(3, 27, 31);  // 257 bytes
  h.literals("after");
  h.put(h.main, 258);
  h.blockEnd("00");
  files.push_back({h.finish(), 1000, false, 7 + 257 + 5 + 257});
  HandStream g;
  g.tables(plainLengths(), false);
  g.literals(pseudoText(600, 3));
  g.blockEnd("00");
  files.push_back({g.finish(), 600, false, 600});
  HandStream f;
  f.tables(plainLengths(), false);
  f.repeatMatch(2, 24, 0);  // 130 bytes of the previous file, copied in place
  f.put(f.main, 258);
  f.blockEnd("01");
  files.push_back({f.finish(), 260, false, 260});
  runFiles("repeats before any match", files);
}

// Distances in slots above 9 take their low four bits from their own code;
// symbol 16 reuses the last low value for this and the next 15 such matches.
// The run survives the end of a file in a solid stream and ends with new tables.
TEST(LzDifferentialHand, LowDistanceRepeatRun) {
  std::vector<FileCase> files;
  HandStream h;
  h.tables(plainLengths(), false);
  h.literals(pseudoText(2000, 4));
  h.longMatch(0, 0, 10, 0x7);      // slot 10: no high bits, low 7
  h.longMatch(1, 0, 11, 0, 16);    // low 16: adds 7, starts the run
  for (int i = 0; i < 6; i++) {
    h.longMatch(2, 0, 12 + u32(i) % 6, 0x1F0 & ((1u << slotBits(12 + u32(i) % 6)) - 1), -2);
    h.shortMatch(1, 2);            // short and small-slot matches leave the run alone
    h.longMatch(3, 0, 9, 7);
  }
  h.blockEnd("00");
  files.push_back({h.finish(), 1 << 20, false, -1});
  HandStream g;
  g.use(plainLengths());
  for (int i = 0; i < 9; i++) g.longMatch(4, 0, 10 + u32(i), 0, -2);  // 6 + 9 = 15 used
  g.longMatch(5, 0, 20, 0x35);     // the run is over: reads low 5
  g.longMatch(5, 0, 20, 0, 16);    // a new run: adds 5
  g.longMatch(5, 0, 21, 0x20, -2);
  g.blockEnd("1");
  g.tables(plainLengths(), true);  // new tables end the run and zero the last low value
  g.longMatch(6, 0, 30, 0x100, 16);
  g.longMatch(6, 0, 30, 0x100, -2);
  g.blockEnd("00");
  files.push_back({g.finish(), 1 << 20, true, -1});
  runFiles("low-distance run", files);
}

// Lengths grow by one from distance 0x2000 and by one more from 0x40000;
// repeat-distance matches keep their coded length. The largest distance is
// the window size itself, which copies a byte onto itself.
TEST(LzDifferentialHand, DistanceBoundaries) {
  HandStream h;
  h.tables(plainLengths(), false);
  h.literals(pseudoText(700, 5));
  i64 total = 700;
  for (u32 dist : {0x1FFFu, 0x2000u, 0x2001u, 0x3FFFFu, 0x40000u, 0x40001u, 0x3FFFFFu, 0x400000u}) {
    for (u32 length : {5u, 258u, 260u}) {
      u32 bonus = u32(dist >= 0x2000) + u32(dist >= 0x40000);
      if (length < 3 + bonus || length - bonus > 258) continue;
      h.match(length, dist);
      h.repeatMatch(0, 3, 0);  // same distance, length 5 exactly
      h.put(h.main, 258);      // again length 5
      total += length + 5 + 5;
    }
  }
  h.blockEnd("00");
  runFiles("distance boundaries", {{h.finish(), total, false, total}});
}

// Block ends: 1 reads new tables (here as changes against the old ones),
// 00 ends the file and the next solid file goes on with the same tables,
// 01 ends it and the next solid file starts with tables.
TEST(LzDifferentialHand, BlockEndsAndSolidFiles) {
  // A second, complete-enough set: main codes of 10 bits, a few short ones.
  std::vector<u8> second = plainLengths();
  std::fill(second.begin(), second.begin() + 299, 10);
  for (int s : {int('x'), int('y'), int('z'), 256}) second[size_t(s)] = 4;
  for (int s : {271, 272, 273, 290}) second[size_t(s)] = 8;
  std::vector<FileCase> files;
  HandStream h;
  h.tables(plainLengths(), false);
  h.literals("first block ");
  h.match(40, 12);
  h.blockEnd("1");
  h.tables(second, true);
  h.literals("xyz");
  h.longMatch(0, 0, 3, 0);
  h.longMatch(19, 7, 5, 1);
  h.blockEnd("00");
  files.push_back({h.finish(), 1000, false, 12 + 40 + 3 + 3 + 66});
  HandStream g;
  g.use(second);
  g.literals("zyx");
  g.longMatch(1, 0, 4, 1);
  g.blockEnd("01");
  files.push_back({g.finish(), 1000, true, 3 + 4});
  HandStream f;
  f.previous = second;
  f.tables(plainLengths(), true);
  f.literals("third");
  f.match(100, 130);
  f.blockEnd("00");
  files.push_back({f.finish(), 1000, true, 105});
  HandStream e;
  e.tables(plainLengths(), false);
  e.literals("fourth, not solid");
  e.blockEnd("01");
  files.push_back({e.finish(), 1000, false, 17});
  runFiles("block ends", files);
}

// Headers that use every form of the length codes: a bit-length table with an
// escaped length 15 and a zero run that runs past its 20th entry, repeats of
// the previous length, zero runs of both sizes, a run cut at the 404th
// length, and changes that wrap modulo 16.
TEST(LzDifferentialHand, TableHeaderForms) {
  HandStream h;
  h.bits(0, 2);  // LZ, absolute lengths
  // Bit lengths: symbol 0 has 15 ("15" then zero count 0), 1..19 have 5.
  h.bits(15, 4), h.bits(0, 4);
  for (int i = 1; i < 20; i++) h.bits(5, 4);
  u8 bl[20];
  bl[0] = 15;
  for (int i = 1; i < 20; i++) bl[i] = 5;
  Codes blc(bl, 20);
  auto sym = [&](u32 s) { h.bits(blc.code[s], bl[s]); };
  std::vector<u8> lengths = plainLengths();
  u32 i = 0;
  sym(9), i++;
  sym(17), h.bits(127, 7), i += 138;  // the 9 again 138 times
  sym(16), h.bits(7, 3), i += 10;     // and 10 more
  while (i < 299) sym(9), i++;
  while (i < 359) sym(6), i++;
  sym(18), h.bits(1, 3), i += 4;      // low values 0..3 absent
  sym(0), i++;                        // and 4
  for (u32 k = 359; k < 364; k++) lengths[k] = 0;
  while (i < 376) sym(5), i++;
  for (u32 k = 0; k < 7; k++) sym(5), i++;
  sym(19), h.bits(127, 7);            // 138 zeros, cut at the end
  for (u32 k = 376 + 7; k < 404; k++) lengths[k] = 0;
  h.use(lengths);
  h.literals(pseudoText(300, 6));
  h.match(20, 106);  // low value 9
  h.longMatch(3, 0, 14, 0x15);
  h.repeatMatch(1, 6, 0);
  h.blockEnd("1");

  // Changes against those lengths. The bit-length table gives 0..15 five
  // bits each and ends with a zero run of 7 that starts at entry 16.
  h.w.alignToByte();
  h.bits(1, 2);  // LZ, changes
  for (int k = 0; k < 16; k++) h.bits(5, 4);
  h.bits(15, 4), h.bits(5, 4);
  std::vector<u8> next = lengths;
  for (u32 k = 0; k < 404; k++) {
    u32 change = (k % 5 == 0) ? 15u : (k % 7 == 0 ? 1u : 0u);
    if ((k >= 299 && k < 359) || k == 97 || k == 256) change = 0;
    next[k] = u8((lengths[k] + change) & 15);
    h.bits(change, 5);
  }
  h.use(next);
  h.literal(97);
  h.literal(97);
  h.match(12, 50);
  h.blockEnd("00");
  runFiles("header forms", {{h.finish(), 4000, false, 300 + 20 + 6 + 8 + 2 + 12}});
}

// A stream that just stops, without a block end: decoding goes on while the
// cursor has not passed the input's last byte, so the symbols that start
// inside the zero padding after the end come out too (here literal 0, whose
// code is all zeros), and then the file stops. A solid file that follows
// continues behind them, and its match reaching back shows where they went.
TEST(LzDifferentialHand, InputRunsOut) {
  const u32 headerBits = 2 + 20 * 4 + 404 * 5;
  for (u32 n = 0; n < 20; n++) {
    HandStream h;
    h.tables(plainLengths(), false);
    std::string text = pseudoText(n, 9 + n);
    h.literals(text);
    std::vector<u8> packed = h.finish();
    u32 symbols = 0;
    while (((headerBits + 9 * symbols) >> 3) <= packed.size()) symbols++;
    std::vector<u8> expected = bytesOf(text);
    expected.resize(symbols, 0);

    DiffRunner run;
    std::string label = std::to_string(n) + " literals, then the end";
    run.file(packed, 1000, false, label, true);
    EXPECT_EQ(run.last.output, expected) << label << " (reference)";
    HandStream g;
    g.use(plainLengths());
    g.literals("next");
    g.match(8, 4 + symbols);
    g.blockEnd("00");
    run.file(g.finish(), 1000, true, label + ", solid follower", true);
  }
}

// Code sets the compressor never writes: over-full sets (cut at the top of
// the code space), a single code of length 1, every length 15 and an empty
// set. Bits after the header are random; the reference assumes zero bytes
// past the end, which the runner arranges for the fast decoder too.
TEST(LzDifferentialHand, OddCodeSets) {
  struct Shape {
    const char* name;
    void (*fill)(std::vector<u8>&);
  };
  const Shape shapes[] = {
      {"over-full short codes",
       [](std::vector<u8>& l) {
         l.assign(404, 0);
         for (int s : {65, 66, 67, 68, 69, 256, 258}) l[size_t(s)] = 2;
         l[299] = 1;
         l[300] = 1;
         l[340] = 1;
       }},
      {"over-full mixed",
       [](std::vector<u8>& l) {
         l.assign(404, 0);
         l['A'] = 1;
         for (int s : {66, 67, 68, 69, 70, 259, 263, 280}) l[size_t(s)] = 3;
         for (int s = 299; s < 359; s++) l[size_t(s)] = u8(1 + s % 4);
         for (int s = 359; s < 404; s++) l[size_t(s)] = 2;
       }},
      {"single code",
       [](std::vector<u8>& l) {
         l.assign(404, 0);
         l['Q'] = 1;
         l[299 + 40] = 1;
       }},
      {"all fifteen", [](std::vector<u8>& l) { l.assign(404, 15); }},
      {"empty main set",
       [](std::vector<u8>& l) {
         l.assign(404, 0);
         l[310] = 3;
       }},
  };
  Random r(7);
  DiffRunner run;
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 40; round++) {
      std::vector<u8> lengths;
      shape.fill(lengths);
      HandStream h;
      h.tables(lengths, false);
      size_t n = 1 + r.below(400);
      for (size_t k = 0; k < n; k++) h.bits(r.next() & 0xFF, 8);
      run.resync();
      std::string label = std::string(shape.name) + ", round " + std::to_string(round);
      std::vector<u8> packed = h.finish();
      bool compared = run.file(packed, 1 << 16, false, label);
      if (compared) run.file(packed, 1 << 16, true, label + ", solid repeat");
    }
  }
  // With every main length 15 the codes are the symbols' values in 15 bits,
  // so a real stream can be written too.
  HandStream h;
  std::vector<u8> all15(404, 15);
  h.tables(all15, false);
  h.literals("fifteen bits each");
  h.match(30, 10);
  h.repeatMatch(0, 27, 31);
  h.blockEnd("00");
  runFiles("all fifteen, written", {{h.finish(), 1000, false, 17 + 30 + 257}});
}

// Fills the window up to a chosen room before the first unwritten byte and
// then decodes a 260-byte match, so the copy ends at or just before that
// byte, and further matches cross the window's end and reach back across
// index 0. With a file size of exactly the bytes before the match, the flush
// there writes all of them: at a room of 287 or less it happens before the
// match and the file goes on (the size is reached, not passed); with more
// room it comes after the match and ends the file at once. A solid file
// behind shows where the first one stopped.
TEST(LzDifferentialHand, WindowWrapAndFullGap) {
  for (u32 gapBefore : {288u, 287u, 260u}) {
    HandStream h;
    h.tables(plainLengths(), false);
    std::string text = pseudoText(1000, 8);
    h.literals(text);
    u64 total = text.size();
    // Long matches of 260 bytes from 0x40000 back: zeros at first, then
    // copies of earlier output.
    u64 target = LzReference::WINDOW_SIZE - gapBefore;
    while (total + 260 + 260 <= target) {
      h.match(260, 0x40000 + u32(total % 977));
      total += 260;
    }
    u32 rest = u32(target - total);
    while (rest > 0) {
      u32 n = std::min(rest, 200u);
      if (n < 5) {
        for (u32 k = 0; k < n; k++) h.literal(u8('0' + k));
      } else {
        h.match(n, 0x40000 + rest);
      }
      total += n;
      rest -= n;
    }
    h.match(260, 0x40001);
    h.match(200, 1500);
    h.literals("tail");
    h.match(100, 0x400000 - 3);
    h.blockEnd("00");
    total += 260 + 200 + 4 + 100;
    std::vector<u8> packed = h.finish();
    HandStream g;
    g.use(plainLengths());
    g.literals("next file");
    g.match(250, 2000);
    g.blockEnd("00");
    std::vector<u8> next = g.finish();
    for (i64 size : {i64(total), i64(target)}) {
      std::string label = "room " + std::to_string(gapBefore) + ", size " + std::to_string(size);
      runFiles(label, {{packed, size, false, size}, {next, 259, true, 259}});
    }
  }
}

// A stream that goes on far beyond its file's size: the decoder writes the
// first destSize bytes and stops at the first flush after them, in the
// middle of the stream, without reading its block end. The next solid file
// keeps the tables and continues behind the last symbol decoded, which its
// match back into the window shows.
TEST(LzDifferentialHand, StreamBeyondFileSize) {
  for (i64 destSize : {1000, 0x3FFF00, 0x400000 + 5000}) {
    HandStream h;
    h.tables(plainLengths(), false);
    h.literals(pseudoText(3000, 10));
    for (int i = 0; i < 40000; i++) {
      if (i % 3 == 0) h.literal(u8(i));
      h.match(5 + u32(i) % 256, 0x40000 + u32(i) * 7);
    }
    h.blockEnd("00");
    HandStream g;
    g.use(plainLengths());
    g.literals("next file");
    g.match(260, 0x41234);
    g.match(100, 50000);
    g.blockEnd("00");
    std::string label = "file size " + std::to_string(destSize);
    runFiles(label, {{h.finish(), destSize, false, destSize}, {g.finish(), 369, true, 369}});
  }
}

// ---- streams of the writer's compressor ----

struct EncodedFile {
  std::vector<u8> data;
  std::vector<u8> packed;
  bool solid;
};

std::vector<EncodedFile> encodeFiles(const LzEncoderOptions& options, const std::vector<std::vector<u8>>& inputs,
                                     bool solid) {
  LzEncoder encoder(options);
  std::vector<EncodedFile> out;
  for (size_t i = 0; i < inputs.size(); i++) {
    bool s = solid && i > 0;
    out.push_back({inputs[i], encoder.compressFile(inputs[i].data(), inputs[i].size(), s), s});
  }
  return out;
}

void compareEncoded(const std::string& name, const std::vector<EncodedFile>& files) {
  DiffRunner run;
  for (size_t i = 0; i < files.size(); i++) {
    std::string label = name + ", file " + std::to_string(i);
    EXPECT_TRUE(run.file(files[i].packed, i64(files[i].data.size()), files[i].solid, label)) << label;
    EXPECT_EQ(run.last.output, files[i].data) << label << " (reference against the original)";
  }
}

TEST(LzDifferentialEncoded, DataKindsAndOptions) {
  const SampleKind kinds[] = {SAMPLE_TEXT, SAMPLE_BINARY, SAMPLE_RANDOM, SAMPLE_RECORDS, SAMPLE_RUNS};
  LzEncoderOptions variants[4];
  variants[1].level = LZ_LEVEL_BEST;
  variants[1].blockSymbols = 3000;  // many table blocks, sent as changes
  variants[2].shortCodes = false;
  variants[2].level = LZ_LEVEL_FAST;
  variants[3].lowDistanceRepeat = false;
  variants[3].deltaTables = false;
  variants[3].blockSymbols = 5000;
  for (int v = 0; v < 4; v++)
    for (SampleKind kind : kinds) {
      std::vector<u8> data = sampleData(kind, 150000, u32(kind) + 10);
      compareEncoded("kind " + std::to_string(kind) + ", options " + std::to_string(v),
                     encodeFiles(variants[v], {data}, false));
    }
}

TEST(LzDifferentialEncoded, SolidStreams) {
  for (bool keep : {true, false}) {
    LzEncoderOptions options;
    options.keepTables = keep;
    options.blockSymbols = 20000;
    std::vector<std::vector<u8>> inputs;
    const SampleKind kinds[] = {SAMPLE_TEXT, SAMPLE_RECORDS, SAMPLE_BINARY, SAMPLE_RUNS, SAMPLE_TEXT, SAMPLE_RANDOM};
    u32 sizes[] = {30000, 1, 70000, 500, 90000, 3000};
    for (int i = 0; i < 6; i++) inputs.push_back(sampleData(kinds[i], sizes[i], u32(i) + 30));
    compareEncoded(keep ? "solid, tables kept" : "solid, new tables", encodeFiles(options, inputs, true));
  }
}

// More than the window: matches reach across the window's end, and the
// window is written out in several pieces.
TEST(LzDifferentialEncoded, LongerThanTheWindow) {
  LzEncoderOptions options;
  options.level = LZ_LEVEL_FAST;
  std::vector<u8> data = sampleData(SAMPLE_BINARY, 5 * 1024 * 1024 + 333, 40);
  std::vector<u8> second = sampleData(SAMPLE_TEXT, 200000, 41);
  compareEncoded("beyond the window", encodeFiles(options, {data, second}, true));
}

// ---- random streams ----

// Random lengths: mostly short codes with many absent symbols, sometimes
// over-full or empty sets.
std::vector<u8> randomLengths(Random& r) {
  std::vector<u8> l(404);
  u32 zeroShare = r.below(100);
  u32 maxLength = 1 + r.below(15);
  for (u8& x : l) x = r.below(100) < zeroShare ? 0 : u8(1 + r.below(maxLength));
  return l;
}

TEST(LzDifferentialRandom, RandomBitsAfterValidTables) {
  Random r(11);
  DiffRunner run;
  int compared = 0;
  for (int round = 0; round < 1500; round++) {
    HandStream h;
    std::vector<u8> lengths = randomLengths(r);
    if (r.below(4) == 0) lengths = plainLengths();
    h.tables(lengths, false);
    size_t n = 1 + r.below(r.below(8) == 0 ? 6000 : 300);
    for (size_t k = 0; k < n; k++) h.bits(r.next() & 0xFF, 8);
    std::vector<u8> packed = h.finish();
    if (!run.live) run.resync();
    std::string label = "random round " + std::to_string(round);
    compared += run.file(packed, i64(1) << (16 + r.below(4)), false, label);
    // A solid follower: random bytes with the tables left behind, if any.
    if (r.below(2) == 0) {
      std::vector<u8> tail(1 + r.below(200));
      for (u8& b : tail) b = u8(r.next());
      compared += run.file(tail, 1 << 16, true, label + ", solid follower");
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 500);
}

TEST(LzDifferentialRandom, DamagedEncoderStreams) {
  // Small files (two solid pairs per kind) whose damage is compared in full,
  // and one larger file whose input does not fit one refill.
  std::vector<std::vector<EncodedFile>> sources;
  const SampleKind kinds[] = {SAMPLE_TEXT, SAMPLE_BINARY, SAMPLE_RECORDS, SAMPLE_RUNS};
  for (SampleKind kind : kinds) {
    LzEncoderOptions options;
    options.blockSymbols = 700;
    sources.push_back(encodeFiles(options, {sampleData(kind, 9000, 50), sampleData(kind, 5000, 51)}, true));
  }
  sources.push_back(encodeFiles(LzEncoderOptions(), {sampleData(SAMPLE_BINARY, 120000, 52)}, false));
  Random r(12);
  DiffRunner run;
  int compared = 0;
  for (int round = 0; round < 2000; round++) {
    const std::vector<EncodedFile>& src = sources[r.below(u32(sources.size()))];
    std::vector<u8> packed = src[0].packed;
    u32 kind = r.below(4);
    if (kind == 0) {  // flip bits
      for (u32 k = 1 + r.below(3); k > 0; k--) packed[r.below(u32(packed.size()))] ^= u8(1u << r.below(8));
    } else if (kind == 1) {  // overwrite a run
      size_t at = r.below(u32(packed.size())), len = 1 + r.below(16);
      for (size_t k = at; k < std::min(packed.size(), at + len); k++) packed[k] = u8(r.next());
    } else if (kind == 2) {  // truncate
      packed.resize(r.below(u32(packed.size())));
    } else {  // drop or double a piece
      size_t at = r.below(u32(packed.size())), len = 1 + r.below(40);
      len = std::min(len, packed.size() - at);
      if (r.below(2)) packed.erase(packed.begin() + long(at), packed.begin() + long(at + len));
      else packed.insert(packed.begin() + long(at), packed.begin() + long(at), packed.begin() + long(at + len));
    }
    if (!run.live) run.resync();
    std::string label = "damage round " + std::to_string(round);
    compared += run.file(packed, i64(src[0].data.size()), false, label);
    if (src.size() > 1) compared += run.file(src[1].packed, i64(src[1].data.size()), true, label + ", next file");
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 1000);
}

}  // namespace
