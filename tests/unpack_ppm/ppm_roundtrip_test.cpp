// Round trips through the writer's encoder and the module's decoder: text
// and binary data at every kind of order, restarts of an exhausted model,
// blocks that continue a model, and the escape commands.
#include <gtest/gtest.h>

#include "ppm_support.h"

using namespace ppmtest;

namespace {

struct RoundTripCase {
  const char* name;
  u32 order;
  u32 memoryMb;
  bool text;
  size_t size;
};

class PpmRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PpmRoundTrip, DecodesWhatWasEncoded) {
  const RoundTripCase& c = GetParam();
  std::vector<u8> data = c.text ? makeText(c.size, c.order) : makeBinary(c.size, c.order);
  std::vector<u8> stream = encodeBlock(data, c.order, c.memoryMb);
  ASSERT_FALSE(stream.empty());
  if (c.text) {
    EXPECT_LT(stream.size(), data.size() / 3) << "text should compress well";
  }
  bool failed = false;
  std::vector<u8> decoded = decodeBlock(stream, data.size(), &failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(decoded.size(), data.size());
  EXPECT_TRUE(decoded == data);
}

const RoundTripCase kRoundTrips[] = {
    {"text2", 2, 4, true, 150000},     {"text4", 4, 4, true, 150000},   {"text6", 6, 4, true, 150000},
    {"text8", 8, 4, true, 150000},     {"text16", 16, 4, true, 150000}, {"text64", 64, 4, true, 150000},
    {"binary2", 2, 4, false, 150000},  {"binary4", 4, 4, false, 150000}, {"binary6", 6, 4, false, 150000},
    {"binary8", 8, 4, false, 150000},  {"binary16", 16, 4, false, 150000},
    {"binary64", 64, 4, false, 150000},
};

INSTANTIATE_TEST_SUITE_P(Orders, PpmRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Text and binary data in turn, so that the model keeps growing new
// contexts.
std::vector<u8> mixedData(size_t size) {
  std::vector<u8> data;
  u32 seed = 1;
  while (data.size() < size) {
    std::vector<u8> part = (seed & 1) ? makeText(150000, seed) : makeBinary(100000, seed);
    data.insert(data.end(), part.begin(), part.end());
    seed++;
  }
  data.resize(size);
  return data;
}

TEST(PpmRestart, ExhaustedModelRestartsTheSameWayOnBothSides) {
  // 1 MiB of model memory over 3 MiB of varied data at order 8: the memory
  // runs out again and again. A restart empties the text area, which
  // otherwise shrinks by at most one byte per symbol.
  std::vector<u8> data = mixedData(3u << 20);
  PpmEncoder enc;
  std::vector<u8> stream;
  ASSERT_TRUE(enc.startBlock(stream, 8, 1));
  u32 restarts = 0;
  u32 previousTop = 0;
  bool grewIntoText = false;
  const u32 initialBase = 131128;
  for (u8 b : data) {
    ASSERT_TRUE(enc.encodeSymbol(b));
    u32 top = enc.model.allocator.textTop;
    if (top + 1 < previousTop) restarts++;
    if (enc.model.allocator.unitsBase < initialBase) grewIntoText = true;
    previousTop = top;
  }
  enc.flush();
  EXPECT_GE(restarts, 3u);
  EXPECT_TRUE(grewIntoText);

  Feeder feed(stream);
  PpmModel dec;
  int escape = 2;
  ASSERT_TRUE(dec.startPpmBlock(feed.reader, escape));
  size_t mismatches = 0;
  for (size_t i = 0; i < data.size(); i++) {
    feed.topUp();
    int c = dec.decodePpmByte();
    ASSERT_GE(c, 0) << "at byte " << i;
    if (u8(c) != data[i]) mismatches++;
  }
  EXPECT_EQ(mismatches, 0u);
  // Both models ended in the same place of the same memory layout.
  const ModelAllocator& ea = enc.model.allocator;
  const ModelAllocator& da = dec.allocator;
  EXPECT_EQ(da.textTop, ea.textTop);
  EXPECT_EQ(da.unitsBase, ea.unitsBase);
  EXPECT_EQ(da.lowFree, ea.lowFree);
  EXPECT_EQ(da.highFree, ea.highFree);
  EXPECT_EQ(da.mergeCountdown, ea.mergeCountdown);
  EXPECT_EQ(dec.currentContext, enc.model.currentContext);
  EXPECT_EQ(0, memcmp(da.arenaStart, ea.arenaStart, da.allocationSize()));
  EXPECT_EQ(feed.consumed(), stream.size());
}

// The LZ decoder's view of a PPM block: the escape byte, the commands behind
// it, and blocks that continue the model (possibly with a new escape byte).
TEST(PpmCommands, EscapeCommandsGoOutAsModelSymbols) {
  PpmEncoder enc;
  std::vector<u8> stream;
  std::vector<u8> expected;  // the raw model symbols
  ASSERT_TRUE(enc.startBlock(stream, 4, 1));
  EXPECT_EQ(enc.escape(), 2);
  const u8 text[] = "escape \x02 byte";
  for (size_t i = 0; i + 1 < sizeof(text); i++) {
    ASSERT_TRUE(enc.encodeLiteral(text[i]));
    expected.push_back(text[i]);
    if (text[i] == 2) expected.push_back(1);
  }
  ASSERT_TRUE(enc.encodeMatch(40, 0x123456));
  expected.insert(expected.end(), {2, 4, 0x12, 0x34, 0x54, 8});
  ASSERT_TRUE(enc.encodeMatch(287, 2));
  expected.insert(expected.end(), {2, 4, 0, 0, 0, 255});
  EXPECT_FALSE(enc.encodeMatch(31, 2));
  EXPECT_FALSE(enc.encodeMatch(32, 0x1000002));
  ASSERT_TRUE(enc.encodeRun(259));
  expected.insert(expected.end(), {2, 5, 255});
  EXPECT_FALSE(enc.encodeRun(3));
  // Filter records: sizes 1-6 in the first byte, 7-262 with one more byte,
  // others with two (high byte first).
  std::vector<u8> record(1000);
  for (size_t i = 0; i < record.size(); i++) record[i] = u8(i * 7);
  const struct {
    u32 size;
    std::vector<u8> head;
  } records[] = {{3, {0x82}}, {7, {0x86, 0}}, {262, {0x86, 255}}, {263, {0x87, 1, 7}}, {1000, {0x87, 3, 0xE8}}};
  for (const auto& r : records) {
    ASSERT_TRUE(enc.encodeFilterRecord(0x80, record.data(), r.size));
    expected.insert(expected.end(), {2, 3});
    expected.insert(expected.end(), r.head.begin(), r.head.end());
    expected.insert(expected.end(), record.begin(), record.begin() + r.size);
  }
  ASSERT_TRUE(enc.encodeNewTables());
  expected.insert(expected.end(), {2, 0});
  size_t firstBlockEnd = stream.size();
  // The next block goes on with the model and switches the escape to 0xFF.
  ASSERT_TRUE(enc.continueBlock(stream, 0xFF));
  EXPECT_EQ(stream[firstBlockEnd], 0xC0);
  EXPECT_EQ(stream[firstBlockEnd + 1], 0xFF);
  const u8 more[] = {'o', 'k', 2, 0xFF};
  for (u8 b : more) {
    ASSERT_TRUE(enc.encodeLiteral(b));
    expected.push_back(b);
  }
  expected.push_back(1);
  ASSERT_TRUE(enc.encodeEndOfData());
  expected.insert(expected.end(), {0xFF, 2});

  Feeder feed(stream);
  PpmModel dec;
  int escape = 2;
  ASSERT_TRUE(dec.startPpmBlock(feed.reader, escape));
  std::vector<u8> got;
  size_t firstBlockSymbols = expected.size() - 7;  // o k 2 FF 1 FF 2
  for (size_t i = 0; i < expected.size(); i++) {
    if (i == firstBlockSymbols) {
      // The first block ends exactly where the second header starts.
      EXPECT_EQ(feed.consumed(), firstBlockEnd);
      ASSERT_TRUE(dec.startPpmBlock(feed.reader, escape));
      EXPECT_EQ(escape, 0xFF);
    }
    feed.topUp();
    int c = dec.decodePpmByte();
    ASSERT_GE(c, 0) << i;
    got.push_back(u8(c));
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(feed.consumed(), stream.size());
}

}  // namespace
