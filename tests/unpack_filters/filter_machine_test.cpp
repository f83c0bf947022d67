// The filter machine: number and operand decoding, instruction semantics on
// small assembled programs (expected values worked out from the instruction
// definitions), the step budget, records and their bookkeeping, the flush
// of pending filters, and robustness against damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "filter_test_util.h"
#include "writer/filter_asm.h"
#include "writer/filter_encode.h"

using namespace filtertest;

namespace {

// ---- numbers, operands, jump targets ----

TEST(FilterMachine, ReadNumberForms) {
  struct Case {
    const char* bits;
    u32 value;
    int consumed;
  } cases[] = {
      {"00 0101", 5, 6},
      {"00 1111", 15, 6},
      {"01 0011 1100", 0x3C, 10},
      {"01 1111 1111", 0xFF, 10},
      {"01 0000 0111 1011", 0xFFFFFF7B, 14},
      {"01 0000 0000 0000", 0xFFFFFF00, 14},
      {"01 0000 1111 1111", 0xFFFFFFFF, 14},
      {"10 1010 1011 1100 1101", 0xABCD, 18},
      {"11 0001 0010 0011 0100 0101 0110 0111 1000", 0x12345678, 34},
  };
  for (const Case& c : cases) {
    std::vector<u8> bytes = bitsToBytes(c.bits);
    bytes.resize(bytes.size() + 4, 0);
    BitReader r;
    r.loadBytes(bytes.data(), u32(bytes.size()));
    EXPECT_EQ(FilterMachine::readNumber(r), c.value) << c.bits;
    EXPECT_EQ(r.position * 8 + r.bitOffset, c.consumed) << c.bits;
  }
}

TEST(FilterMachine, WrittenNumbersReadBack) {
  std::mt19937 rng(7);
  std::vector<u32> values = {0, 15, 16, 255, 256, 0xFFFF, 0x10000, 0xFFFFFEFF, 0xFFFFFF00, 0xFFFFFFFF};
  for (int i = 0; i < 2000; i++) values.push_back(rng() >> (rng() % 32));
  FilterBitWriter w;
  for (u32 v : values) w.putNumber(v);
  std::vector<u8> bytes(w.bytes().data(), w.bytes().data() + w.bytes().used());
  BitReader r;
  r.loadBytes(bytes.data(), u32(bytes.size()));
  for (u32 v : values) ASSERT_EQ(FilterMachine::readNumber(r), v);
}

// One instruction decoded from hand-written bits: mov R1, [R2 + 0x10].
TEST(FilterMachine, OperandDecoding) {
  std::vector<u8> body = bitsToBytes(
      "0"               // no static data
      "0000 0"          // mov, byte flag clear
      "1 001"           // R1
      "0110 010 01 00010000");  // [R2 + number 0x10]
  u8 check = 0;
  for (u8 b : body) check ^= b;
  std::vector<u8> code = {check};
  code.insert(code.end(), body.begin(), body.end());
  FilterMachine m;
  FilterProgram p;
  m.parseProgram(code.data(), u32(code.size()), p);
  ASSERT_GE(p.instructionCount, 2u);
  const FilterInstruction& in = p.instructions[0];
  EXPECT_EQ(in.opcode, u32(OP_MOV));
  EXPECT_FALSE(in.byteMode);
  EXPECT_EQ(in.op1.mode, u32(OPERAND_REGISTER));
  EXPECT_EQ(in.op1.value, 1u);
  EXPECT_EQ(in.op1.ref, &m.registers[1]);
  EXPECT_EQ(in.op2.mode, u32(OPERAND_MEMORY));
  EXPECT_EQ(in.op2.ref, &m.registers[2]);
  EXPECT_EQ(in.op2.base, 0x10u);

  // The other memory forms and a byte immediate: add.b [R5], 0x7F;
  // mov [0x1234], R0.
  body = bitsToBytes(
      "0"
      "0010 1 010 101 00 01111111"  // add, byte flag, [R5], immediate 0x7F (8 bits)
      "0000 0 0111 10 0001001000110100 1000");  // mov [number 0x1234], R0
  check = 0;
  for (u8 b : body) check ^= b;
  code = {check};
  code.insert(code.end(), body.begin(), body.end());
  FilterProgram q;
  m.parseProgram(code.data(), u32(code.size()), q);
  ASSERT_GE(q.instructionCount, 3u);
  EXPECT_EQ(q.instructions[0].opcode, u32(OP_ADD));
  EXPECT_TRUE(q.instructions[0].byteMode);
  EXPECT_EQ(q.instructions[0].op1.mode, u32(OPERAND_MEMORY));
  EXPECT_EQ(q.instructions[0].op1.ref, &m.registers[5]);
  EXPECT_EQ(q.instructions[0].op1.base, 0u);
  EXPECT_EQ(q.instructions[0].op2.mode, u32(OPERAND_IMMEDIATE));
  EXPECT_EQ(q.instructions[0].op2.value, 0x7Fu);
  EXPECT_EQ(q.instructions[1].op1.mode, u32(OPERAND_MEMORY));
  EXPECT_EQ(q.instructions[1].op1.base, 0x1234u);
  EXPECT_EQ(*q.instructions[1].op1.ref, 0u);  // no register: its own zero value
  EXPECT_EQ(q.instructions[1].op2.ref, &m.registers[0]);
}

TEST(FilterMachine, JumpTargets) {
  // A jump placed at instruction 10; immediates 0..255 are relative to it.
  struct Case {
    u32 immediate;
    u32 target;
  } cases[] = {{0, 10},   {7, 17},   {8, 2},    {15, 9},   {16, 18},       {135, 137},
               {136, u32(10 - 128)}, {255, 1}, {256, 0},  {300, 44}, {256 + 70000, 70000}};
  for (const Case& c : cases) {
    FilterAssembler a;
    for (int i = 0; i < 10; i++) a.emit(OP_NOP);
    a.jumpRaw(OP_JMP, c.immediate);
    GrowBuffer<u8> code;
    a.finish(code);
    FilterMachine m;
    FilterProgram p;
    m.parseProgram(code.data(), u32(code.used()), p);
    ASSERT_GT(p.instructionCount, 10u);
    EXPECT_EQ(p.instructions[10].op1.value, c.target) << c.immediate;
  }
  // Only one-operand jumps with an immediate are converted: a register
  // operand keeps its register number.
  FilterAssembler a;
  a.emit(OP_JMP, asmReg(3));
  GrowBuffer<u8> code;
  a.finish(code);
  FilterMachine m;
  FilterProgram p;
  m.parseProgram(code.data(), u32(code.used()), p);
  EXPECT_EQ(p.instructions[0].op1.value, 3u);
}

// ---- instruction semantics ----

struct Outcome {
  std::vector<std::pair<int, u32>> registers;  // register, expected value
  u32 flags;
};

struct SemanticsCase {
  const char* name;
  std::vector<u32> initial;  // R0.. as scheduled
  std::function<void(FilterAssembler&)> program;
  Outcome expected;
};

void runCase(const SemanticsCase& c) {
  FilterAssembler a;
  c.program(a);
  GrowBuffer<u8> code;
  a.finish(code);
  auto m = std::make_unique<FilterMachine>();
  m->ensureMemory();
  memset(m->memory, 0, FILTER_MEMORY_SIZE + FILTER_MEMORY_SPARE);
  FilterProgram p;
  m->parseProgram(code.data(), u32(code.used()), p);
  for (size_t i = 0; i < c.initial.size(); i++) p.initialRegisters[i] = c.initial[i];
  m->executeProgram(p);
  for (auto& r : c.expected.registers)
    EXPECT_EQ(m->registers[r.first], r.second) << c.name << ": R" << r.first;
  EXPECT_EQ(m->flags, c.expected.flags) << c.name;
}

const u32 Z = FLAG_ZERO, C = FLAG_CARRY, S = FLAG_SIGN;

TEST(FilterMachine, ArithmeticAndFlags) {
  using A = FilterAssembler&;
  const SemanticsCase cases[] = {
      {"mov", {}, [](A a) { a.emit(OP_MOV, asmReg(0), asmImm(0x12345678)); }, {{{0, 0x12345678}}, 0}},
      {"add to zero", {0xFFFFFFFF, 1}, [](A a) { a.emit(OP_ADD, asmReg(0), asmReg(1)); }, {{{0, 0}}, Z}},
      {"add carry", {0xFFFFFFFF, 2}, [](A a) { a.emit(OP_ADD, asmReg(0), asmReg(1)); }, {{{0, 1}}, C}},
      {"add sign", {0x7FFFFFFF, 1}, [](A a) { a.emit(OP_ADD, asmReg(0), asmReg(1)); },
       {{{0, 0x80000000}}, S}},
      // Byte add of 0xFF and 1: the 32-bit sum 0x100 is neither zero nor
      // negative, the stored low byte is 0 and the upper bytes stay.
      {"add.b", {0x123400FF}, [](A a) { a.emit(OP_ADD, asmReg(0), asmImm(1), true); },
       {{{0, 0x12340000}}, 0}},
      {"sub borrow", {5, 7}, [](A a) { a.emit(OP_SUB, asmReg(0), asmReg(1)); },
       {{{0, 0xFFFFFFFE}}, C | S}},
      {"sub zero", {7, 7}, [](A a) { a.emit(OP_SUB, asmReg(0), asmReg(1)); }, {{{0, 0}}, Z}},
      {"cmp equal", {9, 9}, [](A a) { a.emit(OP_CMP, asmReg(0), asmReg(1)); }, {{{0, 9}}, Z}},
      {"cmp below", {1, 2}, [](A a) { a.emit(OP_CMP, asmReg(0), asmReg(1)); }, {{{0, 1}}, C | S}},
      {"cmp above", {0x90000000, 1}, [](A a) { a.emit(OP_CMP, asmReg(0), asmReg(1)); },
       {{{0, 0x90000000}}, S}},
      // inc/dec set only zero and sign; a carry from before is cleared.
      {"inc wraps", {0xFFFFFFFF, 1, 0xFFFFFFFF},
       [](A a) {
         a.emit(OP_ADD, asmReg(2), asmReg(1));  // carry set
         a.emit(OP_INC, asmReg(0));
       },
       {{{0, 0}}, Z}},
      {"dec", {0}, [](A a) { a.emit(OP_DEC, asmReg(0)); }, {{{0, 0xFFFFFFFF}}, S}},
      {"xor", {0xF0F0, 0xFF00}, [](A a) { a.emit(OP_XOR, asmReg(0), asmReg(1)); }, {{{0, 0x0FF0}}, 0}},
      {"and", {0xF0F0, 0x0F0F}, [](A a) { a.emit(OP_AND, asmReg(0), asmReg(1)); }, {{{0, 0}}, Z}},
      {"or", {0x80000000, 1}, [](A a) { a.emit(OP_OR, asmReg(0), asmReg(1)); }, {{{0, 0x80000001}}, S}},
      {"test", {0x80000001, 0x80000000}, [](A a) { a.emit(OP_TEST, asmReg(0), asmReg(1)); },
       {{{0, 0x80000001}}, S}},
      // not leaves the flags of the compare before it.
      {"not", {0x0F0F0F0F},
       [](A a) {
         a.emit(OP_CMP, asmReg(1), asmReg(1));
         a.emit(OP_NOT, asmReg(0));
       },
       {{{0, 0xF0F0F0F0}}, Z}},
      {"shl carry", {0x80000001, 1}, [](A a) { a.emit(OP_SHL, asmReg(0), asmReg(1)); }, {{{0, 2}}, C}},
      // Shift by 0: the carry is bit 31 of a << 31, the lowest bit of a.
      {"shl by 0", {0x00000003, 0}, [](A a) { a.emit(OP_SHL, asmReg(0), asmReg(1)); }, {{{0, 3}}, C}},
      {"shl to zero", {0x80000000, 1}, [](A a) { a.emit(OP_SHL, asmReg(0), asmReg(1)); }, {{{0, 0}}, Z | C}},
      {"shr carry", {3, 1}, [](A a) { a.emit(OP_SHR, asmReg(0), asmReg(1)); }, {{{0, 1}}, C}},
      {"shr 33 is 1", {6, 33}, [](A a) { a.emit(OP_SHR, asmReg(0), asmReg(1)); }, {{{0, 3}}, 0}},
      {"sar", {0x80000000, 4}, [](A a) { a.emit(OP_SAR, asmReg(0), asmReg(1)); }, {{{0, 0xF8000000}}, S}},
      {"sar carry", {0x80000018, 4}, [](A a) { a.emit(OP_SAR, asmReg(0), asmReg(1)); },
       {{{0, 0xF8000001}}, S | C}},
      {"neg zero", {0}, [](A a) { a.emit(OP_NEG, asmReg(0)); }, {{{0, 0}}, Z}},
      {"neg one", {1}, [](A a) { a.emit(OP_NEG, asmReg(0)); }, {{{0, 0xFFFFFFFF}}, S | C}},
      {"neg small", {0xFFFFFFFF}, [](A a) { a.emit(OP_NEG, asmReg(0)); }, {{{0, 1}}, C}},
      {"xchg", {1, 2}, [](A a) { a.emit(OP_XCHG, asmReg(0), asmReg(1)); }, {{{0, 2}, {1, 1}}, 0}},
      {"xchg.b", {0x1111AA, 0x2222BB}, [](A a) { a.emit(OP_XCHG, asmReg(0), asmReg(1), true); },
       {{{0, 0x1111BB}, {1, 0x2222AA}}, 0}},
      {"mul", {0x10001, 0x10001}, [](A a) { a.emit(OP_MUL, asmReg(0), asmReg(1)); }, {{{0, 0x20001}}, 0}},
      {"div", {7, 2}, [](A a) { a.emit(OP_DIV, asmReg(0), asmReg(1)); }, {{{0, 3}}, 0}},
      {"div by 0", {7, 0}, [](A a) { a.emit(OP_DIV, asmReg(0), asmReg(1)); }, {{{0, 7}}, 0}},
      {"adc", {0xFFFFFFFF, 1, 5, 6},
       [](A a) {
         a.emit(OP_ADD, asmReg(0), asmReg(1));  // zero flag only: carry clear
         a.emit(OP_ADD, asmReg(0), asmImm(0xFFFFFFFF));  // 0 + ~0: no carry
         a.emit(OP_CMP, asmReg(1), asmImm(2));           // 1 - 2: carry
         a.emit(OP_ADC, asmReg(2), asmReg(3));
       },
       {{{2, 12}}, 0}},
      // r = a with a carry in: a + 0xFFFFFFFF + 1 = a sets the carry.
      {"adc equal", {1, 2, 5, 0xFFFFFFFF},
       [](A a) {
         a.emit(OP_CMP, asmReg(0), asmReg(1));
         a.emit(OP_ADC, asmReg(2), asmReg(3));
       },
       {{{2, 5}}, C}},
      {"sbb", {1, 2, 10, 3},
       [](A a) {
         a.emit(OP_CMP, asmReg(0), asmReg(1));
         a.emit(OP_SBB, asmReg(2), asmReg(3));
       },
       {{{2, 6}}, 0}},
      {"sbb equal", {1, 2, 10, 0xFFFFFFFF},
       [](A a) {
         a.emit(OP_CMP, asmReg(0), asmReg(1));
         a.emit(OP_SBB, asmReg(2), asmReg(3));
       },
       {{{2, 10}}, C}},
      {"movzx movsx", {0, 0, 0x1280},
       [](A a) {
         a.emit(OP_MOVZX, asmReg(0), asmReg(2));
         a.emit(OP_MOVSX, asmReg(1), asmReg(2));
       },
       {{{0, 0x80}, {1, 0xFFFFFF80}}, 0}},
      // Registers at the start: R3 = global area, R7 = end of memory.
      {"start registers", {}, [](A a) { a.emit(OP_NOP); },
       {{{3, 0}, {7, FILTER_MEMORY_SIZE}}, 0}},
  };
  for (const SemanticsCase& c : cases) runCase(c);
}

TEST(FilterMachine, StackAndControlFlow) {
  using A = FilterAssembler&;
  const SemanticsCase cases[] = {
      {"push pop", {0xDEAD},
       [](A a) {
         a.emit(OP_PUSH, asmReg(0));
         a.emit(OP_POP, asmReg(1));
       },
       {{{1, 0xDEAD}, {7, FILTER_MEMORY_SIZE}}, 0}},
      {"push writes below R7", {0xBEEF},
       [](A a) {
         a.emit(OP_PUSH, asmReg(0));
         a.emit(OP_MOV, asmReg(2), asmMemAt(FILTER_MEMORY_SIZE - 4));
         a.emit(OP_MOV, asmReg(6), asmReg(7));
       },
       {{{2, 0xBEEF}, {6, FILTER_MEMORY_SIZE - 4}}, 0}},
      // pusha: R0 at R7 - 4 ... R7 (as it was) at R7 - 32.
      {"pusha layout", {10, 11, 12, 13, 14, 15, 16},
       [](A a) {
         a.emit(OP_PUSHA);
         a.emit(OP_MOV, asmReg(0), asmMemAt(FILTER_MEMORY_SIZE - 4));
         a.emit(OP_MOV, asmReg(1), asmMemAt(FILTER_MEMORY_SIZE - 32));
         a.emit(OP_MOV, asmReg(2), asmReg(7));
       },
       {{{0, 10}, {1, FILTER_MEMORY_SIZE}, {2, FILTER_MEMORY_SIZE - 32}}, 0}},
      {"pusha popa restore", {10, 11, 12, 13, 14, 15, 16},
       [](A a) {
         a.emit(OP_PUSHA);
         for (u32 r = 0; r < 7; r++) a.emit(OP_MOV, asmReg(r), asmImm(99));
         a.emit(OP_POPA);
       },
       {{{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}, {6, 16}, {7, FILTER_MEMORY_SIZE}}, 0}},
      {"pushf popf", {1, 2},
       [](A a) {
         a.emit(OP_CMP, asmReg(0), asmReg(1));  // C | S
         a.emit(OP_PUSHF);
         a.emit(OP_CMP, asmReg(0), asmReg(0));  // Z
         a.emit(OP_POP, asmReg(5));
         a.emit(OP_PUSH, asmReg(5));
         a.emit(OP_POPF);
       },
       {{{5, C | S}}, C | S}},
      // call pushes the index of the next instruction; ret returns there.
      {"call ret", {},
       [](A a) {
         a.jump(OP_CALL, 3);                        // 0
         a.emit(OP_MOV, asmReg(1), asmImm(2));      // 1
         a.jump(OP_JMP, 1000);                      // 2: ends the run
         a.emit(OP_MOV, asmReg(0), asmImm(1));      // 3
         a.emit(OP_MOV, asmReg(2), asmMemAt(FILTER_MEMORY_SIZE - 4));  // 4
         a.emit(OP_RET);                            // 5
       },
       {{{0, 1}, {1, 2}, {2, 1}, {7, FILTER_MEMORY_SIZE}}, 0}},
      // A ret with nothing pushed ends the run at once.
      {"ret ends", {},
       [](A a) {
         a.emit(OP_RET);
         a.emit(OP_MOV, asmReg(0), asmImm(1));
       },
       {{{0, 0}}, 0}},
      // A loop: R0 counts down from 5, R1 counts the passes.
      {"loop with jnz", {5},
       [](A a) {
         a.emit(OP_INC, asmReg(1));  // 0
         a.emit(OP_DEC, asmReg(0));  // 1
         a.jump(OP_JNZ, 0);          // 2
       },
       {{{0, 0}, {1, 5}}, Z}},
  };
  for (const SemanticsCase& c : cases) runCase(c);
}

TEST(FilterMachine, ConditionalJumps) {
  // Flags from cmp a, b; each jump either skips "mov R0, 1" or not.
  struct Case {
    u32 opcode;
    u32 a, b;
    bool taken;
  } cases[] = {
      {OP_JZ, 1, 1, true},      {OP_JZ, 1, 2, false},     {OP_JNZ, 1, 2, true},  {OP_JNZ, 3, 3, false},
      {OP_JS, 1, 2, true},      {OP_JS, 2, 1, false},     {OP_JNS, 2, 1, true},  {OP_JNS, 1, 2, false},
      {OP_JB, 1, 2, true},      {OP_JB, 2, 1, false},     {OP_JB, 2, 2, false},  {OP_JAE, 2, 1, true},
      {OP_JAE, 2, 2, true},     {OP_JAE, 1, 2, false},    {OP_JBE, 2, 2, true},  {OP_JBE, 1, 2, true},
      {OP_JBE, 3, 2, false},    {OP_JA, 3, 2, true},      {OP_JA, 2, 2, false},  {OP_JA, 1, 2, false},
  };
  for (const Case& c : cases) {
    SemanticsCase sc{"jump",
                     {0, c.a, c.b},
                     [&c](FilterAssembler& a) {
                       a.emit(OP_CMP, asmReg(1), asmReg(2));
                       a.jump(c.opcode, 3);
                       a.emit(OP_MOV, asmReg(0), asmImm(1));
                       a.emit(OP_NOP);
                     },
                     {{{0, c.taken ? 0u : 1u}}, 0}};
    FilterAssembler a;
    sc.program(a);
    GrowBuffer<u8> code;
    a.finish(code);
    FilterMachine m;
    m.ensureMemory();
    FilterProgram p;
    m.parseProgram(code.data(), u32(code.used()), p);
    p.initialRegisters[1] = c.a;
    p.initialRegisters[2] = c.b;
    m.executeProgram(p);
    EXPECT_EQ(m.registers[0], c.taken ? 0u : 1u) << c.opcode << " " << c.a << "," << c.b;
  }
}

TEST(FilterMachine, MemoryAddressesWrap) {
  auto m = std::make_unique<FilterMachine>();
  m->ensureMemory();
  memset(m->memory, 0, FILTER_MEMORY_SIZE + FILTER_MEMORY_SPARE);
  FilterAssembler a;
  a.emit(OP_MOV, asmMem(1, 0x10), asmReg(0));       // (0xFFFFFFF8 + 0x10) & mask = 8
  a.emit(OP_MOV, asmMemAt(0x7FFFF), asmReg(0));     // 0x3FFFF: into the spare bytes
  a.emit(OP_MOV, asmReg(2), asmMemAt(0x3FFFF), true);
  a.emit(OP_MOV, asmReg(3), asmMem(4, 0x40008));    // R4 = 0 here: address 8
  GrowBuffer<u8> code;
  a.finish(code);
  FilterProgram p;
  m->parseProgram(code.data(), u32(code.used()), p);
  p.initialRegisters[0] = 0xA1B2C3D4;
  p.initialRegisters[1] = 0xFFFFFFF8;
  p.initialRegisters[4] = 0;
  m->executeProgram(p);
  EXPECT_EQ(read32(m->memory + 8), 0xA1B2C3D4u);
  EXPECT_EQ(m->memory[0x3FFFF], 0xD4);
  EXPECT_EQ(m->registers[2], 0xD4u);
  EXPECT_EQ(m->registers[3], 0xA1B2C3D4u);
}

TEST(FilterMachine, LoadMachineMemoryStaysInside) {
  auto m = std::make_unique<FilterMachine>();
  m->ensureMemory();
  memset(m->memory, 0, FILTER_MEMORY_SIZE + FILTER_MEMORY_SPARE);
  std::vector<u8> data = randomBytes(0x100, 21);
  // Cut at the end of memory; the spare bytes stay untouched.
  m->loadMachineMemory(FILTER_MEMORY_SIZE - 0x10, data.data(), 0x100);
  EXPECT_EQ(memcmp(m->memory + FILTER_MEMORY_SIZE - 0x10, data.data(), 0x10), 0);
  for (u32 i = 0; i < FILTER_MEMORY_SPARE; i++) EXPECT_EQ(m->memory[FILTER_MEMORY_SIZE + i], 0);
  // Positions at or past the end load nothing.
  m->loadMachineMemory(FILTER_MEMORY_SIZE, data.data(), 0x100);
  for (u32 i = 0; i < FILTER_MEMORY_SPARE; i++) EXPECT_EQ(m->memory[FILTER_MEMORY_SIZE + i], 0);
  // Overlapping moves inside the memory (a filter's output chained to the
  // next run) behave like memmove.
  memcpy(m->memory + 0x1000, data.data(), 0x100);
  m->loadMachineMemory(0x1010, m->memory + 0x1000, 0x100);
  EXPECT_EQ(memcmp(m->memory + 0x1010, data.data(), 0x100), 0);
  m->loadMachineMemory(0x1010, m->memory + 0x1010, 0x100);  // already there
  EXPECT_EQ(memcmp(m->memory + 0x1010, data.data(), 0x100), 0);
}

// ---- results, budget, programs ----

TEST(FilterMachine, ResultLocation) {
  struct Case {
    u32 address, size;
    u32 outAddress, outSize;
  } cases[] = {
      {0, 100, 0, 100},
      {0x1000, 0x2000, 0x1000, 0x2000},
      {0x3FFF0, 0x0F, 0x3FFF0, 0x0F},
      {0x3FFF0, 0x10, 0, 0},                 // reaches the end of memory: empty
      {0x7FFF0, 0x40005, 0x3FFF0, 5},        // both masked first
  };
  for (const Case& c : cases) {
    FilterAssembler a;
    a.emit(OP_MOV, asmMemAt(FILTER_GLOBAL_ADDRESS + 0x20), asmImm(c.address));
    a.emit(OP_MOV, asmMemAt(FILTER_GLOBAL_ADDRESS + 0x1C), asmImm(c.size));
    GrowBuffer<u8> code;
    a.finish(code);
    FilterMachine m;
    m.ensureMemory();
    FilterProgram p;
    m.parseProgram(code.data(), u32(code.used()), p);
    m.executeProgram(p);
    EXPECT_EQ(p.outputData, m.memory + c.outAddress) << c.address;
    EXPECT_EQ(p.outputSize, c.outSize) << c.address;
  }
}

TEST(FilterMachine, StepBudgetStopsAnEndlessLoopAndDisablesTheProgram) {
  // inc, jmp back: every pass costs 2 steps, and the budget is checked at
  // the jump, so the run stops after 25,000,000 / 2 passes.
  FilterAssembler a;
  a.emit(OP_INC, asmReg(0));
  a.jump(OP_JMP, 0);
  GrowBuffer<u8> code;
  a.finish(code);
  FilterMachine m;
  m.ensureMemory();
  FilterProgram p;
  m.parseProgram(code.data(), u32(code.used()), p);
  p.instructions[1].op1.value = 0;  // the jump goes back to 0
  EXPECT_FALSE(m.interpret(p.instructions.data(), p.instructionCount));
  EXPECT_EQ(m.registers[0], 12500000u);

  m.registers[0] = 0;
  m.executeProgram(p);
  EXPECT_EQ(p.instructions[0].opcode, u32(OP_RET));  // disabled
  m.executeProgram(p);                                 // passes through at once
  EXPECT_EQ(m.registers[0], 0u);
}

TEST(FilterMachine, TransferToTheInstructionCountEnds) {
  FilterAssembler a;
  a.emit(OP_MOV, asmReg(0), asmImm(1));
  a.jump(OP_JMP, 3);  // padding may follow; the count is what the parser saw
  a.emit(OP_MOV, asmReg(0), asmImm(2));
  GrowBuffer<u8> code;
  a.finish(code);
  FilterMachine m;
  m.ensureMemory();
  FilterProgram p;
  m.parseProgram(code.data(), u32(code.used()), p);
  EXPECT_EQ(p.instructionCount, a.parsedCount());
  p.instructions[1].op1.value = p.instructionCount;
  EXPECT_TRUE(m.interpret(p.instructions.data(), p.instructionCount));
  EXPECT_EQ(m.registers[0], 1u);
  p.instructions[1].op1.value = p.instructionCount - 1;  // the final ret
  m.registers[7] = FILTER_MEMORY_SIZE;
  EXPECT_TRUE(m.interpret(p.instructions.data(), p.instructionCount));
}

TEST(FilterMachine, StandardProgramsAreRecognised) {
  const FilterKind kinds[] = {FilterKind::x86Call,      FilterKind::x86CallJump, FilterKind::ia64Branch,
                              FilterKind::rgbPredict,   FilterKind::audioPredict, FilterKind::delta,
                              FilterKind::upperCase};
  for (FilterKind kind : kinds) {
    GrowBuffer<u8> code;
    ASSERT_TRUE(standardFilterCode(kind, code));
    u8 check = 0;
    for (size_t i = 1; i < code.used(); i++) check ^= code[i];
    EXPECT_EQ(code[0], check);
    EXPECT_EQ(FilterMachine::recogniseStandardFilter(code.data(), u32(code.used())), u32(kind));
    FilterMachine m;
    FilterProgram p;
    m.parseProgram(code.data(), u32(code.used()), p);
    ASSERT_EQ(p.instructionCount, 2u);
    EXPECT_EQ(p.instructions[0].opcode, u32(OP_STANDARD));
    EXPECT_EQ(p.instructions[0].op1.value, u32(kind));
    EXPECT_EQ(p.instructions[1].opcode, u32(OP_RET));

    // A wrong check byte makes the program a bare ret.
    code[0] ^= 1;
    FilterProgram q;
    m.parseProgram(code.data(), u32(code.used()), q);
    ASSERT_EQ(q.instructionCount, 1u);
    EXPECT_EQ(q.instructions[0].opcode, u32(OP_RET));
  }
  const u8 nothing[4] = {0, 0, 0, 0};
  EXPECT_EQ(FilterMachine::recogniseStandardFilter(nothing, 4), 0u);
}

TEST(FilterMachine, StaticDataFollowsGlobalData) {
  const u8 table[5] = {9, 8, 7, 6, 5};
  FilterAssembler a;
  a.setStaticData(table, 5);
  a.emit(OP_MOV, asmReg(0), asmMemAt(FILTER_GLOBAL_ADDRESS + 64));
  a.emit(OP_MOVZX, asmReg(1), asmMemAt(FILTER_GLOBAL_ADDRESS + 64 + 4));
  GrowBuffer<u8> code;
  a.finish(code);
  FilterMachine m;
  m.ensureMemory();
  FilterProgram p;
  m.parseProgram(code.data(), u32(code.used()), p);
  ASSERT_EQ(p.staticData.used(), 5u);
  p.globalData.resize(64);
  memset(p.globalData.data(), 0, 64);
  m.executeProgram(p);
  EXPECT_EQ(m.registers[0], 0x06070809u);
  EXPECT_EQ(m.registers[1], 5u);
}

// A program doing what the native delta filter does: for every channel c,
// for d = n + c step channels below 2n: prev -= next input byte; [d] = prev.
void assembleDelta(FilterAssembler& a) {
  const u32 END = 1000;
  a.emit(OP_MOV, asmMemAt(FILTER_GLOBAL_ADDRESS + 0x20), asmReg(4));  // 0 result at n
  a.emit(OP_CMP, asmReg(4), asmImm(0x1E000));                         // 1
  a.jump(OP_JAE, END);                                                // 2
  a.emit(OP_MOV, asmReg(1), asmImm(0));                               // 3 s
  a.emit(OP_MOV, asmReg(2), asmImm(0));                               // 4 c
  a.emit(OP_MOV, asmReg(3), asmReg(4));                               // 5
  a.emit(OP_ADD, asmReg(3), asmReg(4));                               // 6 end = 2n
  a.emit(OP_CMP, asmReg(2), asmReg(0));                               // 7 channel loop
  a.jump(OP_JAE, END);                                                // 8
  a.emit(OP_MOV, asmReg(5), asmImm(0));                               // 9 prev
  a.emit(OP_MOV, asmReg(6), asmReg(2));                               // 10
  a.emit(OP_ADD, asmReg(6), asmReg(4));                               // 11 d = n + c
  a.emit(OP_CMP, asmReg(6), asmReg(3));                               // 12 byte loop
  a.jump(OP_JAE, 19);                                                 // 13
  a.emit(OP_SUB, asmReg(5), asmMem(1), true);                         // 14
  a.emit(OP_MOV, asmMem(6), asmReg(5), true);                         // 15
  a.emit(OP_INC, asmReg(1));                                          // 16
  a.emit(OP_ADD, asmReg(6), asmReg(0));                               // 17
  a.jump(OP_JMP, 12);                                                 // 18
  a.emit(OP_INC, asmReg(2));                                          // 19
  a.jump(OP_JMP, 7);                                                  // 20
}

TEST(FilterMachine, InterpretedDeltaEqualsNativeDelta) {
  FilterAssembler a;
  assembleDelta(a);
  GrowBuffer<u8> code;
  a.finish(code);
  auto m = std::make_unique<FilterMachine>();
  m->ensureMemory();
  FilterProgram p;
  m->parseProgram(code.data(), u32(code.used()), p);
  ASSERT_NE(p.instructions[0].opcode, u32(OP_STANDARD));

  for (u32 n : {0u, 1u, 5u, 1000u, 65536u}) {
    for (u32 channels : {0u, 1u, 2u, 3u, 4u, 7u}) {
      std::vector<u8> block = randomBytes(n, n * 31 + channels);
      MachineImage native;
      native.load(block);
      native.registers[0] = channels;
      native.run(FilterKind::delta);

      memset(m->memory, 0xCC, FILTER_MEMORY_SIZE);
      if (n) memcpy(m->memory, block.data(), n);
      p.globalData.resize(64);
      memset(p.globalData.data(), 0, 64);
      write32(p.globalData.data() + 0x1C, n);
      u32 regs[7] = {channels, 0, 0, FILTER_GLOBAL_ADDRESS, n, 0, 0};
      memcpy(p.initialRegisters, regs, sizeof regs);
      m->executeProgram(p);
      ASSERT_EQ(p.instructions[0].opcode, u32(OP_MOV)) << "the program must not run out of steps";
      std::vector<u8> interpreted(p.outputData, p.outputData + p.outputSize);
      EXPECT_EQ(interpreted, native.result()) << n << " bytes, " << channels << " channels";
      EXPECT_EQ(p.outputData - m->memory, long(native.resultAddress()));
    }
  }
}

// ---- records ----

struct RecordBytes {
  u8 first;
  GrowBuffer<u8> body;
  explicit RecordBytes(const FilterRecordFields& f) { writeFilterRecordBody(f, first, body); }
};

bool add(FilterMachine& m, const FilterRecordFields& f, u32 windowPos = 0, u32 writePos = 0) {
  RecordBytes r(f);
  return m.addFilter(r.first, r.body.data(), u32(r.body.used()), windowPos, writePos);
}

FilterRecord* lastPending(FilterMachine& m) {
  for (size_t i = m.pendingFilters.used(); i-- > 0;)
    if (m.pendingFilters[i]) return m.pendingFilters[i];
  return nullptr;
}

TEST(FilterRecords, HandWrittenRecordDefinesAndSchedules) {
  // Flags 0x80 (number) and 0x20 (block size); number 1 = filter 0 (new),
  // start 5, block size 16, code size 1, the code byte 0 (a valid check byte
  // over no other bytes: the program is a bare ret).
  std::vector<u8> body = bitsToBytes("000001 000101 01 00010000 000001 00000000");
  FilterMachine m;
  ASSERT_TRUE(m.addFilter(0xA0, body.data(), u32(body.size()), 1000, 1000));
  ASSERT_EQ(m.definedFilters.used(), 1u);
  FilterRecord* r = lastPending(m);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->windowStart, 1005u);
  EXPECT_EQ(r->blockSize, 16u);
  EXPECT_EQ(r->useCount, 0u);
  EXPECT_FALSE(r->deferOnce);
  EXPECT_EQ(r->program.instructionCount, 1u);
  EXPECT_EQ(r->program.sharedInstructions, m.definedFilters[0]->program.instructions.data());
  const u32 regs[7] = {0, 0, 0, FILTER_GLOBAL_ADDRESS, 16, 0, 0};
  for (int i = 0; i < 7; i++) EXPECT_EQ(r->program.initialRegisters[i], regs[i]);
  ASSERT_EQ(r->program.globalData.used(), 64u);
  const u8* g = r->program.globalData.data();
  for (int i = 0; i < 7; i++) EXPECT_EQ(read32(g + 4 * i), regs[i]);
  EXPECT_EQ(read32(g + 0x1C), 16u);
  EXPECT_EQ(read32(g + 0x20), 0u);
  EXPECT_EQ(read32(g + 0x2C), 0u);
  for (int i = 0x30; i < 0x40; i++) EXPECT_EQ(g[i], 0);
}

