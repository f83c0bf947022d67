// The decoder's state across symbols, the window end, file ends and solid
// streams, checked by round trips through the writer's compressor.
#include "lz_harness.h"

namespace {

std::vector<u8> concat(std::initializer_list<const std::vector<u8>*> parts) {
  std::vector<u8> out;
  for (const std::vector<u8>* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// Every command kind, forced one by one; the decoder must rebuild the bytes
// the encoder's own history holds.
TEST(LzSymbols, EveryCommandKindRoundTrips) {
  std::vector<u8> prefix = sampleData(SAMPLE_RANDOM, 0x50000, 3);
  LzEncoder encoder;
  encoder.beginFile(false);
  encoder.addData(prefix.data(), prefix.size());
  struct Step {
    u32 length, distance;
  };
  const Step steps[] = {
      {5, 3},         // long match, short distance
      {5, 3},         // the same again: last match (258)
      {7, 40},        // long, distance slot above 9 (low-distance code)
      {6, 3},         // recent distance 1
      {4, 1000},      // long
      {9, 40},        // recent distance 2
      {3, 7},         // long
      {10, 3},        // recent distance 3
      {2, 200},       // short match
      {4, 0x2000},    // shortest long match at 8 KiB
      {5, 0x40000},   // shortest long match at 256 KiB
      {258, 0x1FFF},  // longest below 8 KiB
      {260, 0x40000}, // longest at all
      {2, 1},         // short match, overlapping
      {257, 1},       // recent distance: a run
  };
  for (const Step& s : steps) encoder.addMatch(s.length, s.distance);
  for (int i = 0; i < 5; i++) encoder.addLiteral(u8('A' + i));
  std::vector<u8> packed = encoder.endFile();

  // The expected bytes, copied the way the format defines a match.
  std::vector<u8> expected = prefix;
  for (const Step& s : steps)
    for (u32 i = 0; i < s.length; i++) expected.push_back(expected[expected.size() - s.distance]);
  for (int i = 0; i < 5; i++) expected.push_back(u8('A' + i));

  const LzEncoderStats& st = encoder.stats();
  EXPECT_GT(st.lastMatches, 0u);
  for (int k = 0; k < 4; k++) EXPECT_GT(st.repeatMatches[k], 0u) << k;
  EXPECT_GT(st.shortMatches, 0u);
  EXPECT_GT(st.longMatches, 0u);

  LzHarness h;
  std::vector<u8> out = h.decode(packed, i64(expected.size()), false);
  EXPECT_EQ(firstDifference(out, expected), -1);
}

// Strided records make runs of long matches with equal low distance bits,
// which the low-distance repeat code covers; the same data with only long
// matches and without that code must decode to the same bytes.
TEST(LzSymbols, LowDistanceRunsAndLongOnlyStreams) {
  std::vector<u8> data = sampleData(SAMPLE_RECORDS, 400000, 5);
  struct Variant {
    bool shortCodes, lowRepeat;
  };
  for (Variant v : {Variant{true, true}, Variant{false, true}, Variant{true, false}}) {
    LzEncoderOptions options;
    options.shortCodes = v.shortCodes;
    options.lowDistanceRepeat = v.lowRepeat;
    LzEncoder encoder(options);
    std::vector<u8> packed = encoder.compressFile(data.data(), data.size(), false);
    if (v.lowRepeat) {
      EXPECT_GT(encoder.stats().lowRepeats, 0u);
      EXPECT_GT(encoder.stats().lowImplicit, 0u);
    }
    if (!v.shortCodes) {
      EXPECT_EQ(encoder.stats().shortMatches + encoder.stats().lastMatches, 0u);
    }
    LzHarness h;
    EXPECT_EQ(firstDifference(h.decode(packed, i64(data.size()), false), data), -1)
        << v.shortCodes << v.lowRepeat;
  }
}

TEST(LzSymbols, OtherVersionsDecodeNothing) {
  std::vector<u8> data = sampleData(SAMPLE_TEXT, 1000);
  LzEncoder encoder;
  std::vector<u8> packed = encoder.compressFile(data.data(), data.size(), false);
  LzHarness h;
  for (u32 version : {15u, 20u, 26u, 30u, 50u}) {
    h.pipe.reset();
    h.pipe.setMemoryInput(packed.data(), packed.size());
    h.decoder.destSize = i64(data.size());
    h.decoder.decompress(version, false);
    EXPECT_EQ(h.pipe.unpackedWritten, 0u) << version;
  }
  h.pipe.reset();
  std::vector<u8> out(data.size());
  h.pipe.setMemoryInput(packed.data(), packed.size());
  h.pipe.setMemoryOutput(out.data(), u32(out.size()));
  h.decoder.destSize = i64(data.size());
  h.decoder.decompress(36, false);
  EXPECT_EQ(out, data);
}

// Data longer than the window: matches reach back across the window end,
// and both source and destination runs wrap around.
TEST(LzWindow, MatchesAcrossTheWindowEnd) {
  // 2.75 MiB blocks: random bytes that only the previous block can supply,
  // then easy runs.
  std::vector<u8> noise = sampleData(SAMPLE_RANDOM, 0x40000, 11);
  std::vector<u8> runs = sampleData(SAMPLE_RUNS, 0x280000, 11);
  std::vector<u8> block = concat({&noise, &runs});
  std::vector<u8> data = concat({&block, &block, &block});
  LzEncoder encoder;
  std::vector<u8> packed = encoder.compressFile(data.data(), data.size(), false);
  EXPECT_LT(packed.size(), 2 * noise.size());
  LzHarness h;
  std::vector<u8> out = h.decode(packed, i64(data.size()), false);
  EXPECT_EQ(firstDifference(out, data), -1);
}

// A 260-byte match that fills the room before the unwritten data exactly:
// the window must be written out before, or a whole window of output would
// look already written and be lost.
TEST(LzWindow, LongestMatchAtTheEdgeOfUnwrittenData) {
  std::vector<u8> head = sampleData(SAMPLE_RUNS, LZ_WINDOW_SIZE - 260, 12);
  std::vector<u8> tail = sampleData(SAMPLE_TEXT, 5000, 13);
  LzEncoderOptions options;
  options.level = LZ_LEVEL_FAST;
  LzEncoder encoder(options);
  encoder.beginFile(false);
  encoder.addData(head.data(), head.size());
  encoder.addMatch(260, 0x40000);
  encoder.addData(tail.data(), tail.size());
  std::vector<u8> packed = encoder.endFile();
  std::vector<u8> expected = head;
  for (u32 i = 0; i < 260; i++) expected.push_back(expected[expected.size() - 0x40000]);
  expected.insert(expected.end(), tail.begin(), tail.end());
  LzHarness h;
  std::vector<u8> out = h.decode(packed, i64(expected.size()), false);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(firstDifference(out, expected), -1);
}

// Many files in one solid stream: window, distances and tables carry over;
// a non-solid file in the middle starts afresh. With keepTables the
// compressor lets small files go on with the previous file's tables.
TEST(LzSolid, ManyFilesInOneStream) {
  const SampleKind kinds[] = {SAMPLE_TEXT, SAMPLE_BINARY, SAMPLE_RECORDS, SAMPLE_RUNS, SAMPLE_RANDOM};
  std::vector<std::vector<u8>> files;
  for (u32 i = 0; i < 40; i++) {
    size_t size = i % 7 == 3 ? 0 : (i * 7919u) % (i % 5 == 0 ? 150000 : 3000) + 1;
    // Later files repeat parts of earlier ones, so matches reach back across
    // file boundaries.
    files.push_back(sampleData(kinds[i % 5], size, i % 3));
  }
  for (bool keepTables : {true, false}) {
    LzEncoderOptions options;
    options.keepTables = keepTables;
    options.blockSymbols = 5000;  // several table blocks in the larger files
    LzEncoder encoder(options);
    std::vector<std::vector<u8>> packed;
    for (size_t i = 0; i < files.size(); i++)
      packed.push_back(encoder.compressFile(files[i].data(), files[i].size(), i != 20));
    if (keepTables) {
      EXPECT_GT(encoder.stats().keptTableFiles, 0u);
    }
    EXPECT_GT(encoder.stats().deltaTableBlocks, 0u);
    LzHarness h;
    for (size_t i = 0; i < files.size(); i++) {
      std::vector<u8> out = h.decode(packed[i], i64(files[i].size()), i != 20);
      ASSERT_EQ(firstDifference(out, files[i]), -1) << "file " << i << " keepTables " << keepTables;
    }
  }
}

// The declared size limits what the window writes: a stream that decodes
// more writes exactly the declared size, one that decodes less writes what
// it has.
TEST(LzSolid, DeclaredSizeCapsTheOutput) {
  std::vector<u8> data = sampleData(SAMPLE_TEXT, 100000, 2);
  LzEncoder encoder;
  std::vector<u8> packed = encoder.compressFile(data.data(), data.size(), false);
  for (i64 declared : {i64(0), i64(1), i64(60000), i64(100000), i64(100001), i64(250000)}) {
    LzHarness h;
    std::vector<u8> out = h.decode(packed, declared, false);
    size_t expectSize = size_t(std::min<i64>(declared, i64(data.size())));
    EXPECT_EQ(out.size(), expectSize) << declared;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << declared;
  }
}

}  // namespace
