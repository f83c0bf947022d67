// The standard filters: small cases worked out by hand from the filter
// definitions (so that a misreading shared by the encoder and the decoder
// shows), the size limits, and round trips through the encoders.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <iterator>

#include "filter_test_util.h"
#include "writer/filter_encode.h"

using namespace filtertest;

namespace {

TEST(StandardFilters, X86OperandsHandWorked) {
  // Operand at offset 1 (after E8 at 0), file position 0x100: offset 0x101.
  struct Case {
    u32 operand;
    u32 expected;
  } cases[] = {
      {0x00000010, 0xFFFFFF0F},  // 0 <= a < 2^24: a - offset
      {0x00FFFFFF, 0x00FFFEFE},
      {0xFFFFFFF0, 0x00FFFFF0},  // negative, a + offset >= 0: a + 2^24
      {0xFFFFFEFF, 0x00FFFEFF},  // a + offset = 0 exactly
      {0xFFFFFEFE, 0xFFFFFEFE},  // a + offset < 0: unchanged
      {0x80000000, 0x80000000},
      {0x01000000, 0x01000000},  // >= 2^24: unchanged
  };
  for (const Case& c : cases) {
    std::vector<u8> block(16, 0x90);
    block[0] = 0xE8;
    write32(block.data() + 1, c.operand);
    MachineImage m;
    m.load(block);
    m.registers[6] = 0x100;
    m.run(FilterKind::x86Call);
    EXPECT_EQ(read32(m.memory.data() + 1), c.expected) << std::hex << c.operand;
    EXPECT_EQ(m.resultAddress(), 0u);
    EXPECT_EQ(m.resultSize(), 16u);
  }
}

TEST(StandardFilters, X86JumpsOnlyForTheSecondKind) {
  // E8 xx xx xx xx 90 E9 yy yy yy yy, file position 0x100.
  std::vector<u8> block = {0xE8, 0x10, 0, 0, 0, 0x90, 0xE9, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
  for (FilterKind kind : {FilterKind::x86Call, FilterKind::x86CallJump}) {
    MachineImage m;
    m.load(block);
    m.registers[6] = 0x100;
    m.run(kind);
    EXPECT_EQ(read32(m.memory.data() + 1), 0xFFFFFF0Fu);
    u32 jumpOperand = read32(m.memory.data() + 7);
    if (kind == FilterKind::x86Call)
      EXPECT_EQ(jumpOperand, 0x20u);
    else
      EXPECT_EQ(jumpOperand, 0x20u - 0x107u);
  }
}

TEST(StandardFilters, X86LeavesTheLastFourBytesAlone) {
  // n = 8: positions 0..3 are examined; an E8 at 4..7 is not.
  std::vector<u8> tail = {0, 0, 0, 0, 0xE8, 1, 2, 3};
  MachineImage m;
  m.load(tail);
  m.run(FilterKind::x86CallJump);
  EXPECT_EQ(std::vector<u8>(m.memory.begin(), m.memory.begin() + 8), tail);
  // An E8 at position 3 still has its whole operand inside: converted.
  std::vector<u8> inside = {0, 0, 0, 0xE8, 5, 0, 0, 0};
  m.load(inside);
  m.registers[6] = 0;
  m.run(FilterKind::x86Call);
  EXPECT_EQ(read32(m.memory.data() + 4), 5u - 4u);
  // Blocks of 4 bytes or less, and of 0x3C000 or more, are left alone.
  std::vector<u8> small = {0xE8, 1, 0, 0};
  m.load(small);
  m.run(FilterKind::x86Call);
  EXPECT_EQ(read32(m.memory.data()), 0x1E8u);
}

// Bits of a bundle set one at a time, independently of the filter's word
// access.
void setBundleBits(u8* bundle, u32 bit, u32 width, u32 value) {
  for (u32 i = 0; i < width; i++) {
    u32 b = bit + i;
    if ((value >> i) & 1)
      bundle[b / 8] |= u8(1 << (b % 8));
    else
      bundle[b / 8] &= u8(~(1 << (b % 8)));
  }
}

u32 getBundleBits(const u8* bundle, u32 bit, u32 width) {
  u32 v = 0;
  for (u32 i = 0; i < width; i++) {
    u32 b = bit + i;
    v |= u32((bundle[b / 8] >> (b % 8)) & 1) << i;
  }
  return v;
}

TEST(StandardFilters, Ia64BranchHandWorked) {
  // Two bundles; n = 48 examines bundles at 0 and 16 (i < 27).
  // Bundle 0: template 16 (mask 4: slot 2 only); slots 0..2 all carry the
  // opcode 5; only slot 2 changes. Bundle 1: template 22 (mask 7: all).
  std::vector<u8> block(48, 0);
  u8* b0 = block.data();
  u8* b1 = block.data() + 16;
  setBundleBits(b0, 0, 5, 16);
  setBundleBits(b1, 0, 5, 22);
  for (u32 slot = 0; slot < 3; slot++) {
    u32 p = 41 * slot + 5;
    setBundleBits(b0, p + 37, 4, 5);
    setBundleBits(b0, p + 13, 20, 0x12345 + slot);
    setBundleBits(b1, p + 37, 4, slot == 1 ? 4 : 5);  // slot 1: another opcode
    setBundleBits(b1, p + 13, 20, 0x00001);
  }
  MachineImage m;
  m.load(block);
  m.registers[6] = 0x20;  // bundle number f = 2 for bundle 0, 3 for bundle 1
  m.run(FilterKind::ia64Branch);
  const u8* r0 = m.memory.data();
  const u8* r1 = m.memory.data() + 16;
  EXPECT_EQ(getBundleBits(r0, 5 + 13, 20), 0x12345u);
  EXPECT_EQ(getBundleBits(r0, 46 + 13, 20), 0x12346u);
  EXPECT_EQ(getBundleBits(r0, 87 + 13, 20), 0x12347u - 2);
  EXPECT_EQ(getBundleBits(r1, 5 + 13, 20), (0x00001u - 3) & 0xFFFFF);
  EXPECT_EQ(getBundleBits(r1, 46 + 13, 20), 0x00001u);
  EXPECT_EQ(getBundleBits(r1, 87 + 13, 20), (0x00001u - 3) & 0xFFFFF);
  // Nothing else moved.
  for (u32 bundle = 0; bundle < 2; bundle++) {
    const u8* got = m.memory.data() + 16 * bundle;
    const u8* was = block.data() + 16 * bundle;
    for (u32 bit = 0; bit < 128; bit++) {
      bool field = false;
      for (u32 slot = 0; slot < 3; slot++) {
        u32 p = 41 * slot + 5 + 13;
        field |= bit >= p && bit < p + 20;
      }
      if (!field) {
        ASSERT_EQ(getBundleBits(got, bit, 1), getBundleBits(was, bit, 1)) << bit;
      }
    }
  }

  // Templates below 16 or with mask 0 (20, 21, 26, 27, 30, 31) are skipped.
  for (u32 tmpl : {0u, 15u, 20u, 21u, 26u, 27u, 30u, 31u}) {
    std::vector<u8> other = block;
    setBundleBits(other.data(), 0, 5, tmpl);
    setBundleBits(other.data() + 16, 0, 5, tmpl);
    m.load(other);
    m.run(FilterKind::ia64Branch);
    EXPECT_EQ(std::vector<u8>(m.memory.begin(), m.memory.begin() + 48), other) << tmpl;
  }
}

TEST(StandardFilters, DeltaHandWorked) {
  // Two channels stored one after the other: 1 2 3 | 10 20 30.
  std::vector<u8> block = {1, 2, 3, 10, 20, 30};
  MachineImage m;
  m.load(block);
  m.registers[0] = 2;
  m.run(FilterKind::delta);
  EXPECT_EQ(m.resultAddress(), 6u);
  EXPECT_EQ(m.resultSize(), 6u);
  EXPECT_EQ(m.result(), (std::vector<u8>{0xFF, 0xF6, 0xFD, 0xE2, 0xFA, 0xC4}));

  // One channel is a running difference.
  m.load(block);
  m.registers[0] = 1;
  m.run(FilterKind::delta);
  EXPECT_EQ(m.result(), (std::vector<u8>{0xFF, 0xFD, 0xFA, 0xF0, 0xDC, 0xBE}));

  // No channel: nothing written, the result is still the n bytes at n.
  MachineImage fresh;
  fresh.load(block);
  fresh.registers[0] = 0;
  fresh.run(FilterKind::delta);
  EXPECT_EQ(fresh.resultAddress(), 6u);
  EXPECT_EQ(fresh.result(), std::vector<u8>(6, 0xCC));

  // More channels than bytes: every byte is its own channel.
  m.load(block);
  m.registers[0] = 0xFFFFFFFF;
  m.run(FilterKind::delta);
  EXPECT_EQ(m.result(), (std::vector<u8>{0xFF, 0xFE, 0xFD, 0xF6, 0xEC, 0xE2}));
}

TEST(StandardFilters, RgbHandWorked) {
  // First row only (u < 3): each channel is a running difference, then
  // green is added to red and blue.
  std::vector<u8> block = {10, 20, 30, 40, 50, 60};
  MachineImage m;
  m.load(block);
  m.registers[0] = 6;  // row distance 3
  m.registers[1] = 0;
  m.run(FilterKind::rgbPredict);
  EXPECT_EQ(m.resultAddress(), 6u);
  EXPECT_EQ(m.result(), (std::vector<u8>{216, 226, 176, 156, 186, 76}));

  // The row above (row distance 6, n = 12): at i = 9, left = dst[6],
  // above = dst[3], upper-left = dst[0]. Channels 1 and 2 are zero, so the
  // last pass (from R1 = 0) adds nothing.
  struct Case {
    std::vector<u8> channel0;
    std::vector<u8> expected0;  // dst[0], dst[3], dst[6], dst[9]
  } cases[] = {
      // left 90, above 50, upper-left 100: p = 40, |p-above| = 10 wins.
      {{156, 50, 216, 5}, {100, 50, 90, 45}},
      // left 90, above 50, upper-left 70: p = 70 = upper-left wins.
      {{186, 20, 216, 5}, {70, 50, 90, 65}},
      // left 60, above 50, upper-left 50: p = 60 = left (first in order).
      {{206, 0, 246, 5}, {50, 50, 60, 55}},
  };
  for (const Case& c : cases) {
    std::vector<u8> in(12, 0);
    for (int i = 0; i < 4; i++) in[i] = c.channel0[i];
    m.load(in);
    m.registers[0] = 9;
    m.registers[1] = 0;
    m.run(FilterKind::rgbPredict);
    std::vector<u8> r = m.result();
    ASSERT_EQ(r.size(), 12u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r[3 * i], c.expected0[i]) << i;
    for (int i = 0; i < 12; i++)
      if (i % 3 != 0) {
        EXPECT_EQ(r[i], 0) << i;
      }
  }
}

TEST(StandardFilters, AudioFirstSamplesHandWorked) {
  // One channel, x = 0x10, 0x05, 0x03. Sample 0: prediction 0, out 0xF0,
  // delta -16. Sample 1: prediction = prevByte (all K are 0), out 0xEB.
  // Sample 2: out 0xE8.
  std::vector<u8> block = {0x10, 0x05, 0x03};
  MachineImage m;
  m.load(block);
  m.registers[0] = 1;
  m.run(FilterKind::audioPredict);
  EXPECT_EQ(m.resultAddress(), 3u);
  EXPECT_EQ(m.result(), (std::vector<u8>{0xF0, 0xEB, 0xE8}));
  // Two channels interleave in the output.
  std::vector<u8> two = {0x10, 0x05, 0x01, 0x02};
  m.load(two);
  m.registers[0] = 2;
  m.run(FilterKind::audioPredict);
  EXPECT_EQ(m.result(), (std::vector<u8>{0xF0, 0xFF, 0xEB, 0xFD}));
  // More channels than bytes: every byte is the first sample of a channel.
  m.load(block);
  m.registers[0] = 0xFFFFFFFF;
  m.run(FilterKind::audioPredict);
  EXPECT_EQ(m.result(), (std::vector<u8>{0xF0, 0xFB, 0xFD}));
}

TEST(StandardFilters, UpperCaseHandWorked) {
  std::vector<u8> block = {2, 2, 2, 0x61};
  MachineImage m;
  m.load(block);
  m.run(FilterKind::upperCase);
  EXPECT_EQ(m.resultAddress(), 4u);
  EXPECT_EQ(m.resultSize(), 2u);
  EXPECT_EQ(m.result(), (std::vector<u8>{2, 0x41}));
}

TEST(StandardFilters, SizeLimits) {
  std::vector<u8> big(FILTER_COPY_LIMIT, 7);
  for (FilterKind kind : {FilterKind::delta, FilterKind::rgbPredict, FilterKind::audioPredict}) {
    MachineImage m;
    m.load(big);
    m.registers[0] = 1;
    m.run(kind);
    // The result address has moved to n; nothing was computed there.
    EXPECT_EQ(m.resultAddress(), FILTER_COPY_LIMIT);
    EXPECT_EQ(m.memory[FILTER_COPY_LIMIT], 0xCC);
  }
  MachineImage m;
  m.load(big);
  m.run(FilterKind::upperCase);
  EXPECT_EQ(m.resultAddress(), 0u);
  EXPECT_EQ(m.resultSize(), FILTER_COPY_LIMIT);

  std::vector<u8> huge(FILTER_INPLACE_LIMIT, 0xE8);
  m.load(huge);
  m.run(FilterKind::x86CallJump);
  EXPECT_EQ(m.memory[1], 0xE8);
  m.load(huge);
  m.run(FilterKind::ia64Branch);
  EXPECT_EQ(m.memory[1], 0xE8);
}

// ---- round trips through the encoders ----

std::vector<u8> x86LikeData(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; i++) {
    u32 r = rng() % 16;
    v[i] = r == 0 ? 0xE8 : r == 1 ? 0xE9 : u8(rng());
    if (r < 2 && i + 4 < n) {
      // Calls to nearby code, negative and positive, and some far values.
      i32 target = i32(rng() % 0x40000) - 0x20000;
      if (rng() % 8 == 0) target = i32(rng());
      write32(&v[i + 1], u32(target));
      i += 4;
    }
  }
  return v;
}

std::vector<u8> systemBinary(size_t limit) {
  std::vector<u8> v;
  FILE* f = fopen("/bin/ls", "rb");
  if (!f) return v;
  v.resize(limit);
  v.resize(fread(v.data(), 1, limit, f));
  fclose(f);
  return v;
}

void expectInPlaceRoundTrip(FilterKind kind, const std::vector<u8>& original, u32 filePosition) {
  std::vector<u8> encoded = original;
  if (kind == FilterKind::ia64Branch)
    encodeIa64(encoded.data(), u32(encoded.size()), filePosition);
  else
    encodeX86(encoded.data(), u32(encoded.size()), filePosition, kind == FilterKind::x86CallJump);
  MachineImage m;
  m.load(encoded);
  m.registers[6] = filePosition;
  m.run(kind);
  ASSERT_EQ(m.result(), original) << int(kind) << " at " << filePosition;
}

TEST(StandardFilters, X86AndIa64RoundTrips) {
  std::vector<std::vector<u8>> inputs = {x86LikeData(100000, 1), randomBytes(0x3BFFF, 2),
                                         std::vector<u8>(5, 0xE8), std::vector<u8>(64, 0xE9)};
  std::vector<u8> binary = systemBinary(0x30000);
  if (!binary.empty()) inputs.push_back(binary);
  for (const auto& in : inputs)
    for (u32 pos : {0u, 1u, 0x12345u, 0x7FFFFF00u}) {
      expectInPlaceRoundTrip(FilterKind::x86Call, in, pos);
      expectInPlaceRoundTrip(FilterKind::x86CallJump, in, pos);
      expectInPlaceRoundTrip(FilterKind::ia64Branch, in, pos);
    }
  // Encoding changes real code (so the filter is not a no-op).
  std::vector<u8> code = inputs[0];
  encodeX86(code.data(), u32(code.size()), 0, true);
  EXPECT_NE(code, inputs[0]);
}

TEST(StandardFilters, DeltaRgbAudioRoundTrips) {
  std::vector<std::vector<u8>> inputs = {randomBytes(1, 3), randomBytes(7, 4), randomBytes(3000, 5),
                                         randomBytes(FILTER_COPY_LIMIT - 1, 6)};
  // Smooth "image" and "audio": slowly varying values.
  std::vector<u8> smooth(60000);
  for (size_t i = 0; i < smooth.size(); i++) smooth[i] = u8(i / 3 + (i % 3) * 40);
  inputs.push_back(smooth);
  for (const auto& in : inputs) {
    u32 n = u32(in.size());
    for (u32 channels : {1u, 2u, 3u, 4u, 7u, 32u}) {
      std::vector<u8> enc(n);
      encodeDelta(in.data(), n, channels, enc.data());
      MachineImage m;
      m.load(enc);
      m.registers[0] = channels;
      m.run(FilterKind::delta);
      ASSERT_EQ(m.result(), in) << "delta " << channels << " " << n;

      encodeAudio(in.data(), n, channels, enc.data());
      m.load(enc);
      m.registers[0] = channels;
      m.run(FilterKind::audioPredict);
      ASSERT_EQ(m.result(), in) << "audio " << channels << " " << n;
    }
    for (u32 row : {3u, 6u, 300u, 3 * 640u}) {
      for (u32 colourStart : {0u, 1u, 2u, 5u}) {
        std::vector<u8> enc(n);
        ASSERT_TRUE(encodeRgb(in.data(), n, row + 3, colourStart, enc.data()));
        MachineImage m;
        m.load(enc);
        m.registers[0] = row + 3;
        m.registers[1] = colourStart;
        m.run(FilterKind::rgbPredict);
        ASSERT_EQ(m.result(), in) << "rgb " << row << " " << colourStart << " " << n;
      }
    }
  }
  std::vector<u8> out(10);
  EXPECT_FALSE(encodeRgb(inputs[2].data(), 10, 3 + 4, 0, out.data()));  // row not a multiple of 3
}

TEST(StandardFilters, UpperCaseRoundTrip) {
  std::string text =
      "The Quick Brown Fox Jumps Over The Lazy Dog. ALL CAPS and \x02 control \x02\x02 bytes, "
      "Zebra @[`{ edges.";
  std::vector<u8> in(text.begin(), text.end());
  std::vector<u8> more = randomBytes(50000, 7);
  in.insert(in.end(), more.begin(), more.end());
  GrowBuffer<u8> enc;
  encodeUpperCase(in.data(), u32(in.size()), enc);
  ASSERT_LT(enc.used(), size_t(FILTER_COPY_LIMIT));
  MachineImage m;
  m.load(std::vector<u8>(enc.data(), enc.data() + enc.used()));
  m.run(FilterKind::upperCase);
  EXPECT_EQ(m.result(), in);
}

// ---- the prediction filters against byte-by-byte versions ----
//
// The native filters decode several channels side by side and use vector
// code; these versions follow the filter definitions one byte at a time on
// a copy of the machine memory, addresses wrapped as the machine wraps them.

u8& memoryAt(std::vector<u8>& memory, i64 address) { return memory[size_t(address & FILTER_MEMORY_MASK)]; }

void referenceRgb(std::vector<u8>& memory, i32 n, u32 r0, u32 r1) {
  write32(memory.data() + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_ADDRESS, u32(n));
  if (n >= i32(FILTER_COPY_LIMIT)) return;
  const i64 w = i64(i32(r0)) - 3;
  i64 s = 0;
  for (i64 c = 0; c < 3; c++) {
    int prev = 0;
    for (i64 i = c; i < n; i += 3) {
      i64 u = i - w;
      int predicted = prev;
      if (u >= 3) {
        int up = memoryAt(memory, n + u), upLeft = memoryAt(memory, n + u - 3);
        int p = prev + up - upLeft;
        int pa = abs(p - prev), pb = abs(p - up), pc = abs(p - upLeft);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? up : upLeft;
      }
      prev = (predicted - memoryAt(memory, s++)) & 0xFF;
      memoryAt(memory, n + i) = u8(prev);
    }
  }
  for (i64 i = i32(r1); i < i64(n) - 2; i += 3) {
    u8 g = memoryAt(memory, n + i + 1);
    memoryAt(memory, n + i) += g;
    memoryAt(memory, n + i + 2) += g;
  }
}

void referenceAudio(std::vector<u8>& memory, i32 n, u32 channels) {
  write32(memory.data() + FILTER_GLOBAL_ADDRESS + FILTER_GLOBAL_RESULT_ADDRESS, u32(n));
  if (n >= i32(FILTER_COPY_LIMIT)) return;
  u32 s = 0;
  for (u32 c = 0; c < channels && c < u32(n); c++) {
    u32 prevByte = 0;
    i32 prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    u32 e[7] = {};
    u32 k = 0;
    for (i64 i = c; i < n; i += channels, k++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      u32 p = ((8 * prevByte + u32(k1 * d1 + k2 * d2 + k3 * d3)) >> 3) & 0xFF;
      u32 x = memory[s++];
      u32 out = (p - x) & 0xFF;
      memory[size_t(n + i)] = u8(out);
      prevDelta = int8_t(u8(out - prevByte));
      prevByte = out;
      i32 v = int8_t(u8(x)) * 8;
      const i32 terms[7] = {v, v - d1, v + d1, v - d2, v + d2, v - d3, v + d3};
      for (int j = 0; j < 7; j++) e[j] += u32(abs(terms[j]));
      if ((k & 0x1F) == 0) {
        int best = 0;
        for (int j = 1; j < 7; j++)
          if (e[j] < e[best]) best = j;
        for (u32& sum : e) sum = 0;
        if (best == 1 && k1 >= -16) k1--;
        if (best == 2 && k1 < 16) k1++;
        if (best == 3 && k2 >= -16) k2--;
        if (best == 4 && k2 < 16) k2++;
        if (best == 5 && k3 >= -16) k3--;
        if (best == 6 && k3 < 16) k3++;
      }
    }
  }
}

// Input blocks of several kinds: noise (every Paeth choice and large
// errors), mostly zero bytes with sparse noise (long runs of the same
// choice, flat image areas), and slowly changing values (the audio
// coefficients drift towards their limits).
std::vector<u8> predictionInput(size_t n, std::mt19937& rng) {
  std::vector<u8> v(n);
  switch (rng() % 3) {
    case 0:
      for (auto& b : v) b = u8(rng());
      break;
    case 1:
      for (auto& b : v) b = rng() % 16 == 0 ? u8(rng()) : 0;
      break;
    default: {
      u32 step = rng() % 5;
      for (size_t i = 0; i < n; i++) v[i] = u8(i * step / 7 + (rng() % 3 == 0 ? rng() % 3 : 0));
      break;
    }
  }
  return v;
}

size_t predictionSize(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return 1 + rng() % 12;
    case 1: return FILTER_COPY_LIMIT - 1 - rng() % 4000;
    default: return 1 + rng() % 5000;
  }
}

