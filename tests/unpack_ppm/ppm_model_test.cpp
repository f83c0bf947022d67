// Rules of the model checked against values worked out by hand from the
// format description, so that a misreading shared by the encoder and the
// decoder can still show; and the block header.
#include <gtest/gtest.h>

#include "ppm_support.h"

using namespace ppmtest;

namespace {

// A model as the encoder sets it up: order 6, 1 MiB.
class FreshModel : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(enc.startBlock(out, 6, 1)); }
  PpmModel& m() { return enc.model; }
  u32 stateAt(u32 ctx, u32 index) { return m().statesOf(ctx) + PPM_STATE_SIZE * index; }
  PpmEncoder enc;
  std::vector<u8> out;
};

TEST_F(FreshModel, StartsWithTheOrderZeroContextAndItsTables) {
  u32 ctx = m().currentContext;
  EXPECT_EQ(m().topContext, ctx);
  EXPECT_EQ(m().countOf(ctx), 256u);
  EXPECT_EQ(m().freqSumOf(ctx), 257u);
  EXPECT_EQ(m().suffixOf(ctx), 0u);
  for (u32 i = 0; i < 256; i++) {
    u32 s = stateAt(ctx, i);
    ASSERT_EQ(m().symbolOf(s), i);
    ASSERT_EQ(m().freqOf(s), 1);
    ASSERT_EQ(m().successorOf(s), 0u);
  }
  // The context is the topmost unit, its states the first 128 units.
  EXPECT_EQ(ctx, 131128u + 917448u - 12u);
  EXPECT_EQ(m().statesOf(ctx), 131128u);
  EXPECT_EQ(m().orderDrop, 6);
  EXPECT_EQ(m().runStart, -7);
  EXPECT_EQ(m().runCounter, -7);
  EXPECT_EQ(m().maskRound, 1);

  // 0x4000 - base[k] / (row + 2): 16384 - 15581/2, 16384 - 7999/2,
  // 16384 - 24657/129 (column 63 is base entry 7).
  EXPECT_EQ(m().binaryScores[0][0], 8594);
  EXPECT_EQ(m().binaryScores[0][9], 12385);
  EXPECT_EQ(m().binaryScores[127][63], 16193);
  EXPECT_EQ(m().seeContexts[0][0].sum, 80);
  EXPECT_EQ(m().seeContexts[24][15].sum, 1040);
  EXPECT_EQ(m().seeContexts[7][3].shift, 3);
  EXPECT_EQ(m().seeContexts[7][3].count, 4);

  const struct {
    u32 index, see, bin;
  } tables[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 4}, {3, 3, 4}, {4, 4, 4}, {5, 4, 4}, {6, 5, 4},
                {8, 5, 4}, {9, 6, 4}, {10, 6, 6 - 2}, {11, 6, 6}, {233, 23, 6}, {234, 24, 6}, {255, 24, 6}};
  for (const auto& t : tables) {
    EXPECT_EQ(m().seeIndex[t.index], t.see) << t.index;
    EXPECT_EQ(m().binIndex[t.index], t.bin) << t.index;
  }
  EXPECT_EQ(m().highBitFlag[0x3F], 0);
  EXPECT_EQ(m().highBitFlag[0x40], 8);
  EXPECT_EQ(m().highBitFlag[0xFF], 8);
}

