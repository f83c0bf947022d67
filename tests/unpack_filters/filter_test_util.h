// Helpers shared by the filter tests.
#pragma once

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "unpack/filter_machine.h"
#include "unpack/standard_filters.h"

namespace filtertest {

// Same seed gives the same bytes; each byte is the low 8 bits of one mt19937 draw.
inline std::vector<u8> randomBytes(size_t n, u32 seed) {
  std::vector<u8> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = u8(rng());
  return v;
}

// Bytes from a string of '0'/'1' (other characters ignored), zero-padded.
inline std::vector<u8> bitsToBytes(const char* bits) {
  std::vector<u8> out;
  int n = 0;
  for (const char* p = bits; *p; p++) {
    if (*p != '0' && *p != '1') continue;
    // A new zeroed byte starts every 8 accepted bits and bits fill from the high end, so
    // "101000001" gives 0xA0, 0x80.
    if (n % 8 == 0) out.push_back(0);
    if (*p == '1') out.back() |= u8(0x80 >> (n % 8));
    n++;
  }
  return out;
}

inline u32 read32(const u8* p) {
  u32 v;
  // memcpy reads in host byte order with no alignment requirement on p.
  memcpy(&v, p, 4);
  return v;
}

inline void write32(u8* p, u32 v) { memcpy(p, &v, 4); }

// Machine memory prepared as for a run: the block at 0, the block size and
// result address 0 in the global area; registers R0..R7.
struct MachineImage {
  // The 0xCC fill lets tests tell bytes a filter never wrote from computed zeros.
  std::vector<u8> memory = std::vector<u8>(FILTER_MEMORY_SIZE + FILTER_MEMORY_SPARE, 0xCC);
  u32 registers[8] = {};

  // Only the block's bytes and R3, R4 and R7 are reset, so the other registers and memory past the
  // block keep whatever an earlier load or run left.
  void load(const std::vector<u8>& block) {
    if (!block.empty()) memcpy(memory.data(), block.data(), block.size());
    registers[3] = FILTER_GLOBAL_ADDRESS;
    registers[4] = u32(block.size());
    registers[7] = FILTER_MEMORY_SIZE;
    // Result size n at address 0 means a filter that leaves the result alone yields the block in
    // place.
    write32(memory.data() + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_SIZE, u32(block.size()));
    write32(memory.data() + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_ADDRESS, 0);
  }
  u32 resultAddress() const {
    return read32(memory.data() + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_ADDRESS);
  }
  u32 resultSize() const {
    return read32(memory.data() + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_SIZE);
  }
  std::vector<u8> result() const {
    u32 a = resultAddress() & FILTER_MEMORY_MASK, s = resultSize() & FILTER_MEMORY_MASK;
    return std::vector<u8>(memory.begin() + a, memory.begin() + a + s);
  }
  void run(FilterKind kind) { runStandardFilter(u32(kind), memory.data(), registers); }
};

// Collects what a flush writes.
class CollectingOutput : public FilterOutput {
public:
  explicit CollectingOutput(const u8* w) : window(w) {}
  void writeWindowRange(u32 from, u32 to) override {
    // to < from means the range wraps past the window's end: from = FILTER_WINDOW_SIZE - 2, to = 3
    // collects the last two bytes, then the first three.
    if (to < from) {
      bytes.insert(bytes.end(), window + from, window + FILTER_WINDOW_SIZE);
      bytes.insert(bytes.end(), window, window + to);
    } else {
      bytes.insert(bytes.end(), window + from, window + to);
    }
  }
  void writeFiltered(const u8* data, u32 size) override {
    bytes.insert(bytes.end(), data, data + size);
    // Counts calls, not bytes.
    filteredWrites++;
  }
  u64 writtenSize() const override { return bytes.size(); }

  const u8* window;
  std::vector<u8> bytes;
  int filteredWrites = 0;
};

}  // namespace filtertest