TEST(FilterRecords, NumbersReuseAndReset) {
  GrowBuffer<u8> x86;
  ASSERT_TRUE(standardFilterCode(FilterKind::x86Call, x86));
  FilterMachine m;

  // First record of a file: no number means filter 0, which is new.
  FilterRecordFields f;
  f.startOffset = 10;
  f.withBlockSize = true;
  f.blockSize = 100;
  f.registerMask = 0x05;  // R0 and R2
  f.registers[0] = 7;
  f.registers[2] = 9;
  f.code = x86.data();
  f.codeSize = u32(x86.used());
  ASSERT_TRUE(add(m, f));
  FilterRecord* r = lastPending(m);
  EXPECT_EQ(r->program.initialRegisters[0], 7u);
  EXPECT_EQ(r->program.initialRegisters[1], 0u);
  EXPECT_EQ(r->program.initialRegisters[2], 9u);
  EXPECT_EQ(read32(r->program.globalData.data() + 8), 9u);

  // Again without number and block size: filter 0, use count 1, size 100;
  // a start of 300 travels with the 0x40 flag.
  FilterRecordFields again;
  again.startOffset = 300;
  RecordBytes bytes(again);
  EXPECT_EQ(bytes.first & 0x40, 0x40);
  ASSERT_TRUE(m.addFilter(bytes.first, bytes.body.data(), u32(bytes.body.used()), 50, 50));
  r = lastPending(m);
  EXPECT_EQ(r->windowStart, 350u);
  EXPECT_EQ(r->blockSize, 100u);
  EXPECT_EQ(r->useCount, 1u);
  EXPECT_EQ(read32(r->program.globalData.data() + 0x2C), 1u);
  EXPECT_EQ(r->program.initialRegisters[5], 1u);
  EXPECT_EQ(m.definedFilters[0]->useCount, 1u);

  // Number 2 = filter 1 = the number of definitions: a new filter, whose
  // block size starts from 0.
  FilterRecordFields second;
  second.withNumber = true;
  second.numberField = 2;
  second.code = x86.data();
  second.codeSize = u32(x86.used());
  ASSERT_TRUE(add(m, second));
  EXPECT_EQ(m.definedFilters.used(), 2u);
  EXPECT_EQ(lastPending(m)->blockSize, 0u);
  EXPECT_EQ(m.lastFilterIndex, 1u);

  // Number 4 = filter 3, beyond the next free number: failure.
  FilterRecordFields tooFar;
  tooFar.withNumber = true;
  tooFar.numberField = 4;
  size_t pending = m.pendingFilters.used();
  EXPECT_FALSE(add(m, tooFar));
  EXPECT_EQ(m.pendingFilters.used(), pending);

  // Number 0: everything is cleared and filter 0 defined anew.
  FilterRecordFields reset;
  reset.withNumber = true;
  reset.numberField = 0;
  reset.code = x86.data();
  reset.codeSize = u32(x86.used());
  ASSERT_TRUE(add(m, reset));
  EXPECT_EQ(m.definedFilters.used(), 1u);
  size_t live = 0;
  for (size_t i = 0; i < m.pendingFilters.used(); i++) live += m.pendingFilters[i] != nullptr;
  EXPECT_EQ(live, 1u);
  EXPECT_EQ(lastPending(m)->useCount, 0u);
}