TEST_F(FreshModel, FirstSymbolsEvolveAsWorkedOutByHand) {
  u32 order0 = m().currentContext;
  // 'A' (65) in 256 symbols of weight 1 plus escape 1: [65, 66) of 257.
  ASSERT_TRUE(enc.encodeSymbol('A'));
  // Its frequency became 5 and it overtook '@' at index 64.
  u32 s64 = stateAt(order0, 64);
  EXPECT_EQ(m().symbolOf(s64), 'A');
  EXPECT_EQ(m().freqOf(s64), 5);
  EXPECT_EQ(m().symbolOf(stateAt(order0, 65)), '@');
  EXPECT_EQ(m().freqSumOf(order0), 261u);
  // Stored in the text; its successor is the text position behind it.
  EXPECT_EQ(m().allocator.textTop, 1u);
  EXPECT_EQ(m().allocator.at(0)[0], 'A');
  EXPECT_EQ(m().successorOf(s64), 1u);
  EXPECT_EQ(m().currentContext, order0);

  // Second 'A': [64, 69) of 261, moves to index 63 with frequency 9. Its
  // successor was a text position, so the order-1 context "A" is built:
  // cf = 8, s0 = 265 - 256 - 8 = 1, freq = 1 + (16 + 3 - 1) / 2 = 10.
  ASSERT_TRUE(enc.encodeSymbol('A'));
  u32 s63 = stateAt(order0, 63);
  EXPECT_EQ(m().symbolOf(s63), 'A');
  EXPECT_EQ(m().freqOf(s63), 9);
  u32 ctxA = m().currentContext;
  EXPECT_EQ(ctxA, order0 - 12);
  EXPECT_EQ(m().successorOf(s63), ctxA);
  EXPECT_EQ(m().countOf(ctxA), 1u);
  EXPECT_EQ(m().suffixOf(ctxA), order0);
  u32 single = ctxA + PPM_CTX_SINGLE;
  EXPECT_EQ(m().symbolOf(single), 'A');
  EXPECT_EQ(m().freqOf(single), 10);
  EXPECT_EQ(m().successorOf(single), 2u);
  EXPECT_EQ(m().orderDrop, 5);
  EXPECT_EQ(m().allocator.textTop, 2u);

  // The binary context's probability: row freq - 1 = 9; column prevHit 0 +
  // binIndex[255] 6 + high bits of 'A' 8 + 2 * 8 + 32 (run counter still
  // negative) = 62; 16384 - 0x6632 / 11 = 14006.
  u16* p = m().binaryProbability();
  EXPECT_EQ(p, &m().binaryScores[9][62]);
  EXPECT_EQ(*p, 14006);

  // 'B' escapes from "A" (p -> 14006 - 109 = 13897, escapeBase =
  // escapeInit[13] = 2) and is coded in the order-0 context with 'A'
  // excluded. "A" then gets a state array: 'A' with 2 * 10 = 20, sum
  // 20 + 2 + 1 = 23; 'B' with cf = 2 * 5 * 29 = 290 >= 6 * (9 + 23):
  // 4 + (290 >= 288) = 5, sum 28.
  ASSERT_TRUE(enc.encodeSymbol('B'));
  EXPECT_EQ(m().binaryScores[9][62], 13897);
  EXPECT_EQ(m().escapeBase, 2u);
  EXPECT_EQ(m().currentContext, order0);
  EXPECT_EQ(m().runCounter, -7);
  EXPECT_EQ(m().countOf(ctxA), 2u);
  EXPECT_EQ(m().freqSumOf(ctxA), 28u);
  u32 a0 = stateAt(ctxA, 0), a1 = stateAt(ctxA, 1);
  EXPECT_EQ(m().symbolOf(a0), 'A');
  EXPECT_EQ(m().freqOf(a0), 20);
  EXPECT_EQ(m().successorOf(a0), 2u);
  EXPECT_EQ(m().symbolOf(a1), 'B');
  EXPECT_EQ(m().freqOf(a1), 5);
  EXPECT_EQ(m().successorOf(a1), 3u);
}

TEST_F(FreshModel, OneSymbolStreamMatchesTheHandComputedBytes) {
  // Header: 0x80 | 0x20 | order code 5, memory 1 MiB - 1. 'A' narrows the
  // range to [65, 66) * (0xFFFFFFFF / 257): low = 65 * 0xFF00FF =
  // 0x40BF40BF, no byte settled; the flush writes low.
  ASSERT_TRUE(enc.encodeSymbol('A'));
  enc.flush();
  const std::vector<u8> expected = {0xA5, 0x00, 0x40, 0xBF, 0x40, 0xBF};
  EXPECT_EQ(out, expected);
  bool failed = false;
  EXPECT_EQ(decodeBlock(out, 1, &failed), std::vector<u8>{'A'});
  EXPECT_FALSE(failed);
}

TEST_F(FreshModel, WrappingMaskRoundClearsTheMasks) {
  ASSERT_TRUE(enc.encodeSymbol('A'));
  ASSERT_TRUE(enc.encodeSymbol('A'));
  // 'B' escapes from "A" and is found after the escape, which advances the
  // 8-bit round: from 255 it wraps, and the masks start afresh.
  m().maskRound = 255;
  ASSERT_TRUE(enc.encodeSymbol('B'));
  EXPECT_EQ(m().maskRound, 1);
  for (int i = 0; i < 256; i++) ASSERT_EQ(m().symbolMask[i], 0) << i;
}

