// The filter machine.
#include "unpack/filter_machine.h"

#include <new>       // std::nothrow for the records
#include <string.h>  // memcpy, memmove, memset

#include "crypt/crc32.h"            // recognising the standard programs
#include "platform/exit_status.h"   // reportMemoryError

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "machine words are little-endian");

inline u32 load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

inline void store32(u8* p, u32 v) { memcpy(p, &v, 4); }

// Machine memory during a run:
//   0x00000  the block to filter (up to 0x3C000 bytes); results may follow it
//   0x3C000  the global area (0x2000 bytes): globalData, then staticData
//   0x3E000  not loaded: the stack grows down from 0x40000, the initial R7
// The global data starts with fixed fields: R0..R6 as scheduled, the block
// size (which the program replaces by the result size), the result address
// (0: the block itself), the 64-bit file position of the block, the use
// count, zeros up to 0x40, then the record's data bytes.
//
// Offsets of the fixed fields of the global area.
constexpr u32 GLOBAL_REGISTERS = 0x00;
constexpr u32 GLOBAL_BLOCK_SIZE = 0x1C;
constexpr u32 GLOBAL_RESULT_ADDRESS = 0x20;
constexpr u32 GLOBAL_FILE_POSITION = 0x24;
constexpr u32 GLOBAL_USE_COUNT = 0x2C;
constexpr u32 GLOBAL_FIXED_SIZE = 0x40;

constexpr u8 B = OPCODE_BYTE_MODE;
constexpr u8 J = OPCODE_JUMP;

}  // namespace

const StandardFilterSignature standardFilterSignatures[STANDARD_FILTER_COUNT] = {
    {53, 0xAD576887, FilterKind::x86Call},      {57, 0x3CD7E57E, FilterKind::x86CallJump},
    {120, 0x3769893F, FilterKind::ia64Branch},  {29, 0x0E06077D, FilterKind::delta},
    {149, 0x1C2C5DC8, FilterKind::rgbPredict},  {216, 0xBC85E701, FilterKind::audioPredict},
    {40, 0x46B9C560, FilterKind::upperCase},
};

const u8 opcodeTraits[FILTER_OPCODE_COUNT] = {
    2 | B, 2 | B, 2 | B, 2 | B, 1 | J, 1 | J, 1 | B, 1 | B,  // mov cmp add sub jz jnz inc dec
    1 | J, 2 | B, 2 | B, 2 | B, 2 | B, 1 | J, 1 | J, 1 | J,  // jmp xor and or test js jns jb
    1 | J, 1 | J, 1 | J, 1, 1, 1 | J, 0, 1 | B,              // jbe ja jae push pop call ret not
    2 | B, 2 | B, 2 | B, 1 | B, 0, 0, 0, 0,                  // shl shr sar neg pusha popa pushf popf
    2, 2, 2 | B, 2 | B, 2 | B, 2 | B, 2 | B, 0,              // movzx movsx xchg mul div adc sbb nop
    1,                                                       // standard (internal)
};

FilterRecord* newFilterRecord() {
  FilterRecord* r = new (std::nothrow) FilterRecord;
  if (!r) reportMemoryError();
  return r;
}

FilterMachine::FilterMachine() {}

FilterMachine::~FilterMachine() {
  resetFilters();
  memFree(memory);
}

void FilterMachine::ensureMemory() {
  if (memory) return;
  // Not cleared: a program sees whatever earlier runs left, and nothing
  // valid depends on the first content.
  memory = static_cast<u8*>(memAlloc(FILTER_MEMORY_SIZE + FILTER_MEMORY_SPARE));
  if (!memory) reportMemoryError();
}

void FilterMachine::deleteRecords(GrowBuffer<FilterRecord*>& list) {
  for (size_t i = 0; i < list.used(); i++) delete list[i];
  list.resize(0);
}

void FilterMachine::resetFilters() {
  deleteRecords(definedFilters);
  deleteRecords(pendingFilters);
  lastBlockSizes.resize(0);
  lastFilterIndex = 0;
}