TEST(FilterRecords, FailuresOfCodeAndDataSizes) {
  FilterMachine m;
  // A new filter with code size 0: failure, the run is removed again, the
  // definition stays with an empty program.
  FilterRecordFields empty;
  const u8 none[1] = {0};
  empty.code = none;
  empty.codeSize = 0;
  EXPECT_FALSE(add(m, empty));
  EXPECT_EQ(lastPending(m), nullptr);
  ASSERT_EQ(m.definedFilters.used(), 1u);
  EXPECT_EQ(m.definedFilters[0]->program.instructionCount, 0u);

  // Reusing it schedules a run that passes its block through.
  FilterRecordFields reuse;
  reuse.withBlockSize = true;
  reuse.blockSize = 4;
  ASSERT_TRUE(add(m, reuse));
  FilterRecord* r = lastPending(m);
  ASSERT_NE(r, nullptr);
  const u8 block[4] = {1, 2, 3, 4};
  m.loadMachineMemory(0, block, 4);
  m.runFilter(*r, 0);
  EXPECT_EQ(r->program.outputData, m.memory);
  EXPECT_EQ(r->program.outputSize, 4u);

  // Code size 65,536: failure.
  FilterRecordFields huge;
  huge.withNumber = true;
  huge.numberField = 2;
  std::vector<u8> big(0x10000, 0);
  huge.code = big.data();
  huge.codeSize = 0x10000;
  EXPECT_FALSE(add(m, huge));

  // Data size 65,536: failure, but the run stays scheduled.
  FilterRecordFields data;
  data.withNumber = true;
  data.numberField = 1;
  data.withData = true;
  data.data = big.data();
  data.dataSize = 0x10000;
  size_t before = 0;
  for (size_t i = 0; i < m.pendingFilters.used(); i++) before += m.pendingFilters[i] != nullptr;
  EXPECT_FALSE(add(m, data));
  size_t after = 0;
  for (size_t i = 0; i < m.pendingFilters.used(); i++) after += m.pendingFilters[i] != nullptr;
  EXPECT_EQ(after, before + 1);

  // Data below the limit lands at offset 64 of the global data.
  FilterRecordFields small;
  const u8 bytes[3] = {0xAA, 0xBB, 0xCC};
  small.withData = true;
  small.data = bytes;
  small.dataSize = 3;
  ASSERT_TRUE(add(m, small));
  r = lastPending(m);
  ASSERT_EQ(r->program.globalData.used(), 67u);
  EXPECT_EQ(r->program.globalData[64], 0xAA);
  EXPECT_EQ(r->program.globalData[66], 0xCC);
}