TEST(PpmModelRules, FullOrderReachedAndKeptByARun) {
  // Order 2 over "AAAAA". 1st and 2nd 'A' as in the order-6 case: the second
  // builds "A" (single 'A', freq 10, successor text position 2). The 3rd is
  // a binary hit in "A" (freq 11); 'A' in the order-0 suffix gains 2 (9 ->
  // 11) and moves one place forward; "A"'s successor text position makes
  // the order-2 context "AA" with the suffix's frequency 11, and the model is
  // at full order (orderDrop 0). The 4th (freq 12 in "AA") finds a text
  // successor again: "AA" becomes its own successor. The 5th just moves there.
  PpmEncoder enc;
  std::vector<u8> out;
  ASSERT_TRUE(enc.startBlock(out, 2, 1));
  PpmModel& m = enc.model;
  u32 order0 = m.currentContext;
  for (int i = 0; i < 5; i++) ASSERT_TRUE(enc.encodeSymbol('A'));
  u32 ctxA = order0 - 12, ctxAA = order0 - 24;
  EXPECT_EQ(m.currentContext, ctxAA);
  EXPECT_EQ(m.topContext, ctxAA);
  EXPECT_EQ(m.orderDrop, 0);
  EXPECT_EQ(m.allocator.textTop, 3u);
  EXPECT_EQ(m.suffixOf(ctxAA), ctxA);
  EXPECT_EQ(m.suffixOf(ctxA), order0);
  u32 singleAA = ctxAA + PPM_CTX_SINGLE, singleA = ctxA + PPM_CTX_SINGLE;
  EXPECT_EQ(m.freqOf(singleAA), 13);
  EXPECT_EQ(m.successorOf(singleAA), ctxAA);
  EXPECT_EQ(m.freqOf(singleA), 12);
  EXPECT_EQ(m.successorOf(singleA), ctxAA);
  u32 a0 = m.statesOf(order0) + PPM_STATE_SIZE * 62;
  EXPECT_EQ(m.symbolOf(a0), 'A');
  EXPECT_EQ(m.freqOf(a0), 11);
  EXPECT_EQ(m.successorOf(a0), ctxA);
  EXPECT_EQ(m.freqSumOf(order0), 267u);
  // Three binary hits so far: the run counter climbed from -3 to 0.
  EXPECT_EQ(m.runCounter, 0);
}

// ---- hand-built contexts ----

struct StateSpec {
  u8 symbol;
  u8 freq;
};

// A context in the model's memory with the given states (successors 0).
u32 buildContext(PpmModel& m, const std::vector<StateSpec>& states, u32 freqSum, u32 suffix) {
  ModelAllocator& a = m.allocator;
  u32 ctx = a.takeContext();
  u32 array = a.takeUnits(u32(states.size() + 1) / 2);
  modelStore16(a.at(ctx) + PPM_CTX_COUNT, u32(states.size()));
  modelStore16(a.at(ctx) + PPM_CTX_FREQ_SUM, freqSum);
  modelStore32(a.at(ctx) + PPM_CTX_STATES, array);
  modelStore32(a.at(ctx) + PPM_CTX_SUFFIX, suffix);
  for (size_t i = 0; i < states.size(); i++) {
    u8* st = a.at(array) + PPM_STATE_SIZE * i;
    st[PPM_STATE_SYMBOL] = states[i].symbol;
    st[PPM_STATE_FREQ] = states[i].freq;
    modelStore32(st + PPM_STATE_SUCCESSOR, 0);
  }
  return ctx;
}