// ---- numbers and operands ----
//
// Numbers take 6, 10, 14, 18 or 34 bits. The two top bits choose the form:
// 00 a 4-bit value; 01 an 8-bit value whose high nibble is not 0, or, after
// a zero nibble, an 8-bit value below 0xFFFFFF00 + 256 (small negatives);
// 10 a 16-bit value; 11 a 32-bit value, high half first.
u32 FilterMachine::readNumber(BitReader& reader) {
  u32 w = reader.peek16Bounded();
  switch (w >> 14) {
    case 0:
      reader.skipBits(6);
      return (w >> 10) & 15;
    case 1:
      if (((w >> 10) & 15) == 0) {
        reader.skipBits(14);
        return 0xFFFFFF00 | ((w >> 2) & 0xFF);
      }
      reader.skipBits(10);
      return (w >> 6) & 0xFF;
    case 2: {
      reader.skipBits(2);
      u32 v = reader.peek16Bounded();
      reader.skipBits(16);
      return v;
    }
    default: {
      reader.skipBits(2);
      u32 high = reader.peek16Bounded();
      reader.skipBits(16);
      u32 low = reader.peek16Bounded();
      reader.skipBits(16);
      return (high << 16) | low;
    }
  }
}

FilterOperand FilterMachine::readOperand(BitReader& reader, bool byteFlag) {
  FilterOperand op;
  u32 w = reader.peek16Bounded();
  if (w & 0x8000) {
    op.mode = OPERAND_REGISTER;
    op.value = (w >> 12) & 7;
    op.ref = &registers[op.value];
    reader.skipBits(4);
  } else if ((w & 0xC000) == 0) {
    op.mode = OPERAND_IMMEDIATE;
    if (byteFlag) {
      op.value = (w >> 6) & 0xFF;
      reader.skipBits(10);
    } else {
      reader.skipBits(2);
      op.value = readNumber(reader);
    }
  } else {
    op.mode = OPERAND_MEMORY;
    if ((w & 0x2000) == 0) {
      op.value = (w >> 10) & 7;
      op.ref = &registers[op.value];
      op.base = 0;
      reader.skipBits(6);
    } else if ((w & 0x1000) == 0) {
      op.value = (w >> 9) & 7;
      op.ref = &registers[op.value];
      reader.skipBits(7);
      op.base = readNumber(reader);
    } else {
      op.value = 0;
      reader.skipBits(4);
      op.base = readNumber(reader);
    }
  }
  return op;
}

// ---- programs ----

u32 FilterMachine::recogniseStandardFilter(const u8* code, u32 size) {
  u32 crc = ~crc32Update(0xFFFFFFFF, code, size);
  for (const StandardFilterSignature& s : standardFilterSignatures)
    if (s.codeSize == size && s.crc == crc) return u32(s.kind);
  return 0;
}

// Operands that are not registers refer to their own value field. Pointers
// into the list are taken only now, when it no longer grows.
void FilterMachine::finishProgram(FilterProgram& program) {
  FilterInstruction* code = program.instructions.data();
  for (u32 i = 0; i < program.instructionCount; i++) {
    FilterOperand* ops[2] = {&code[i].op1, &code[i].op2};
    for (FilterOperand* op : ops)
      if (!op->ref) op->ref = &op->value;
  }
}