// The framing both streams carry: the body size in the low 3 bits of the
// first byte (1..6), or one more byte (7..262), or two (high byte first).
TEST(FilterRecords, FramingOfTheBodySize) {
  struct Case {
    u32 dataSize;  // makes the body this long: see below
    u8 sizeCode;
    std::vector<u8> sizeBytes;
  } cases[] = {
      // Body bits: start 0 (6), the data size (6 bits below 16, 10 below
      // 256, 18 below 65536), then 8 per data byte.
      {0, 1, {}},         // 12 bits: 2 bytes
      {4, 5, {}},         // 44 bits: 6 bytes
      {5, 6, {0}},        // 52 bits: 7 bytes
      {259, 6, {255}},    // 2096 bits: 262 bytes
      {260, 7, {1, 7}},   // 2104 bits: 263 bytes
  };
  std::vector<u8> payload(300, 0x41);
  for (const Case& c : cases) {
    FilterRecordFields f;
    f.withData = true;
    f.data = payload.data();
    f.dataSize = c.dataSize;
    u8 first;
    GrowBuffer<u8> body;
    writeFilterRecordBody(f, first, body);
    GrowBuffer<u8> framed;
    ASSERT_TRUE(writeFilterRecord(f, framed));
    EXPECT_EQ(framed[0] & 7, c.sizeCode) << body.used();
    EXPECT_EQ(framed[0] & ~7, first);
    ASSERT_EQ(framed.used(), 1 + c.sizeBytes.size() + body.used());
    for (size_t i = 0; i < c.sizeBytes.size(); i++) EXPECT_EQ(framed[1 + i], c.sizeBytes[i]) << body.used();
    // Decoding the size as the stream readers do gives the body length.
    u32 size = (framed[0] & 7) + 1;
    if (size == 7) size = framed[1] + 7u;
    if (size == 8) size = (u32(framed[1]) << 8) | framed[2];
    EXPECT_EQ(size, body.used());
  }
}