TEST_F(FreshModel, MaskedContextPicksItsSeeCell) {
  const std::vector<StateSpec> five = {{'a', 6}, {'b', 6}, {'c', 6}, {'d', 6}, {'e', 6}};
  const std::vector<StateSpec> six = {{'a', 6}, {'b', 6}, {'c', 6}, {'d', 6}, {'e', 6}, {'f', 6}};
  // X = {a 10, b 4, c 3} with 'a' excluded: d = 2 unexcluded, seeIndex[1]
  // = 1. Column: 2 * (freqSum 20 < 11 * 3) + highBits 8, plus 1 when the
  // suffix has more than d states beyond X's (six: 6 - 3 = 3 > 2).
  const struct {
    const std::vector<StateSpec>* suffixStates;
    u32 column;
  } cases[] = {{&five, 10}, {&six, 11}};
  for (const auto& c : cases) {
    u32 order0 = m().currentContext;
    u32 suffix = buildContext(m(), *c.suffixStates, 40, order0);
    u32 x = buildContext(m(), {{'a', 10}, {'b', 4}, {'c', 3}}, 20, suffix);
    m().currentContext = x;
    m().excludedCount = 1;
    m().symbolMask['a'] = m().maskRound;
    m().highBits = 8;
    SeeContext& cell = m().seeContexts[1][c.column];
    ASSERT_EQ(cell.sum, 120);  // (5 * 1 + 10) * 8
    m().maskedPrepare();
    EXPECT_EQ(m().maskedSee, &cell);
    // Mean 120 >> 3 = 15, taken from the sum; plus b and c.
    EXPECT_EQ(cell.sum, 105);
    EXPECT_EQ(m().maskedCount, 2u);
    EXPECT_EQ(m().maskedTotal, 7u);
    EXPECT_EQ(m().coder.scale, 22u);
    // An escape adds the whole scale to the cell and excludes all three.
    m().maskedEscape();
    EXPECT_EQ(cell.sum, 127);
    EXPECT_EQ(m().coder.lowCount, 7u);
    EXPECT_EQ(m().coder.highCount, 22u);
    EXPECT_EQ(m().excludedCount, 3u);
    m().currentContext = order0;
    m().maskRound++;
  }
}

// Frequencies are halved when a hit pushes one above 124.
struct HalveCase {
  const char* name;
  std::vector<StateSpec> before;
  u32 freqSum;
  i32 orderDrop;
  std::vector<StateSpec> after;
  u32 freqSumAfter;  // for one state: unused
};

class PpmHalve : public FreshModel, public ::testing::WithParamInterface<HalveCase> {};

TEST_P(PpmHalve, HalvesAsWorkedOutByHand) {
  const HalveCase& c = GetParam();
  u32 order0 = m().currentContext;
  u32 suffix = buildContext(m(), {{'a', 6}, {'b', 6}, {'c', 6}, {'d', 6}}, 40, order0);
  u32 x = buildContext(m(), c.before, c.freqSum, suffix);
  m().currentContext = x;
  m().excludedCount = 0;
  m().orderDrop = c.orderDrop;
  m().maskedPrepare();
  // The hit is 'b', found after an escape (no reordering before halving).
  u32 index = 0, low = 0;
  while (m().symbolOf(m().maskedStates[index]) != 'b') low += m().freqOf(m().maskedStates[index++]);
  m().maskedHit(index, low);
  ASSERT_EQ(m().countOf(x), u32(c.after.size()));
  if (c.after.size() == 1) {
    EXPECT_EQ(m().hitState, x + PPM_CTX_SINGLE);
    EXPECT_EQ(m().symbolOf(m().hitState), c.after[0].symbol);
    EXPECT_EQ(m().freqOf(m().hitState), c.after[0].freq);
    return;
  }
  EXPECT_EQ(m().hitState, m().statesOf(x));
  EXPECT_EQ(m().freqSumOf(x), c.freqSumAfter);
  for (size_t i = 0; i < c.after.size(); i++) {
    u32 st = m().statesOf(x) + PPM_STATE_SIZE * u32(i);
    EXPECT_EQ(m().symbolOf(st), c.after[i].symbol) << i;
    EXPECT_EQ(m().freqOf(st), c.after[i].freq) << i;
  }
}

// [a 10, b 122, c 1], sum 140: the hit makes b 126 and the sum 144; b moves
// to the front and gains 4 more (130, sum 148, escape weight 148 - 130 =
// 18). Rounding up: 65, 5, 1, escape 18 - 10 - 1 = 7 -> 7 - 3 = 4, sum 75.
// Rounding down drops c (0): escape 7 + 1 = 8 -> 4, sum 70 + 4 = 74.
// [a 1, b 123], sum 128, rounding down: b 131 -> 65, a drops, escape
// 136 - 131 - 1 + 1 = 5; b shrinks with the escape while it is above 1:
// 65 -> 33 (escape 2) -> 17 (escape 1).
// [a 3, b 121, c 9, d 30], sum 170: b 129 at the front, escape 178 - 129 =
// 49; 65, 2, 5, 15 re-sorted to b 65, d 15, c 5, a 2; escape 49 - 42 = 7
// -> 4, sum 87 + 4 = 91.
const HalveCase kHalveCases[] = {
    {"roundingUp", {{'a', 10}, {'b', 122}, {'c', 1}}, 140, 1, {{'b', 65}, {'a', 5}, {'c', 1}}, 75},
    {"roundingDownDropsZeros", {{'a', 10}, {'b', 122}, {'c', 1}}, 140, 0, {{'b', 65}, {'a', 5}}, 74},
    {"collapsesToOneState", {{'a', 1}, {'b', 123}}, 128, 0, {{'b', 17}}, 0},
    {"sortsAfterHalving", {{'a', 3}, {'b', 121}, {'c', 9}, {'d', 30}}, 170, 1,
     {{'b', 65}, {'d', 15}, {'c', 5}, {'a', 2}}, 91},
};

