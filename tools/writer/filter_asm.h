// Writing filter programs and filter records: a bit writer, the number and
// operand encodings of the filter machine, a small assembler, and the byte
// form of the records that the LZ and PPM streams carry.
//
// Belongs to the archive writer and the tests; never linked into the module.
#pragma once

#include "platform/memory.h"  // GrowBuffer
#include "platform/types.h"
#include "unpack/filter_machine.h"  // opcodes, operand modes

// Bits most significant first, as BitReader takes them.
class FilterBitWriter {
public:
  // The low n bits of value (n <= 32), highest first.
  void putBits(u32 value, u32 n);
  void putByte(u8 value) { putBits(value, 8); }
  // Shortest form that readNumber decodes to value.
  void putNumber(u32 value);
  u32 bitCount() const { return bits; }
  // The bytes written, the last one padded with zero bits.
  const GrowBuffer<u8>& bytes() const { return out; }

private:
  GrowBuffer<u8> out;
  u32 bits = 0;
};

struct AsmOperand {
  u32 mode = OPERAND_NONE;
  // Register number (register and memory operands) or immediate value.
  u32 value = 0;
  u32 base = 0;
  // Memory operand addressed by base alone.
  bool absolute = false;
};

inline AsmOperand asmReg(u32 r) { return {OPERAND_REGISTER, r, 0, false}; }
inline AsmOperand asmImm(u32 v) { return {OPERAND_IMMEDIATE, v, 0, false}; }
// [Rr + base]
inline AsmOperand asmMem(u32 r, u32 base = 0) { return {OPERAND_MEMORY, r, base, false}; }
// [base]
inline AsmOperand asmMemAt(u32 base) { return {OPERAND_MEMORY, 0, base, true}; }

// Assembles a program instruction by instruction. Instruction indexes count
// from 0 in emission order; jump targets are such indexes.
class FilterAssembler {
public:
  // Static data (placed behind the global data when the program runs).
  void setStaticData(const u8* data, u32 size);
  // Index the next instruction gets.
  u32 here() const { return count; }
  void emit(u32 opcode, AsmOperand a = AsmOperand(), AsmOperand b = AsmOperand(), bool byteMode = false);
  // A jump or call to instruction index target, in the absolute form.
  void jump(u32 opcode, u32 target);
  // A jump or call with a raw immediate as the stream carries it (0..255 are
  // the relative forms); for tests of the target rules.
  void jumpRaw(u32 opcode, u32 immediate);
  // The code bytes: the check byte, then the bits. When the instructions do
  // not end on a byte boundary, a `mov` of R0 to itself (byte form, 13 bits)
  // and/or `nop`s (6 bits each) are appended so that the parser finds no
  // half instruction in the padding; they change nothing when run.
  void finish(GrowBuffer<u8>& code);
  // Instructions the parser will produce: emitted, padding and final ret.
  u32 parsedCount() const { return finalCount; }

private:
  void putOperand(const AsmOperand& op, bool byteMode);
  void putOpcode(u32 opcode, bool byteMode);

  FilterBitWriter bits;
  GrowBuffer<u8> staticBytes;
  bool haveStatic = false;
  u32 count = 0;
  u32 finalCount = 0;
};

// ---- filter records ----

struct FilterRecordFields {
  // The filter number as coded: 0 clears all filters and defines filter 0,
  // k > 0 selects filter k - 1. Without it the last filter is used again.
  bool withNumber = false;
  u32 numberField = 0;
  // Distance from the decoder's window position to the block start.
  u32 startOffset = 0;
  // Without a block size the filter's previous one is used again.
  bool withBlockSize = false;
  u32 blockSize = 0;
  // Bit i set: R i (0..6) gets registers[i].
  u32 registerMask = 0;
  u32 registers[7] = {};
  // Program code: required exactly when the record defines a new filter.
  const u8* code = nullptr;
  u32 codeSize = 0;
  // Data bytes for the global area.
  bool withData = false;
  const u8* data = nullptr;
  u32 dataSize = 0;
};

// The first byte (flags; its low 3 bits still 0) and the body of a record.
void writeFilterRecordBody(const FilterRecordFields& fields, u8& first, GrowBuffer<u8>& body);
// The whole record as both streams carry it: the first byte with the size
// code, the size bytes, the body. False when the body exceeds 65,535 bytes.
bool writeFilterRecord(const FilterRecordFields& fields, GrowBuffer<u8>& out);