TEST(FilterRecords, DeferOnce) {
  GrowBuffer<u8> code;
  ASSERT_TRUE(standardFilterCode(FilterKind::delta, code));
  struct Case {
    u32 windowPos, writePos, start;
    bool defer;
  } cases[] = {
      {100, 100, 5, false},        // everything written
      {100, 50, 5, false},         // unwritten data behind windowPos
      {100, 110, 20, true},        // writePos 10 ahead, block starts 20 ahead
      {100, 110, 10, true},        // exactly at writePos
      {100, 110, 5, false},
      {0x3FFFF0, 0x10, 0x30, true},  // across the window end
  };
  for (const Case& c : cases) {
    FilterMachine m;
    FilterRecordFields f;
    f.startOffset = c.start;
    f.code = code.data();
    f.codeSize = u32(code.used());
    ASSERT_TRUE(add(m, f, c.windowPos, c.writePos));
    EXPECT_EQ(lastPending(m)->deferOnce, c.defer) << c.windowPos << " " << c.writePos << " " << c.start;
  }
}

TEST(FilterRecords, PendingListReusesEmptyEntriesInOrder) {
  GrowBuffer<u8> code;
  ASSERT_TRUE(standardFilterCode(FilterKind::delta, code));
  FilterMachine m;
  FilterRecordFields f;
  f.code = code.data();
  f.codeSize = u32(code.used());
  for (u32 i = 0; i < 3; i++) {
    f.startOffset = i;
    ASSERT_TRUE(add(m, f));
    f.code = nullptr;
  }
  // Runs 0 and 1 done: the remaining run moves to the front, the new one
  // follows it.
  delete m.pendingFilters[0];
  m.pendingFilters[0] = nullptr;
  delete m.pendingFilters[1];
  m.pendingFilters[1] = nullptr;
  f.startOffset = 7;
  ASSERT_TRUE(add(m, f));
  ASSERT_EQ(m.pendingFilters.used(), 3u);
  EXPECT_EQ(m.pendingFilters[0]->windowStart, 2u);
  EXPECT_EQ(m.pendingFilters[1]->windowStart, 7u);
  EXPECT_EQ(m.pendingFilters[2], nullptr);
}

