// Writing filter programs and filter records.
#include "writer/filter_asm.h"

#include <string.h>  // memcpy

// Bits go in most significant first: a zero byte is appended whenever the count reaches a byte
// boundary, and a 1 bit sets 0x80 >> (bits & 7) in the current byte. For example, putBits(5, 3) on
// an empty writer gives the byte 0xA0 with bitCount 3.
void FilterBitWriter::putBits(u32 value, u32 n) {
  for (u32 i = n; i-- > 0;) {
    if ((bits & 7) == 0) out.push(0);
    if ((value >> i) & 1) out[bits >> 3] |= u8(0x80 >> (bits & 7));
    bits++;
  }
}

// The forms of readNumber: 00 + 4 bits, 01 + 8 bits (16..255), 01 0000 + 8
// bits (0xFFFFFF00..0xFFFFFFFF), 10 + 16 bits, 11 + 32 bits.
void FilterBitWriter::putNumber(u32 value) {
  if (value < 16) {
    putBits(0, 2);
    putBits(value, 4);
  } else if (value < 256) {
    // For 16..255 the top four of the eight bits are never all zero, which keeps this form apart
    // from the 01 0000 prefix below.
    putBits(1, 2);
    putBits(value, 8);
  } else if (value >= 0xFFFFFF00) {
    // 0xFFFFFF05 is written as 01, 0000, 00000101: 14 bits instead of the 34 of the 32-bit form.
    putBits(1, 2);
    putBits(0, 4);
    putBits(value & 0xFF, 8);
  } else if (value < 0x10000) {
    putBits(2, 2);
    putBits(value, 16);
  } else {
    putBits(3, 2);
    putBits(value, 32);
  }
}

// An empty table clears haveStatic, since emit stores the size minus one and cannot express zero
// bytes.
void FilterAssembler::setStaticData(const u8* data, u32 size) {
  staticBytes.resize(size);
  if (size > 0) memcpy(staticBytes.data(), data, size);
  haveStatic = size > 0;
}

void FilterAssembler::putOpcode(u32 opcode, bool byteMode) {
  // Opcodes 0..7 take four bits starting with 0; the others are written in six bits as opcode +
  // 24, so opcode 8 becomes 100000 and the first bit tells the two widths apart.
  if (opcode < 8) {
    bits.putBits(opcode, 4);
  } else {
    bits.putBits(opcode + 24, 6);
  }
  if (opcodeTraits[opcode] & OPCODE_BYTE_MODE) bits.putBits(byteMode ? 1 : 0, 1);
}

void FilterAssembler::putOperand(const AsmOperand& op, bool byteMode) {
  switch (op.mode) {
    case OPERAND_REGISTER:
      bits.putBits(8 | (op.value & 7), 4);
      break;
    case OPERAND_IMMEDIATE:
      bits.putBits(0, 2);
      if (byteMode)
        bits.putBits(op.value & 0xFF, 8);
      else
        bits.putNumber(op.value);
      break;
    case OPERAND_MEMORY:
      // An absolute address always uses 0111 + number, even for base 0; a register with base 0
      // takes the shorter 010 form.
      if (op.absolute) {
        bits.putBits(7, 4);  // 0111
        bits.putNumber(op.base);
      } else if (op.base == 0) {
        bits.putBits(2, 3);  // 010 + register
        bits.putBits(op.value & 7, 3);
      } else {
        bits.putBits(6, 4);  // 0110 + register
        bits.putBits(op.value & 7, 3);
        bits.putNumber(op.base);
      }
      break;
    default:
      break;
  }
}

void FilterAssembler::emit(u32 opcode, AsmOperand a, AsmOperand b, bool byteMode) {
  // The static-data header goes out only before the first instruction, while nothing at all has
  // been written.
  if (count == 0 && bits.bitCount() == 0) {
    // Static data comes first: one bit telling whether there is any.
    bits.putBits(haveStatic ? 1 : 0, 1);
    if (haveStatic) {
      bits.putNumber(u32(staticBytes.used()) - 1);
      for (size_t i = 0; i < staticBytes.used(); i++) bits.putByte(staticBytes[i]);
    }
  }
  putOpcode(opcode, byteMode);
  u32 operands = opcodeTraits[opcode] & OPCODE_OPERANDS;
  if (operands > 0) putOperand(a, byteMode);
  if (operands > 1) putOperand(b, byteMode);
  count++;
}

