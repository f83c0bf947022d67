// The copy commands of PPM blocks as the writer uses them: long repeats go
// out as matches and long runs as runs, which the decoder copies inside its
// window without showing the bytes to the model. Every stream here is decoded
// by the module's LZ decoder, so a model that drifted from the decoder's (by
// seeing copied bytes the decoder never shows it) or a copy from the wrong
// place shows as a wrong byte.
#include "lz_harness.h"

namespace {

void append(std::vector<u8>& to, const std::vector<u8>& from, size_t at = 0, size_t n = SIZE_MAX) {
  n = std::min(n, from.size() - at);
  to.insert(to.end(), from.begin() + long(at), from.begin() + long(at + n));
}

// Text with repeats of every length around the command limits (32, 64, 287
// and chains of several commands), at near and far distances, with the
// escape byte inside the repeated parts.
std::vector<u8> repeatedText() {
  std::vector<u8> data = sampleData(SAMPLE_TEXT, 20000, 31);
  data[100] = 2;
  data[5000] = 2;
  data[5001] = 2;
  std::vector<u8> fresh = sampleData(SAMPLE_TEXT, 60000, 32);
  size_t next = 0;
  for (size_t length : {31, 32, 63, 64, 65, 286, 287, 288, 318, 319, 600, 5000}) {
    for (size_t from : {size_t(0), size_t(4900), data.size() - length - 3}) {
      append(data, data, from, length);
      append(data, fresh, next, 150);
      next += 150;
    }
  }
  return data;
}

// Runs of every length around the command limits, of ordinary bytes and of
// the escape byte, between text.
std::vector<u8> textWithRuns() {
  std::vector<u8> text = sampleData(SAMPLE_TEXT, 30000, 33);
  std::vector<u8> data;
  size_t at = 0;
  u8 value = 0;
  for (size_t length : {3, 4, 15, 16, 17, 259, 260, 262, 263, 600, 2000}) {
    for (u8 b : {u8(' '), u8(2), u8(0)}) {
      append(data, text, at, 400);
      at += 400;
      data.insert(data.end(), length, u8(b + value));
    }
    value = u8(value + 1) & 1;
  }
  return data;
}

struct CopyCase {
  const char* name;
  bool matches;
  u32 matchMin;
  u32 runMin;
};

// One file through the PPM path in a few calls, with the commands on, at
// their shortest, and off.
TEST(LzPpmCopies, RoundTripsWithAndWithoutCommands) {
  const CopyCase cases[] = {{"default", true, 64, 16},
                            {"shortest", true, 32, 4},
                            {"long only", true, 300, 1000},
                            {"literals", false, 64, 16}};
  const std::vector<u8> inputs[] = {repeatedText(), textWithRuns()};
  for (size_t input = 0; input < 2; input++) {
    const std::vector<u8>& data = inputs[input];
    size_t sizes[4] = {};
    for (size_t k = 0; k < 4; k++) {
      const CopyCase& c = cases[k];
      SCOPED_TRACE(testing::Message() << c.name << ", input " << input);
      LzEncoderOptions options;
      options.ppmMatches = c.matches;
      options.ppmMatchMin = c.matchMin;
      options.ppmRunMin = c.runMin;
      LzEncoder encoder(options);
      encoder.beginFile(false);
      // Uneven pieces: repeats may reach back into earlier calls, but not
      // ahead into later ones.
      for (size_t at = 0; at < data.size(); at += 7777)
        ASSERT_TRUE(encoder.addPpmData(data.data() + at, std::min<size_t>(7777, data.size() - at), 6, 4));
      std::vector<u8> packed = encoder.endFile();
      const LzEncoderStats& s = encoder.stats();
      sizes[k] = packed.size();
      if (!c.matches) {
        EXPECT_EQ(s.ppmMatches + s.ppmRuns, 0u);
      } else if (input == 0) {
        EXPECT_GT(s.ppmMatches, c.matchMin <= 64 ? 20u : 5u);
      } else {
        EXPECT_GT(s.ppmRuns, c.runMin <= 16 ? 10u : 0u);
      }
      LzHarness h;
      EXPECT_EQ(firstDifference(h.decode(packed, i64(data.size()), false), data), -1);
    }
    // The default pays for itself on long repeats. Runs the model has
    // learnt cost it about as little as the commands do, so there the
    // commands only must not cost much.
    if (input == 0)
      EXPECT_LT(sizes[0], sizes[3] * 3 / 4);
    else
      EXPECT_LT(sizes[0], sizes[3] * 21 / 20);
  }
}

// Repeats of earlier files of a solid stream, of LZ-coded data, and of PPM
// data across an LZ block; a non-solid file must not reach back into the
// stream before it.
TEST(LzPpmCopies, SolidStreamsAndBlockSwitches) {
  std::vector<u8> a = sampleData(SAMPLE_TEXT, 12000, 41), b = sampleData(SAMPLE_TEXT, 12000, 42);
  std::vector<u8> binary = sampleData(SAMPLE_BINARY, 9000, 43), c = sampleData(SAMPLE_TEXT, 9000, 44);
  LzEncoder encoder;
  std::vector<std::vector<u8>> files, packed;
  std::vector<u64> matches;
  auto fileDone = [&](std::vector<u8>& file) {
    packed.push_back(encoder.endFile());
    files.push_back(file);
    matches.push_back(encoder.stats().ppmMatches);
  };

  // File 1: LZ text, then PPM text.
  std::vector<u8> file;
  encoder.beginFile(false);
  encoder.addData(a.data(), a.size());
  ASSERT_TRUE(encoder.addPpmData(b.data(), b.size(), 6, 2));
  append(file, a);
  append(file, b);
  fileDone(file);

  // File 2 (solid): PPM repeats of both parts of file 1, an LZ block, then
  // PPM again with repeats of this file's first PPM part and of the LZ
  // block.
  file.clear();
  encoder.beginFile(true);
  std::vector<u8> part;
  append(part, b, 3000, 2000);
  append(part, c, 0, 3000);
  append(part, a, 100, 4000);
  ASSERT_TRUE(encoder.addPpmData(part.data(), part.size(), 6, 2));
  append(file, part);
  encoder.addData(binary.data(), binary.size());
  append(file, binary);
  part.clear();
  append(part, c, 0, 2500);
  append(part, binary, 1000, 3000);
  append(part, c, 3000, 6000);
  ASSERT_TRUE(encoder.addPpmData(part.data(), part.size(), 6, 2));
  append(file, part);
  fileDone(file);

  // File 3 (not solid): the same content as file 1 twice; only the second
  // copy may be matched.
  file.clear();
  encoder.beginFile(false);
  ASSERT_TRUE(encoder.addPpmData(b.data(), b.size(), 6, 2));
  ASSERT_TRUE(encoder.addPpmData(b.data(), b.size(), 6, 2));
  append(file, b);
  append(file, b);
  fileDone(file);

  // The four repeats of file 2 take 7, 14, 9 and 11 commands.
  EXPECT_EQ(matches[0], 0u);
  EXPECT_GE(matches[1] - matches[0], 41u);
  EXPECT_GE(matches[2] - matches[1], b.size() / 287);
  EXPECT_LE(matches[2] - matches[1], b.size() / 287 + 1);
  LzHarness h;
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_EQ(firstDifference(h.decode(packed[i], i64(files[i].size()), i == 1), files[i]), -1) << "file " << i;
}

// Distances at the window size: the decoder copies modulo the window, so a
// source exactly one window back is out of reach while one byte nearer is
// the farthest match. Filler between goes through the LZ path (quick for
// runs); the copy wraps around the window end in the decoder.
TEST(LzPpmCopies, DistancesAtTheWindowLimit) {
  std::vector<u8> block = sampleData(SAMPLE_RANDOM, 3000, 51);
  for (u32 gap : {LZ_WINDOW_SIZE - 1, LZ_WINDOW_SIZE}) {
    SCOPED_TRACE(gap);
    std::vector<u8> filler = sampleData(SAMPLE_RUNS, gap - block.size(), 52);
    LzEncoderOptions options;
    options.level = LZ_LEVEL_FAST;
    LzEncoder encoder(options);
    encoder.beginFile(false);
    encoder.addData(block.data(), block.size());
    encoder.addData(filler.data(), filler.size());
    ASSERT_TRUE(encoder.addPpmData(block.data(), block.size(), 4, 1));
    std::vector<u8> packed = encoder.endFile();
    std::vector<u8> expected = block;
    append(expected, filler);
    append(expected, block);
    if (gap < LZ_WINDOW_SIZE)
      EXPECT_EQ(encoder.stats().ppmCopiedBytes, block.size());
    else
      EXPECT_EQ(encoder.stats().ppmMatches, 0u);
    LzHarness h;
    EXPECT_EQ(firstDifference(h.decode(packed, i64(expected.size()), false), expected), -1);
  }
}

// A 287-byte match, the longest copy, starting 270 bytes before the first
// unwritten byte of the window: the window must be written out first, or the
// copy overwrites output not yet written. The LZ part ends with a long match
// that jumps over the last 287 bytes before that point, so that no earlier
// step writes the window out.
TEST(LzPpmCopies, LongestMatchNearUnwrittenData) {
  std::vector<u8> block = sampleData(SAMPLE_RANDOM, 300, 61);
  std::vector<u8> filler = sampleData(SAMPLE_RUNS, LZ_WINDOW_SIZE - 270 - block.size() - 258, 62);
  std::vector<u8> tail = sampleData(SAMPLE_TEXT, 3000, 63);
  LzEncoderOptions options;
  options.level = LZ_LEVEL_FAST;
  LzEncoder encoder(options);
  encoder.beginFile(false);
  encoder.addData(block.data(), block.size());
  encoder.addData(filler.data(), filler.size());
  const u8 value = u8(filler.back() + 1);
  encoder.addLiteral(value);
  encoder.addMatch(257, 1);
  std::vector<u8> ppmPart = block;
  append(ppmPart, tail);
  ASSERT_TRUE(encoder.addPpmData(ppmPart.data(), ppmPart.size(), 4, 1));
  std::vector<u8> packed = encoder.endFile();
  EXPECT_EQ(encoder.stats().ppmMatches, 1u);
  std::vector<u8> expected = block;
  append(expected, filler);
  expected.insert(expected.end(), 258, value);
  ASSERT_EQ(expected.size(), LZ_WINDOW_SIZE - 270);
  append(expected, ppmPart);
  LzHarness h;
  std::vector<u8> out = h.decode(packed, i64(expected.size()), false);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(firstDifference(out, expected), -1);
}

// More than two windows of PPM data in one file, then LZ data that matches
// back into it: the writer drops old history while PPM data was never entered
// into the LZ match finder, which must then resume at the kept history.
TEST(LzPpmCopies, LongPpmStretchThenLz) {
  std::vector<u8> unit = sampleData(SAMPLE_TEXT, 0x10000, 71);
  std::vector<u8> ppmPart;
  while (ppmPart.size() < 2 * size_t(LZ_WINDOW_SIZE) + 0x20000) append(ppmPart, unit);
  std::vector<u8> lzPart = sampleData(SAMPLE_BINARY, 20000, 72);
  append(lzPart, unit, 500, 5000);
  LzEncoder encoder;
  encoder.beginFile(false);
  ASSERT_TRUE(encoder.addPpmData(ppmPart.data(), ppmPart.size(), 4, 8));
  encoder.addData(lzPart.data(), lzPart.size());
  std::vector<u8> packed = encoder.endFile();
  EXPECT_GT(encoder.stats().ppmCopiedBytes, ppmPart.size() - 2 * unit.size());
  std::vector<u8> expected = ppmPart;
  append(expected, lzPart);
  LzHarness h;
  EXPECT_EQ(firstDifference(h.decode(packed, i64(expected.size()), false), expected), -1);
}

}  // namespace