// ---- flushing the window ----

struct FlushFixture {
  std::vector<u8> window = std::vector<u8>(FILTER_WINDOW_SIZE, 0);
  FilterMachine m;
  GrowBuffer<u8> x86, delta;
  FlushFixture() {
    standardFilterCode(FilterKind::x86CallJump, x86);
    standardFilterCode(FilterKind::delta, delta);
  }
  // Schedules a filter (filter number k; defined on first use).
  void schedule(u32 number, const GrowBuffer<u8>& code, bool define, u32 start, u32 size, u32 r0,
                u32 windowPos, u32 writePos) {
    FilterRecordFields f;
    f.withNumber = true;
    f.numberField = number + 1;
    f.startOffset = (start - windowPos) & FILTER_WINDOW_MASK;
    f.withBlockSize = true;
    f.blockSize = size;
    f.registerMask = 1;
    f.registers[0] = r0;
    if (define) {
      f.code = code.data();
      f.codeSize = u32(code.used());
    }
    ASSERT_TRUE(add(m, f, windowPos, writePos));
  }
};

std::vector<u8> nativeFilter(FilterKind kind, const std::vector<u8>& block, u32 r0, u32 filePosition) {
  MachineImage img;
  img.load(block);
  img.registers[0] = r0;
  img.registers[6] = filePosition;
  img.run(kind);
  return img.result();
}

