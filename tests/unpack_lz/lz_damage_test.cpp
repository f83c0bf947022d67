// Damaged streams: decoding must end and stay inside its buffers (the
// sanitizer build checks that).
#include "lz_harness.h"

namespace {

std::vector<u8> packedSample(u32 seed, bool withPpm) {
  std::vector<u8> text = sampleData(SAMPLE_TEXT, 30000, seed);
  std::vector<u8> binary = sampleData(SAMPLE_BINARY, 30000, seed);
  LzEncoderOptions options;
  options.blockSymbols = 3000;
  LzEncoder encoder(options);
  encoder.beginFile(false);
  encoder.addData(text.data(), text.size());
  if (withPpm) encoder.addPpmData(text.data(), 5000, 4, 1);
  encoder.addData(binary.data(), binary.size());
  return encoder.endFile();
}

// Window data stays within the declared size; filter output is written in
// full, and damage can conjure up filter records, so a filter block (at most
// the machine memory) may come on top.
void decodeDamaged(LzHarness& h, const std::vector<u8>& packed, i64 declared, bool solid) {
  h.decode(packed, declared, solid);
  EXPECT_LE(h.pipe.unpackedWritten, u64(declared) + 0x40000 * (h.decoder.filterMachine.definedFilters.used() + 1));
}

TEST(LzDamage, FlippedBitsTruncationAndGarbage) {
  for (bool withPpm : {false, true}) {
    std::vector<u8> good = packedSample(withPpm ? 2 : 1, withPpm);
    const i64 declared = 65000;
    Random rng(withPpm ? 77 : 99);
    LzHarness h;
    for (int round = 0; round < 150; round++) {
      std::vector<u8> bad = good;
      switch (round % 3) {
      case 0:  // a few flipped bits
        for (int i = 0; i < 1 + int(rng.next() % 4); i++) bad[rng.next() % bad.size()] ^= u8(1 << (rng.next() % 8));
        break;
      case 1:  // cut short
        bad.resize(rng.next() % bad.size());
        break;
      default:  // a run of garbage
        for (size_t i = rng.next() % bad.size(), n = 1 + rng.next() % 64; n > 0 && i < bad.size(); i++, n--)
          bad[i] = u8(rng.next());
        break;
      }
      // Alternate solid and non-solid decoding, so that damaged state is also
      // carried into the next file.
      decodeDamaged(h, bad, declared, round % 2 == 1);
    }
    // Afterwards a clean non-solid file decodes normally again.
    std::vector<u8> out = h.decode(good, declared, false);
    EXPECT_EQ(out.size(), 60000u + (withPpm ? 5000u : 0u));
  }
}

TEST(LzDamage, PureNoiseAndEmptyInput) {
  Random rng(5);
  LzHarness h;
  for (int round = 0; round < 60; round++) {
    std::vector<u8> noise(size_t(rng.next() % 5000));
    for (u8& b : noise) b = u8(rng.next());
    // Half of them claim to continue a solid stream that has tables.
    decodeDamaged(h, noise, 1 << 20, round % 2 == 1);
  }
  decodeDamaged(h, std::vector<u8>(), 100, false);
}

}  // namespace