// Immediates 0..255 are the relative forms, so an instruction index is stored plus 256: target 3
// becomes 259.
void FilterAssembler::jump(u32 opcode, u32 target) { emit(opcode, asmImm(target + 256)); }

void FilterAssembler::jumpRaw(u32 opcode, u32 immediate) { emit(opcode, asmImm(immediate)); }

void FilterAssembler::finish(GrowBuffer<u8>& code) {
  if (count == 0 && bits.bitCount() == 0) bits.putBits(0, 1);
  // Nops are 6 bits and keep the parity of the bit count, so an odd count first gets the 13-bit
  // mov; after that a remainder of 2, 4 or 6 bits takes one, two or three nops.
  if (bits.bitCount() & 1) {
    emit(OP_MOV, asmReg(0), asmReg(0), true);

  }
  while (bits.bitCount() & 7) {
    emit(OP_NOP);

  }
  finalCount = count + 1;
  const GrowBuffer<u8>& body = bits.bytes();
  code.resize(body.used() + 1);
  u8 check = 0;
  for (size_t i = 0; i < body.used(); i++) {
    code[i + 1] = body[i];
    check ^= body[i];
  }
  code[0] = check;
}

// ---- records ----

void writeFilterRecordBody(const FilterRecordFields& fields, u8& first, GrowBuffer<u8>& body) {
  FilterBitWriter w;
  first = 0;
  if (fields.withNumber) {
    // The first byte's flags: 0x80 number, 0x40 short start, 0x20 block size, 0x10 registers, 0x08
    // data; the code has no flag, so only the caller decides when it is present.
    first |= 0x80;
    w.putNumber(fields.numberField);
  }
  // Starts of 258..513 fit the short number form with the 0x40 flag.
  u32 start = fields.startOffset;
  // A start of 300 becomes 42 with 0x40; 257 or 514 stay in the full number form.
  if (start >= 258 && start - 258 < 256) {
    first |= 0x40;
    start -= 258;
  }
  w.putNumber(start);
  if (fields.withBlockSize) {
    first |= 0x20;
    w.putNumber(fields.blockSize);
  }
  if (fields.registerMask & 0x7F) {
    first |= 0x10;
    w.putBits(fields.registerMask & 0x7F, 7);
    for (u32 i = 0; i < 7; i++)
      if (fields.registerMask & (1u << i)) w.putNumber(fields.registers[i]);
  }
  if (fields.code) {
    w.putNumber(fields.codeSize);
    for (u32 i = 0; i < fields.codeSize; i++) w.putByte(fields.code[i]);
  }
  if (fields.withData) {
    first |= 0x08;
    w.putNumber(fields.dataSize);
    for (u32 i = 0; i < fields.dataSize; i++) w.putByte(fields.data[i]);
  }
  const GrowBuffer<u8>& bytes = w.bytes();
  body.resize(bytes.used());
  if (bytes.used() > 0) memcpy(body.data(), bytes.data(), bytes.used());
}

bool writeFilterRecord(const FilterRecordFields& fields, GrowBuffer<u8>& out) {
  u8 first;
  GrowBuffer<u8> body;
  writeFilterRecordBody(fields, first, body);
  u32 size = u32(body.used());
  if (size > 0xFFFF) return false;
  out.resize(0);
  // Sizes 1..6 sit in the first byte, 7..262 take one more byte, anything
  // else two (high byte first).
  if (size >= 1 && size <= 6) {
    out.push(u8(first | (size - 1)));
  } else if (size >= 7 && size <= 262) {
    // A 100-byte body gives first | 6, then 93.
    out.push(u8(first | 6));
    out.push(u8(size - 7));
  } else {
    // A 0-byte body also lands here; 300 bytes give first | 7, 0x01, 0x2C.
    out.push(u8(first | 7));
    out.push(u8(size >> 8));
    out.push(u8(size & 0xFF));
  }
  for (u32 i = 0; i < size; i++) out.push(body[i]);
  return true;
}