TEST(FilterFlush, FiltersCompleteBlocksAndWaitsForIncompleteOnes) {
  FlushFixture fx;
  std::vector<u8> data = randomBytes(5000, 11);
  for (size_t i = 0; i + 5 < data.size(); i += 37) {
    data[i] = 0xE8;
    write32(&data[i + 1], u32(i));  // near calls, as the encoder leaves them
  }
  memcpy(fx.window.data(), data.data(), data.size());
  fx.schedule(0, fx.x86, true, 1000, 2000, 0, 0, 0);

  // Only 2500 bytes decoded: the block is incomplete, the flush stops at its
  // start.
  CollectingOutput out(fx.window.data());
  u32 writePos = fx.m.flushWindow(fx.window.data(), 0, 2500, out);
  EXPECT_EQ(writePos, 1000u);
  EXPECT_EQ(out.bytes, std::vector<u8>(data.begin(), data.begin() + 1000));

  // The rest decoded: the block is filtered with R6 = its file position.
  writePos = fx.m.flushWindow(fx.window.data(), writePos, 5000, out);
  EXPECT_EQ(writePos, 5000u);
  std::vector<u8> expected(data.begin(), data.begin() + 1000);
  std::vector<u8> block(data.begin() + 1000, data.begin() + 3000);
  std::vector<u8> filtered = nativeFilter(FilterKind::x86CallJump, block, 0, 1000);
  EXPECT_NE(filtered, block);
  expected.insert(expected.end(), filtered.begin(), filtered.end());
  expected.insert(expected.end(), data.begin() + 3000, data.end());
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(out.filteredWrites, 1);
  EXPECT_EQ(lastPending(fx.m), nullptr);
}