void FilterMachine::parseProgram(const u8* code, u32 size, FilterProgram& program) {
  BitReader& reader = codeReader;
  reader.loadBytes(code, size);
  program.instructions.resize(0);
  program.staticData.resize(0);
  program.instructionCount = 0;
  reader.skipBits(8);

  u8 check = 0;
  for (u32 i = 1; i < size; i++) check ^= code[i];
  if (size > 0 && check == code[0]) {
    u32 kind = recogniseStandardFilter(code, size);
    if (kind != 0) {
      FilterInstruction in;
      in.opcode = OP_STANDARD;
      in.op1.value = kind;
      program.instructions.push(in);
    } else {
      if (reader.peek16Bounded() & 0x8000) {
        reader.skipBits(1);
        u32 staticSize = readNumber(reader) + 1;
        // Bounded by the code: bytes are read only while code is left.
        for (u32 i = 0; i != staticSize && u32(reader.position) < size; i++) {
          program.staticData.push(u8(reader.peek16Bounded() >> 8));
          reader.skipBits(8);
        }
      } else {
        reader.skipBits(1);
      }
      while (u32(reader.position) < size) {
        FilterInstruction in;
        u32 w = reader.peek16Bounded();
        if ((w & 0x8000) == 0) {
          in.opcode = w >> 12;
          reader.skipBits(4);
        } else {
          in.opcode = (w >> 10) - 24;
          reader.skipBits(6);
        }
        u8 traits = opcodeTraits[in.opcode];
        if (traits & OPCODE_BYTE_MODE) {
          in.byteMode = (reader.peek16Bounded() >> 15) != 0;
          reader.skipBits(1);
        }
        u32 operands = traits & OPCODE_OPERANDS;
        if (operands > 0) in.op1 = readOperand(reader, in.byteMode);
        if (operands > 1) in.op2 = readOperand(reader, in.byteMode);
        // Jump immediates: 256 and above are absolute instruction indexes;
        // below, four ranges code offsets from this instruction, short ones
        // forward first: 0..7 -> 0..7, 8..15 -> -8..-1, 16..135 -> 8..127,
        // 136..255 -> -128..-9.
        if (operands == 1 && in.op1.mode == OPERAND_IMMEDIATE && (traits & OPCODE_JUMP)) {
          u32 v = in.op1.value;
          if (v >= 256) {
            v -= 256;
          } else {
            if (v >= 136)
              v -= 264;
            else if (v >= 16)
              v -= 8;
            else if (v >= 8)
              v -= 16;
            v += u32(program.instructions.used());
          }
          in.op1.value = v;
        }
        program.instructions.push(in);
      }
    }
  }
  FilterInstruction ret;
  ret.opcode = OP_RET;
  program.instructions.push(ret);
  program.instructionCount = u32(program.instructions.used());
  finishProgram(program);
}

void FilterMachine::loadMachineMemory(u32 pos, const u8* data, u32 size) {
  if (pos >= FILTER_MEMORY_SIZE || data == memory + pos) return;
  u32 room = FILTER_MEMORY_SIZE - pos;
  memmove(memory + pos, data, size < room ? size : room);
}

void FilterMachine::executeProgram(FilterProgram& program) {
  for (int i = 0; i < 7; i++) registers[i] = program.initialRegisters[i];
  u32 g = u32(program.globalData.used());
  if (g > FILTER_GLOBAL_SIZE) g = FILTER_GLOBAL_SIZE;
  if (g > 0) memcpy(memory + FILTER_GLOBAL_ADDRESS, program.globalData.data(), g);
  u32 st = u32(program.staticData.used());
  if (st > FILTER_GLOBAL_SIZE - g) st = FILTER_GLOBAL_SIZE - g;
  if (st > 0) memcpy(memory + FILTER_GLOBAL_ADDRESS + g, program.staticData.data(), st);
  registers[7] = FILTER_MEMORY_SIZE;
  flags = 0;

  FilterInstruction* code =
      program.sharedInstructions ? program.sharedInstructions : program.instructions.data();
  // A program that ran out of steps is disabled for its later runs: they
  // pass their blocks through unchanged.
  if (!interpret(code, program.instructionCount) && program.instructionCount > 0)
    code[0].opcode = OP_RET;

  u32 pos = load32(memory + FILTER_GLOBAL_ADDRESS + GLOBAL_RESULT_ADDRESS) & FILTER_MEMORY_MASK;
  u32 size = load32(memory + FILTER_GLOBAL_ADDRESS + GLOBAL_BLOCK_SIZE) & FILTER_MEMORY_MASK;
  if (pos + size >= FILTER_MEMORY_SIZE) pos = size = 0;
  program.outputData = memory + pos;
  program.outputSize = size;
}

