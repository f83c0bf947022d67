// Filter records and PPM blocks inside LZ streams, written with the writer's
// filter encoders, record writer and PPM encoder.
#include "lz_harness.h"
#include "writer/filter_asm.h"
#include "writer/filter_encode.h"

namespace {

// Code with call instructions (E8 + relative address) among other bytes.
std::vector<u8> codeLikeData(size_t size, u32 seed) {
  std::vector<u8> data = sampleData(SAMPLE_BINARY, size, seed);
  for (size_t i = 0; i + 5 < size; i += 37) {
    data[i] = 0xE8;
    u32 target = u32(0x1000 + (i * 13) % 0x8000 - i);
    for (int b = 0; b < 4; b++) data[i + 1 + b] = u8(target >> (8 * b));
  }
  return data;
}

struct RecordBytes {
  u8 first = 0;
  GrowBuffer<u8> body;
};

// A record for a block starting at the current position.
void makeRecord(RecordBytes& r, FilterKind kind, u32 numberField, bool withNumber, u32 blockSize, u32 channels = 0) {
  GrowBuffer<u8> code;
  FilterRecordFields f;
  f.withNumber = withNumber;
  f.numberField = numberField;
  f.withBlockSize = true;
  f.blockSize = blockSize;
  if (kind != FilterKind::none) {
    ASSERT_TRUE(standardFilterCode(kind, code));
    f.code = code.data();
    f.codeSize = u32(code.used());
  }
  if (channels) {
    f.registerMask = 1;
    f.registers[0] = channels;
  }
  writeFilterRecordBody(f, r.first, r.body);
}

// A file of three filtered blocks (two x86, one delta) between plain data,
// then a solid file whose block reuses the x86 filter by number only. With
// ppm set, the second x86 block and its record travel in a PPM block.
void filteredFiles(bool ppm, std::vector<std::vector<u8>>& files, std::vector<std::vector<u8>>& packed,
                   LzEncoder& encoder) {
  std::vector<u8> a = codeLikeData(0x8000, 1), b = codeLikeData(0x6000, 2), c = sampleData(SAMPLE_BINARY, 0x3000, 3);
  std::vector<u8> gap = sampleData(SAMPLE_TEXT, 5000, 4), d = codeLikeData(0x5000, 5);
  files.clear();
  packed.clear();

  // File 1: gap, x86(a), gap, x86(b), delta(c), gap.
  std::vector<u8> file;
  encoder.beginFile(false);
  encoder.addData(gap.data(), gap.size());
  file = gap;

  RecordBytes r;
  makeRecord(r, FilterKind::x86Call, 1, true, u32(a.size()));  // defines filter 0
  std::vector<u8> ea = a;
  encodeX86(ea.data(), u32(ea.size()), u32(file.size()), false);
  encoder.addFilterRecord(r.first, r.body.data(), r.body.used());
  encoder.addData(ea.data(), ea.size());
  file.insert(file.end(), a.begin(), a.end());
  encoder.addData(gap.data(), gap.size());
  file.insert(file.end(), gap.begin(), gap.end());

  RecordBytes r2;
  makeRecord(r2, FilterKind::none, 0, false, u32(b.size()));  // filter 0 again, no code
  if (ppm) {
    encoder.addPpmData(gap.data(), 100, 5, 2);
    file.insert(file.end(), gap.begin(), gap.begin() + 100);
  }
  std::vector<u8> eb = b;
  encodeX86(eb.data(), u32(eb.size()), u32(file.size()), false);
  if (ppm) {
    encoder.addFilterRecord(r2.first, r2.body.data(), r2.body.used());
    ASSERT_TRUE(encoder.addPpmData(eb.data(), eb.size(), 5, 2));
  } else {
    encoder.addFilterRecord(r2.first, r2.body.data(), r2.body.used());
    encoder.addData(eb.data(), eb.size());
  }
  file.insert(file.end(), b.begin(), b.end());

  RecordBytes r3;
  makeRecord(r3, FilterKind::delta, 2, true, u32(c.size()), 3);  // defines filter 1
  std::vector<u8> ec(c.size());
  encodeDelta(c.data(), u32(c.size()), 3, ec.data());
  encoder.addFilterRecord(r3.first, r3.body.data(), r3.body.used());
  encoder.addData(ec.data(), ec.size());
  file.insert(file.end(), c.begin(), c.end());
  encoder.addData(gap.data(), gap.size());
  file.insert(file.end(), gap.begin(), gap.end());
  packed.push_back(encoder.endFile());
  files.push_back(file);

  // File 2 (solid): filter 0 by number, no code; its file position restarts.
  encoder.beginFile(true);
  RecordBytes r4;
  makeRecord(r4, FilterKind::none, 1, true, u32(d.size()));
  std::vector<u8> ed = d;
  encodeX86(ed.data(), u32(ed.size()), 0, false);
  encoder.addFilterRecord(r4.first, r4.body.data(), r4.body.used());
  encoder.addData(ed.data(), ed.size());
  encoder.addData(gap.data(), gap.size());
  file = d;
  file.insert(file.end(), gap.begin(), gap.end());
  packed.push_back(encoder.endFile());
  files.push_back(file);
}

TEST(LzFilters, RecordsFromBothStreamsRestoreTheBlocks) {
  for (bool ppm : {false, true}) {
    LzEncoder encoder;
    std::vector<std::vector<u8>> files, packed;
    filteredFiles(ppm, files, packed, encoder);
    EXPECT_EQ(encoder.stats().filterRecords, 4u);
    EXPECT_EQ(encoder.stats().ppmBlocks, ppm ? 1u : 0u);
    LzHarness h;
    for (size_t i = 0; i < files.size(); i++) {
      std::vector<u8> out = h.decode(packed[i], i64(files[i].size()), i > 0);
      EXPECT_EQ(firstDifference(out, files[i]), -1) << "ppm " << ppm << " file " << i;
    }
  }
}

// PPM blocks between LZ blocks, a file that ends inside a PPM block, and the
// solid file after it, which starts with a table read again.
TEST(LzPpm, BlocksSwitchBothWaysAndAcrossFiles) {
  std::vector<u8> text = sampleData(SAMPLE_TEXT, 40000, 8), binary = sampleData(SAMPLE_BINARY, 30000, 8);
  LzEncoder encoder;
  encoder.beginFile(false);
  encoder.addData(binary.data(), 10000);
  ASSERT_TRUE(encoder.addPpmData(text.data(), 20000, 8, 4));
  encoder.addData(binary.data() + 10000, 10000);  // back to LZ; matches reach into the PPM part
  encoder.addData(text.data(), 20000);
  ASSERT_TRUE(encoder.addPpmData(text.data() + 20000, 20000, 8, 4));
  std::vector<u8> first = encoder.endFile();  // ends inside PPM
  std::vector<u8> expect1;
  auto append = [&](const std::vector<u8>& from, size_t at, size_t n) {
    for (size_t i = 0; i < n; i++) expect1.push_back(from[at + i]);
  };
  append(binary, 0, 10000);
  append(text, 0, 20000);
  append(binary, 10000, 10000);
  append(text, 0, 40000);

  encoder.beginFile(true);
  ASSERT_TRUE(encoder.addPpmData(binary.data() + 20000, 5000, 3, 1));  // a file that starts with PPM
  encoder.addData(binary.data() + 25000, 5000);
  std::vector<u8> second = encoder.endFile();
  std::vector<u8> expect2(binary.begin() + 20000, binary.end());
  EXPECT_EQ(encoder.stats().ppmBlocks, 3u);

  LzHarness h;
  EXPECT_EQ(firstDifference(h.decode(first, i64(expect1.size()), false), expect1), -1);
  EXPECT_EQ(h.decoder.blockType, LZ_BLOCK_PPM);
  EXPECT_EQ(firstDifference(h.decode(second, i64(expect2.size()), true), expect2), -1);
  EXPECT_EQ(h.decoder.blockType, LZ_BLOCK_LZ);
}

// The escape commands of a PPM block, written with the PPM encoder alone: a
// file whose first block is PPM needs nothing else around it.
TEST(LzPpm, EscapeCommands) {
  const u8 escape = 7;
  PpmEncoder ppm;
  std::vector<u8> packed;
  ASSERT_TRUE(ppm.startBlock(packed, 6, 1, escape));
  std::vector<u8> expected;
  for (char c : std::string("model of the window, model of the window. "))
    ASSERT_TRUE(ppm.encodeLiteral(u8(c)));
  expected = bytesOf("model of the window, model of the window. ");
  ASSERT_TRUE(ppm.encodeLiteral(escape));  // escape, 1: the escape byte itself
  expected.push_back(escape);
  ASSERT_TRUE(ppm.encodeSymbol(escape) && ppm.encodeSymbol(9));  // above 5: the escape byte, 9 dropped
  expected.push_back(escape);
  ASSERT_TRUE(ppm.encodeMatch(40, 22));  // 40 bytes from 22 back
  for (int i = 0; i < 40; i++) expected.push_back(expected[expected.size() - 22]);
  ASSERT_TRUE(ppm.encodeRun(10));  // the last byte 10 more times
  for (int i = 0; i < 10; i++) expected.push_back(expected.back());
  ASSERT_TRUE(ppm.encodeEndOfData());

  LzHarness h;
  EXPECT_EQ(h.decode(packed, i64(expected.size()), false), expected);
  EXPECT_EQ(h.decoder.ppmEscape, int(escape));
  // PPM copies leave the LZ match state alone.
  EXPECT_EQ(h.decoder.recentDistances[0], 0u);
  EXPECT_EQ(h.decoder.lastMatchLength, 0u);
}

}  // namespace