INSTANTIATE_TEST_SUITE_P(Cases, PpmHalve, ::testing::ValuesIn(kHalveCases),
                         [](const ::testing::TestParamInfo<HalveCase>& info) { return std::string(info.param.name); });

// ---- block headers ----

struct HeaderCase {
  const char* name;
  std::vector<u8> bytes;
  bool started;
  u32 order;        // 0: no model
  u32 modelMb;
  int escape;
};

class PpmHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PpmHeader, StartsTheModelTheHeaderAsksFor) {
  const HeaderCase& c = GetParam();
  std::vector<u8> bytes = c.bytes;
  bytes.resize(bytes.size() + 16, 0);
  Feeder feed(bytes);
  PpmModel model;
  int escape = 2;
  EXPECT_EQ(model.startPpmBlock(feed.reader, escape), c.started);
  EXPECT_EQ(escape, c.escape);
  EXPECT_EQ(model.allocator.modelSize, c.modelMb << 20);
  if (c.order != 0) {
    EXPECT_EQ(model.orderLimit, c.order);
  } else {
    EXPECT_EQ(model.decodePpmByte(), -1);
  }
}

const HeaderCase kHeaders[] = {
    {"order2", {0xA1, 0x00, 0, 0, 0, 0}, true, 2, 1, 2},
    {"order16", {0xAF, 0x03, 0, 0, 0, 0}, true, 16, 4, 2},
    {"order19", {0xB0, 0x00, 0, 0, 0, 0}, true, 19, 1, 2},
    {"order64", {0xBF, 0x00, 0, 0, 0, 0}, true, 64, 1, 2},
    {"escape", {0xE5, 0x00, 0x07, 0, 0, 0, 0}, true, 6, 1, 7},
    {"memory256", {0xA5, 0xFF, 0, 0, 0, 0}, true, 6, 256, 2},
    {"order1ReleasesTheModel", {0xA0, 0x00, 0, 0, 0, 0}, false, 0, 0, 2},
    {"continueWithoutModel", {0x80, 0, 0, 0, 0}, false, 0, 0, 2},
    {"continueWithoutModelReadsNoEscape", {0xC0, 0x09, 0, 0, 0, 0}, false, 0, 0, 2},
};

INSTANTIATE_TEST_SUITE_P(Headers, PpmHeader, ::testing::ValuesIn(kHeaders),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(PpmHeaderSequence, OrderOneAfterAModelStopsIt) {
  std::vector<u8> bytes = {0xA5, 0x00, 0, 0, 0, 0, 0xA0, 0x00, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
  bytes.resize(bytes.size() + 16, 0);
  Feeder feed(bytes);
  PpmModel model;
  int escape = 2;
  ASSERT_TRUE(model.startPpmBlock(feed.reader, escape));
  EXPECT_FALSE(model.startPpmBlock(feed.reader, escape));
  EXPECT_EQ(model.allocator.modelSize, 0u);
  EXPECT_EQ(model.decodePpmByte(), -1);
  // Nothing to continue either.
  EXPECT_FALSE(model.startPpmBlock(feed.reader, escape));
  EXPECT_EQ(model.decodePpmByte(), -1);
}

TEST(PpmEncoderOrders, OnlySendableOrdersAreAccepted) {
  const struct {
    u32 order;
    int code;
  } cases[] = {{1, -1}, {2, 1}, {16, 15}, {17, -1}, {18, -1}, {19, 16}, {22, 17}, {63, -1}, {64, 31}, {65, -1}};
  for (const auto& c : cases) EXPECT_EQ(PpmEncoder::orderCode(c.order), c.code) << c.order;
}

}  // namespace