void FilterMachine::runFilter(FilterRecord& record, u64 filePosition) {
  FilterProgram& p = record.program;
  if (p.globalData.used() == 0) return;
  p.initialRegisters[6] = u32(filePosition);
  if (p.globalData.used() >= GLOBAL_FIXED_SIZE) {
    store32(p.globalData.data() + GLOBAL_FILE_POSITION, u32(filePosition));
    store32(p.globalData.data() + GLOBAL_FILE_POSITION + 4, u32(filePosition >> 32));
  }
  executeProgram(p);
}

// ---- the interpreter ----
//
// Operands are resolved to byte addresses first: registers and immediates
// by their reference, memory operands by (reference + base) masked into the
// machine memory. A 32-bit access at the last address reads into the spare
// bytes. With the byte flag, values are the lowest byte zero-extended and
// stores write one byte (a register keeps its upper 24 bits, which is what
// writing its lowest byte in place gives on a little-endian host); flags are
// still computed from the 32-bit results.
//
// Every instruction costs one step. The budget is checked at transfers only:
// a straight run is bounded by the program length, so only loops can exceed
// it.
bool FilterMachine::interpret(FilterInstruction* code, u32 count) {
  u8* const mem = memory;
  u32* const R = registers;
  u32 fl = flags;
  i32 budget = stepBudget;
  u32 ip = 0;
  u32 target = 0;
  bool ok = true;

#define OPERAND_ADDRESS(op) \
  ((op).mode == OPERAND_MEMORY ? mem + ((*(op).ref + (op).base) & FILTER_MEMORY_MASK) \
                               : reinterpret_cast<u8*>((op).ref))
#define STACK_ADDRESS(offset) (mem + ((R[7] + u32(offset)) & FILTER_MEMORY_MASK))
#define ZS(r) ((r) == 0 ? FLAG_ZERO : ((r)&FLAG_SIGN))

  for (;;) {
    if (ip >= count) break;
    FilterInstruction& in = code[ip];
    u8* p1 = OPERAND_ADDRESS(in.op1);
    u8* p2 = OPERAND_ADDRESS(in.op2);
    const bool byteMode = in.byteMode;
    auto get = [byteMode](const u8* p) -> u32 { return byteMode ? u32(*p) : load32(p); };
    auto put = [byteMode](u8* p, u32 v) {
      if (byteMode)
        *p = u8(v);
      else
        store32(p, v);
    };

    switch (in.opcode) {
      case OP_MOV:
        put(p1, get(p2));
        break;
      case OP_CMP: {
        u32 a = get(p1), r = a - get(p2);
        fl = r == 0 ? FLAG_ZERO : ((r > a ? FLAG_CARRY : 0) | (r & FLAG_SIGN));
        break;
      }
      case OP_ADD: {
        u32 a = get(p1), r = a + get(p2);
        put(p1, r);
        fl = r == 0 ? FLAG_ZERO : ((r < a ? FLAG_CARRY : 0) | (r & FLAG_SIGN));
        break;
      }
      case OP_SUB: {
        u32 a = get(p1), r = a - get(p2);
        put(p1, r);
        fl = r == 0 ? FLAG_ZERO : ((r > a ? FLAG_CARRY : 0) | (r & FLAG_SIGN));
        break;
      }
      case OP_JZ:
        if (fl & FLAG_ZERO) goto transfer_op1;
        break;
      case OP_JNZ:
        if (!(fl & FLAG_ZERO)) goto transfer_op1;
        break;
      case OP_INC: {
        u32 r = get(p1) + 1;
        put(p1, r);
        fl = ZS(r);
        break;
      }
      case OP_DEC: {
        u32 r = get(p1) - 1;
        put(p1, r);
        fl = ZS(r);
        break;
      }
      case OP_JMP:
        goto transfer_op1;
      case OP_XOR: {
        u32 r = get(p1) ^ get(p2);
        put(p1, r);
        fl = ZS(r);
        break;
      }
      case OP_AND: {
        u32 r = get(p1) & get(p2);
        put(p1, r);
        fl = ZS(r);
        break;
      }
      case OP_OR: {
        u32 r = get(p1) | get(p2);
        put(p1, r);
        fl = ZS(r);
        break;
      }
      case OP_TEST: {
        u32 r = get(p1) & get(p2);
        fl = ZS(r);
        break;
      }
      case OP_JS:
        if (fl & FLAG_SIGN) goto transfer_op1;
        break;
      case OP_JNS:
        if (!(fl & FLAG_SIGN)) goto transfer_op1;
        break;
      case OP_JB:
        if (fl & FLAG_CARRY) goto transfer_op1;
        break;
      case OP_JBE:
        if (fl & (FLAG_CARRY | FLAG_ZERO)) goto transfer_op1;
        break;
      case OP_JA:
        if (!(fl & (FLAG_CARRY | FLAG_ZERO))) goto transfer_op1;
        break;
      case OP_JAE:
        if (!(fl & FLAG_CARRY)) goto transfer_op1;
        break;
      // The stack operations take the operand after moving R7, in the order
      // the operations are defined; operands are 32-bit here.
      case OP_PUSH:
        R[7] -= 4;
        store32(STACK_ADDRESS(0), load32(p1));
        break;
      case OP_POP:
        store32(p1, load32(STACK_ADDRESS(0)));
        R[7] += 4;
        break;
      case OP_CALL:
        R[7] -= 4;
        store32(STACK_ADDRESS(0), ip + 1);
        goto transfer_op1;
      case OP_RET:
        if (R[7] >= FILTER_MEMORY_SIZE) goto done;
        target = load32(STACK_ADDRESS(0));
        R[7] += 4;
        goto transfer;
      case OP_NOT:
        put(p1, ~get(p1));
        break;
      case OP_SHL: {
        u32 a = get(p1), b = get(p2);
        u32 r = a << (b & 31);
        put(p1, r);
        fl = ZS(r) | (((a << ((b - 1) & 31)) & 0x80000000) ? FLAG_CARRY : 0);
        break;
      }
      case OP_SHR: {
        u32 a = get(p1), b = get(p2);
        u32 r = a >> (b & 31);
        put(p1, r);
        fl = ZS(r) | ((a >> ((b - 1) & 31)) & FLAG_CARRY);
        break;
      }
      case OP_SAR: {
        u32 a = get(p1), b = get(p2);
        u32 r = u32(i32(a) >> (b & 31));
        put(p1, r);
        fl = ZS(r) | ((a >> ((b - 1) & 31)) & FLAG_CARRY);
        break;
      }
      case OP_NEG: {
        u32 r = 0 - get(p1);
        put(p1, r);
        fl = r == 0 ? FLAG_ZERO : ((r & FLAG_SIGN) | FLAG_CARRY);
        break;
      }
      case OP_PUSHA: {
        // R0 goes to R7 - 4, ..., R7 (its value before the push) to R7 - 32.
        for (u32 i = 0; i < 8; i++) store32(STACK_ADDRESS(-4 * i32(i + 1)), R[i]);
        R[7] -= 32;
        break;
      }
      case OP_POPA: {
        u32 s = R[7];
        for (u32 i = 0; i < 8; i++) R[7 - i] = load32(mem + ((s + 4 * i) & FILTER_MEMORY_MASK));
        break;
      }
      case OP_PUSHF:
        R[7] -= 4;
        store32(STACK_ADDRESS(0), fl);
        break;
      case OP_POPF:
        fl = load32(STACK_ADDRESS(0));
        R[7] += 4;
        break;
      case OP_MOVZX:
        store32(p1, *p2);
        break;
      case OP_MOVSX:
        store32(p1, u32(i32(int8_t(*p2))));
        break;
      case OP_XCHG: {
        u32 a = get(p1), b = get(p2);
        put(p1, b);
        put(p2, a);
        break;
      }
      case OP_MUL:
        put(p1, get(p1) * get(p2));
        break;
      case OP_DIV: {
        u32 b = get(p2);
        if (b != 0) put(p1, get(p1) / b);
        break;
      }
      case OP_ADC: {
        u32 c = fl & FLAG_CARRY;
        u32 a = get(p1), r = a + get(p2) + c;
        put(p1, r);
        fl = r == 0 ? FLAG_ZERO : ((r < a || (r == a && c)) ? FLAG_CARRY : 0) | (r & FLAG_SIGN);
        break;
      }
      case OP_SBB: {
        u32 c = fl & FLAG_CARRY;
        u32 a = get(p1), r = a - get(p2) - c;
        put(p1, r);
        fl = r == 0 ? FLAG_ZERO : ((r > a || (r == a && c)) ? FLAG_CARRY : 0) | (r & FLAG_SIGN);
        break;
      }
      case OP_NOP:
        break;
      case OP_STANDARD:
        flags = fl;
        ::runStandardFilter(in.op1.value, mem, R);
        break;
      default:
        break;
    }
    ip++;
    budget--;
    continue;

  transfer_op1:
    target = load32(p1);
  transfer:
    if (target >= count) goto done;
    if (--budget <= 0) {
      ok = false;
      goto done;
    }
    ip = target;
  }
done:
  flags = fl;
#undef OPERAND_ADDRESS
#undef STACK_ADDRESS
#undef ZS
  return ok;
}