TEST(StandardFilters, RgbMatchesByteByByteVersion) {
  std::mt19937 rng(11);
  // Row distances (R0) that are multiples of 3 and others, tiny and large;
  // colour starts (R1) of every phase, before the output, far beyond it.
  const u32 rowDistances[] = {3, 4, 5, 6, 7, 8, 9, 12, 13, 33, 51, 52, 303, 304, 1923, 5763, 0x1E003};
  const i32 colourStarts[] = {0, 1, 2, 3, 4, 5, 100, -1, -2, -3, -30, 0x7FFFFFFF};
  for (int round = 0; round < 300; round++) {
    size_t n = predictionSize(rng);
    MachineImage m;
    m.load(predictionInput(n, rng));
    m.registers[0] = rng() % 4 ? rowDistances[rng() % std::size(rowDistances)] : 3 * (1 + rng() % 700) + 3;
    i64 colourStart = colourStarts[rng() % std::size(colourStarts)];
    m.registers[1] = u32(colourStart < -i64(n) ? -i64(n) : colourStart);  // -n is the lowest defined start
    std::vector<u8> expected = m.memory;
    referenceRgb(expected, i32(n), m.registers[0], m.registers[1]);
    m.run(FilterKind::rgbPredict);
    // The whole memory: nothing may change outside the result either.
    ASSERT_TRUE(m.memory == expected)
        << "n " << n << " R0 " << m.registers[0] << " R1 " << i32(m.registers[1]);
  }
  // Row distances below 3 and colour starts before -n have no meaningful
  // result; the filter must still stay inside the memory and put the result
  // at n.
  for (u32 r0 : {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu})
    for (u32 r1 : {0u, u32(-50000), 0x80000000u}) {
      MachineImage m;
      m.load(predictionInput(3000, rng));
      m.registers[0] = r0;
      m.registers[1] = r1;
      m.run(FilterKind::rgbPredict);
      EXPECT_EQ(m.resultAddress(), 3000u);
    }
}

TEST(StandardFilters, AudioMatchesByteByByteVersion) {
  std::mt19937 rng(12);
  const u32 channelCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 33, 0, 5001, 0xFFFFFFFF};
  for (int round = 0; round < 300; round++) {
    size_t n = predictionSize(rng);
    MachineImage m;
    m.load(predictionInput(n, rng));
    m.registers[0] = channelCounts[rng() % std::size(channelCounts)];
    std::vector<u8> expected = m.memory;
    referenceAudio(expected, i32(n), m.registers[0]);
    m.run(FilterKind::audioPredict);
    ASSERT_TRUE(m.memory == expected) << "n " << n << " channels " << m.registers[0];
  }
}

}  // namespace
