// Helpers of the LZ tests: a decoder over memory input and output, sample
// data, and a bit writer for streams built by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/data_pipe.h"
#include "unpack/lz_decoder.h"
#include "writer/lz_encoder.h"

// A small deterministic generator (xorshift) for sample data and damage.
struct Random {
  u32 state;
  explicit Random(u32 seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
  u32 next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  u32 below(u32 n) { return next() % n; }
};

// One decoder kept across files, as the extraction keeps it for an archive.
class LzHarness {
public:
  LzHarness() : decoder(&pipe) { decoder.setupWindow(); }

  // Decodes one file's packed bytes. The output buffer has room for slack
  // bytes beyond destSize, so that writing too much shows.
  std::vector<u8> decode(const std::vector<u8>& packed, i64 destSize, bool solid, u32 slack = 1 << 20) {
    pipe.reset();
    pipe.setMemoryInput(packed.data(), packed.size());
    std::vector<u8> out(size_t(destSize) + slack);
    pipe.setMemoryOutput(out.data(), u32(out.size()));
    decoder.destSize = destSize;
    decoder.decompress(29, solid);
    out.resize(size_t(pipe.unpackedWritten));
    return out;
  }

  DataPipe pipe;
  LzDecoder decoder;
};

// Deterministic sample data of several kinds.
enum SampleKind { SAMPLE_TEXT, SAMPLE_BINARY, SAMPLE_RANDOM, SAMPLE_RECORDS, SAMPLE_RUNS };
std::vector<u8> sampleData(SampleKind kind, size_t size, u32 seed = 1);

inline std::vector<u8> bytesOf(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// Returns the index of the first difference, or -1 when equal.
inline long firstDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return long(i);
  return a.size() == b.size() ? -1 : long(n);
}