TEST(FilterFlush, ChainsFiltersOnTheSameBlock) {
  FlushFixture fx;
  std::vector<u8> data = randomBytes(3000, 12);
  memcpy(fx.window.data(), data.data(), data.size());
  fx.schedule(0, fx.delta, true, 500, 1000, 1, 0, 0);
  fx.schedule(0, fx.delta, false, 500, 1000, 2, 0, 0);  // same block, the first's output size
  CollectingOutput out(fx.window.data());
  EXPECT_EQ(fx.m.flushWindow(fx.window.data(), 0, 3000, out), 3000u);
  std::vector<u8> block(data.begin() + 500, data.begin() + 1500);
  std::vector<u8> twice = nativeFilter(FilterKind::delta, nativeFilter(FilterKind::delta, block, 1, 0), 2, 0);
  std::vector<u8> expected(data.begin(), data.begin() + 500);
  expected.insert(expected.end(), twice.begin(), twice.end());
  expected.insert(expected.end(), data.begin() + 1500, data.end());
  EXPECT_EQ(out.bytes, expected);
  EXPECT_EQ(out.filteredWrites, 1);
}

TEST(FilterFlush, BlockAcrossTheWindowEnd) {
  FlushFixture fx;
  const u32 from = FILTER_WINDOW_SIZE - 0x100;
  std::vector<u8> data = randomBytes(0x200, 13);
  memcpy(fx.window.data() + from, data.data(), 0x100);
  memcpy(fx.window.data(), data.data() + 0x100, 0x100);
  fx.schedule(0, fx.delta, true, FILTER_WINDOW_SIZE - 0x80, 0x100, 3, from, from);
  CollectingOutput out(fx.window.data());
  EXPECT_EQ(fx.m.flushWindow(fx.window.data(), from, 0x100, out), 0x100u);
  std::vector<u8> block(data.begin() + 0x80, data.begin() + 0x180);
  std::vector<u8> expected(data.begin(), data.begin() + 0x80);
  std::vector<u8> filtered = nativeFilter(FilterKind::delta, block, 3, 0);
  expected.insert(expected.end(), filtered.begin(), filtered.end());
  expected.insert(expected.end(), data.begin() + 0x180, data.end());
  EXPECT_EQ(out.bytes, expected);
}

TEST(FilterFlush, DeferredRunIsSkippedOnce) {
  FlushFixture fx;
  std::vector<u8> data = randomBytes(100, 14);
  memcpy(fx.window.data(), data.data(), data.size());
  fx.schedule(0, fx.delta, true, 10, 20, 1, 0, 0);
  FilterRecord* r = lastPending(fx.m);
  r->deferOnce = true;
  CollectingOutput out(fx.window.data());
  EXPECT_EQ(fx.m.flushWindow(fx.window.data(), 0, 100, out), 100u);
  EXPECT_EQ(out.bytes, data);  // written as it is
  EXPECT_EQ(lastPending(fx.m), r);
  EXPECT_FALSE(r->deferOnce);
}

// ---- damaged input ----

TEST(FilterRobustness, RandomProgramsAndRecordsNeverCrash) {
  auto m = std::make_unique<FilterMachine>();
  m->stepBudget = 20000;
  std::mt19937 rng(99);
  std::vector<u8> window(FILTER_WINDOW_SIZE, 0);
  for (auto& b : window) b = u8(rng());
  for (int round = 0; round < 400; round++) {
    // Random code with a valid check byte, so that it is parsed and run.
    std::vector<u8> code = randomBytes(1 + rng() % 300, round);
    u8 check = 0;
    for (size_t i = 1; i < code.size(); i++) check ^= code[i];
    code[0] = check;
    FilterProgram p;
    m->ensureMemory();
    m->parseProgram(code.data(), u32(code.size()), p);
    for (int i = 0; i < 7; i++) p.initialRegisters[i] = rng();
    p.globalData.resize(64 + rng() % 100);
    m->executeProgram(p);
    ASSERT_LE(p.outputData + p.outputSize, m->memory + FILTER_MEMORY_SIZE);

    // Random record bodies with random flags, then a flush.
    std::vector<u8> body = randomBytes(rng() % 400, round + 1000);
    m->addFilter(rng() & 0xFF, body.data(), u32(body.size()), rng() & FILTER_WINDOW_MASK,
                 rng() & FILTER_WINDOW_MASK);
    if (round % 10 == 9) {
      CollectingOutput out(window.data());
      m->flushWindow(window.data(), rng() & FILTER_WINDOW_MASK, rng() & FILTER_WINDOW_MASK, out);
    }
  }
}

}  // namespace
