/*
 * Builds deterministic sample data of five kinds from a seeded Random, so that one kind, size and
 * seed always give the same bytes. Each kind appends until it has at least size bytes, and the
 * result is then cut back to exactly size.
 */
#include "lz_harness.h"

#include <string.h>

#include <algorithm>

namespace {

const char* const kWords[] = {"the",    "window",  "decoder", "of",     "archive", "file",   "and",
                              "match",  "length",  "distance", "table", "symbol",  "to",     "a",
                              "stream", "install", "folder",  "setup",  "is",      "with",   "data",
                              "bytes",  "program", "filter",  "block",  "in",      "solid",  "volume"};

}  // namespace

std::vector<u8> sampleData(SampleKind kind, size_t size, u32 seed) {
  Random rng(seed);
  std::vector<u8> out;
  out.reserve(size + 300);
  switch (kind) {
  case SAMPLE_TEXT:
    while (out.size() < size) {
      const char* w = kWords[rng.below(sizeof(kWords) / sizeof(kWords[0]))];
      out.insert(out.end(), w, w + strlen(w));
      u32 r = rng.below(16);
      // Each of '.', ',' and newline follows a word one time in 16; a space follows it the other
      // 13 times.
      out.push_back(r == 0 ? '.' : r == 1 ? ',' : r == 2 ? '\n' : ' ');
    }
    break;
  case SAMPLE_BINARY:
    // Little-endian counters, opcode-like bytes and pointer tables.
    while (out.size() < size) {
      u32 r = rng.below(4);
      if (r == 0) {
        // The low byte is cleared, so each table of 16 pointers stepping by 4 starts on a 256-byte
        // boundary.
        u32 base = rng.next() & 0xFFFF00;
        for (int i = 0; i < 16; i++) {
          u32 v = base + u32(i) * 4;
          for (int b = 0; b < 4; b++) out.push_back(u8(v >> (8 * b)));
        }
      } else if (r == 1) {
        for (int i = 0; i < 24; i++) out.push_back(u8(0x80 + rng.below(8)));
      } else if (r == 2 && out.size() > 1000) {
        // The source lies within the last min(size-1, 200000) bytes. When it is the last byte,
        // each copied byte is the one just appended, which gives a run of that byte.
        size_t from = out.size() - 1 - rng.below(u32(std::min<size_t>(out.size() - 1, 200000)));
        size_t n = 4 + rng.below(100);
        for (size_t i = 0; i < n; i++) out.push_back(out[from + i]);
      } else {
        out.push_back(u8(rng.next()));
      }
    }
    break;
  case SAMPLE_RANDOM:
    while (out.size() < size) out.push_back(u8(rng.next() >> 11));
    break;
  case SAMPLE_RECORDS:
    // 64-byte records, each a copy of an earlier one with a few changes:
    // matches at multiples of 64, so their low distance bits agree.
    while (out.size() < size) {
      size_t records = out.size() / 64;
      if (records < 4) {
        for (int i = 0; i < 64; i++) out.push_back(u8(rng.next()));
        continue;
      }
      // Copies one of the latest records, but never record 0: with 10 records, below(9) gives
      // 0..8, so the source is record 9 down to 1.
      size_t from = (records - 1 - rng.below(u32(std::min<size_t>(records - 1, 2000)))) * 64;
      for (int i = 0; i < 64; i++) out.push_back(out[from + i]);
      out[out.size() - 64 + rng.below(64)] = u8(rng.next());
    }
    break;
  case SAMPLE_RUNS:
    while (out.size() < size) {
      u32 r = rng.below(3);
      u8 b = u8(rng.next());
      size_t n = 1 + rng.below(r == 0 ? 3000 : 40);
      if (r == 2) {
        u8 pattern[7];
        // The period is 2..7, so the 7-byte pattern array always has room.
        u32 period = 2 + rng.below(6);
        for (u32 i = 0; i < period; i++) pattern[i] = u8(rng.next());
        for (size_t i = 0; i < n; i++) out.push_back(pattern[i % period]);
      } else {
        out.insert(out.end(), n, b);
      }
    }
    break;
  }
  out.resize(size);
  return out;
}