// ---- records ----

bool FilterMachine::addFilter(u32 first, const u8* bytes, u32 size, u32 windowPos, u32 writePos) {
  BitReader& reader = recordReader;
  reader.loadBytes(bytes, size);
  ensureMemory();

  u32 n = lastFilterIndex;
  if (first & 0x80) {
    n = readNumber(reader);
    if (n == 0)
      resetFilters();
    else
      n--;
  }
  if (n > definedFilters.used() || n > lastBlockSizes.used()) return false;
  lastFilterIndex = n;
  const bool isNew = n == definedFilters.used();
  if (isNew) {
    definedFilters.push(newFilterRecord());
    lastBlockSizes.push(0);
  } else {
    definedFilters[n]->useCount++;
  }
  FilterRecord& def = *definedFilters[n];

  // Compact the pending list (runs keep their order) and put the new run
  // behind the last one.
  size_t empty = 0;
  for (size_t i = 0; i < pendingFilters.used(); i++) {
    if (!pendingFilters[i]) {
      empty++;
    } else if (empty > 0) {
      pendingFilters[i - empty] = pendingFilters[i];
      pendingFilters[i] = nullptr;
    }
  }
  if (empty == 0) pendingFilters.push(nullptr);
  const size_t slot = pendingFilters.used() - (empty == 0 ? 1 : empty);
  FilterRecord* run = newFilterRecord();
  pendingFilters[slot] = run;
  FilterRecord& r = *run;

  r.useCount = def.useCount;
  u32 start = readNumber(reader);
  if (first & 0x40) start += 258;
  r.windowStart = (start + windowPos) & FILTER_WINDOW_MASK;
  r.blockSize = (first & 0x20) ? readNumber(reader) : lastBlockSizes[n];
  // The block starts at or beyond the data still waiting to be written: it
  // lies one window wrap ahead, so the next flush must not take it for a
  // block in the data it writes.
  r.deferOnce = writePos != windowPos && ((writePos - windowPos) & FILTER_WINDOW_MASK) <= start;
  lastBlockSizes[n] = r.blockSize;

  u32* regs = r.program.initialRegisters;
  regs[0] = regs[1] = regs[2] = 0;
  regs[3] = FILTER_GLOBAL_ADDRESS;
  regs[4] = r.blockSize;
  regs[5] = r.useCount;
  regs[6] = 0;
  if (first & 0x10) {
    u32 mask = reader.peek16Bounded() >> 9;
    reader.skipBits(7);
    for (u32 i = 0; i < 7; i++)
      if (mask & (1u << i)) regs[i] = readNumber(reader);
  }

  if (isNew) {
    u32 codeSize = readNumber(reader);
    if (codeSize >= FILTER_SIZE_LIMIT || codeSize == 0) {
      delete run;
      pendingFilters[slot] = nullptr;
      return false;
    }
    GrowBuffer<u8> code(codeSize);
    for (u32 i = 0; i < codeSize; i++) {
      code[i] = u8(reader.peek16Bounded() >> 8);
      reader.skipBits(8);
    }
    parseProgram(code.data(), codeSize, def.program);
  }

  r.program.sharedInstructions = def.program.instructions.data();
  r.program.instructionCount = def.program.instructionCount;
  u32 staticSize = u32(def.program.staticData.used());
  if (staticSize > 0 && staticSize < FILTER_GLOBAL_SIZE) r.program.staticData.assign(def.program.staticData);

  GrowBuffer<u8>& global = r.program.globalData;
  if (global.used() < GLOBAL_FIXED_SIZE) global.resize(GLOBAL_FIXED_SIZE);
  u8* g = global.data();
  memset(g, 0, GLOBAL_FIXED_SIZE);
  for (u32 i = 0; i < 7; i++) store32(g + GLOBAL_REGISTERS + 4 * i, regs[i]);
  store32(g + GLOBAL_BLOCK_SIZE, r.blockSize);
  store32(g + GLOBAL_USE_COUNT, r.useCount);

  if (first & 0x08) {
    u32 dataSize = readNumber(reader);
    if (dataSize >= FILTER_SIZE_LIMIT) return false;
    if (global.used() < GLOBAL_FIXED_SIZE + dataSize) global.resize(GLOBAL_FIXED_SIZE + dataSize);
    u8* d = global.data() + GLOBAL_FIXED_SIZE;
    for (u32 i = 0; i < dataSize; i++) {
      d[i] = u8(reader.peek16Bounded() >> 8);
      reader.skipBits(8);
    }
  }
  return true;
}

// ---- running pending filters while the window is written ----
//
// border is the first window index not yet written, avail the decoded bytes
// behind it. Runs are taken in stream order. A run whose block starts beyond
// the decoded data waits; one whose block has started but is not complete
// stops the flush at its start, so its bytes stay in the window until the
// next flush. Consecutive runs on the same block chain: each filters the
// previous one's result, provided that result has exactly the size the next
// run expects.
u32 FilterMachine::flushWindow(const u8* window, u32 writePos, u32 windowPos, FilterOutput& out) {
  u32 border = writePos;
  u32 avail = (windowPos - border) & FILTER_WINDOW_MASK;
  const size_t count = pendingFilters.used();
  for (size_t i = 0; i < count; i++) {
    FilterRecord* r = pendingFilters[i];
    if (!r) continue;
    if (r->deferOnce) {
      r->deferOnce = false;
      continue;
    }
    u32 start = r->windowStart;
    u32 size = r->blockSize;
    if (((start - border) & FILTER_WINDOW_MASK) >= avail) continue;
    if (border != start) {
      out.writeWindowRange(border, start);
      border = start;
      avail = (windowPos - border) & FILTER_WINDOW_MASK;
    }
    if (size > avail) {
      for (size_t j = i; j < count; j++)
        if (pendingFilters[j]) pendingFilters[j]->deferOnce = false;
      return border;
    }
    u32 end = (start + size) & FILTER_WINDOW_MASK;
    if (start < end || end == 0) {
      loadMachineMemory(0, window + start, size);
    } else {
      loadMachineMemory(0, window + start, FILTER_WINDOW_SIZE - start);
      loadMachineMemory(FILTER_WINDOW_SIZE - start, window, end);
    }
    runFilter(*r, out.writtenSize());
    u8* outputData = r->program.outputData;
    u32 outputSize = r->program.outputSize;
    delete r;
    pendingFilters[i] = nullptr;

    while (i + 1 < count) {
      FilterRecord* next = pendingFilters[i + 1];
      if (!next || next->windowStart != start || next->blockSize != outputSize || next->deferOnce)
        break;
      loadMachineMemory(0, outputData, outputSize);
      runFilter(*next, out.writtenSize());
      outputData = next->program.outputData;
      outputSize = next->program.outputSize;
      delete next;
      pendingFilters[i + 1] = nullptr;
      i++;
    }
    out.writeFiltered(outputData, outputSize);
    border = end;
    avail = (windowPos - border) & FILTER_WINDOW_MASK;
  }
  out.writeWindowRange(border, windowPos);
  return windowPos;
}
