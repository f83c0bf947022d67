// The filter machine: filter records, their programs and the interpreter.
//
// A packed stream can carry filter records: small programs, sent once and
// then referred to by number, that transform a range of the decoded window
// (for example the operands of x86 calls) before it is written. A program
// runs on a 32-bit register machine with 256 KiB of memory. Seven programs
// that archives use again and again are recognised by size and CRC-32 and
// run natively (standard_filters.h).
//
// The LZ decoder keeps its filter bookkeeping here: the definitions by
// number, the pending runs in stream order, the last block size per number.
// It hands each record to addFilter and lets flushWindow run the pending
// filters on finished window ranges while it writes the window out.
#pragma once

#include "platform/memory.h"  // GrowBuffer
#include "platform/types.h"
#include "unpack/bit_reader.h"
#include "unpack/standard_filters.h"

// The LZ window the filter blocks lie in (4 MiB, indexes masked).
constexpr u32 FILTER_WINDOW_SIZE = 0x400000;
constexpr u32 FILTER_WINDOW_MASK = FILTER_WINDOW_SIZE - 1;
// Bytes of a record or a program copied into a private reader.
constexpr u32 FILTER_READER_COPY = 0x8000;
// A run that takes more steps than this is stopped and its filter disabled.
constexpr i32 FILTER_STEP_BUDGET = 25000000;
// Record and program sizes must stay below this.
constexpr u32 FILTER_SIZE_LIMIT = 0x10000;

enum FilterOpcode : u32 {
  OP_MOV = 0, OP_CMP, OP_ADD, OP_SUB, OP_JZ, OP_JNZ, OP_INC, OP_DEC,
  OP_JMP, OP_XOR, OP_AND, OP_OR, OP_TEST, OP_JS, OP_JNS, OP_JB,
  OP_JBE, OP_JA, OP_JAE, OP_PUSH, OP_POP, OP_CALL, OP_RET, OP_NOT,
  OP_SHL, OP_SHR, OP_SAR, OP_NEG, OP_PUSHA, OP_POPA, OP_PUSHF, OP_POPF,
  OP_MOVZX, OP_MOVSX, OP_XCHG, OP_MUL, OP_DIV, OP_ADC, OP_SBB, OP_NOP,
  OP_STANDARD,
};
constexpr u32 FILTER_OPCODE_COUNT = 41;

// The seven programs run natively, recognised by code size and CRC-32 and
// searched in table order.
struct StandardFilterSignature {
  u32 codeSize;
  u32 crc;
  FilterKind kind;
};
constexpr u32 STANDARD_FILTER_COUNT = 7;
extern const StandardFilterSignature standardFilterSignatures[STANDARD_FILTER_COUNT];

// Per opcode: number of operands and traits.
constexpr u8 OPCODE_BYTE_MODE = 0x04;  // a byte flag is read
constexpr u8 OPCODE_JUMP = 0x08;       // the operand is an instruction index
constexpr u8 OPCODE_OPERANDS = 0x03;   // operand count in the low bits
extern const u8 opcodeTraits[FILTER_OPCODE_COUNT];

// Flag bits of the machine.
constexpr u32 FLAG_CARRY = 1;
constexpr u32 FLAG_ZERO = 2;
constexpr u32 FLAG_SIGN = 0x80000000;

enum OperandMode : u32 {
  OPERAND_REGISTER = 0,
  OPERAND_IMMEDIATE = 1,
  OPERAND_MEMORY = 2,
  OPERAND_NONE = 3,
};

struct FilterOperand {
  u32 mode = OPERAND_NONE;
  // Register number or immediate value.
  u32 value = 0;
  // Displacement of a memory operand.
  u32 base = 0;
  // Where the operand lives: the machine register, or the value field of
  // this operand for immediates, unused operands and memory operands without
  // a register (whose value is 0, so the address is base alone). Set when
  // parsing ends; an instruction list therefore must not move afterwards.
  u32* ref = nullptr;
};

struct FilterInstruction {
  u32 opcode = OP_RET;
  bool byteMode = false;
  FilterOperand op1;
  FilterOperand op2;
};

struct FilterProgram {
  // Parsed code (definitions only).
  GrowBuffer<FilterInstruction> instructions;
  // A pending run's view of its definition's code; null in definitions.
  FilterInstruction* sharedInstructions = nullptr;
  // Instructions including the final ret.
  u32 instructionCount = 0;
  // At least 64 bytes in every pending run: the fixed fields, then the
  // record's data bytes.
  GrowBuffer<u8> globalData;
  GrowBuffer<u8> staticData;
  u32 initialRegisters[7] = {};
  // Where the result of the last run lies in machine memory.
  u8* outputData = nullptr;
  u32 outputSize = 0;
};

struct FilterRecord {
  // Window index where the block starts (pending runs).
  u32 windowStart = 0;
  // Length of the block (pending runs).
  u32 blockSize = 0;
  // Definitions: reuses after the first use. Pending runs: the definition's
  // count when the run was scheduled.
  u32 useCount = 0;
  // The block lies one window wrap ahead: skip it on the next flush.
  bool deferOnce = false;
  FilterProgram program;
};

// What flushWindow writes through: the LZ decoder's output side.
class FilterOutput {
public:
  virtual ~FilterOutput() = default;
  // Writes window[from .. to) (wrapping at the window end), limited to the
  // file's unpacked size, and counts it as written.
  virtual void writeWindowRange(u32 from, u32 to) = 0;
  // Writes a filter result in full and counts it as written.
  virtual void writeFiltered(const u8* data, u32 size) = 0;
  // Bytes of the current file counted as written so far.
  virtual u64 writtenSize() const = 0;
};

class FilterMachine {
public:
  FilterMachine();
  ~FilterMachine();
  FilterMachine(const FilterMachine&) = delete;
  FilterMachine& operator=(const FilterMachine&) = delete;

  // ---- bookkeeping for the LZ decoder ----

  // Deletes all definitions and pending runs; the next record without a
  // number uses filter 0.
  void resetFilters();
  // Parses a record whose framing the decoder has read (first byte, body).
  // windowPos/writePos are the decoder's window positions. False stops the
  // file.
  bool addFilter(u32 first, const u8* bytes, u32 size, u32 windowPos, u32 writePos);
  // Writes the window from writePos up to windowPos, running each pending
  // filter whose block is complete in place of its block. Returns the new
  // writePos: windowPos, or the start of the first block that is not yet
  // complete.
  u32 flushWindow(const u8* window, u32 writePos, u32 windowPos, FilterOutput& out);

  // ---- running programs ----

  // Runs a pending record on whatever memory holds at address 0; the file
  // position goes into R6 and the global area.
  void runFilter(FilterRecord& record, u64 filePosition);
  // Moves size bytes (at most up to the memory end) to address pos.
  void loadMachineMemory(u32 pos, const u8* data, u32 size);
  void parseProgram(const u8* code, u32 size, FilterProgram& program);
  static u32 recogniseStandardFilter(const u8* code, u32 size);
  void executeProgram(FilterProgram& program);
  // True when the program ended by a transfer past its end or a ret on an
  // empty stack; false when the step budget ran out.
  bool interpret(FilterInstruction* code, u32 count);
  static u32 readNumber(BitReader& reader);
  FilterOperand readOperand(BitReader& reader, bool byteFlag);
  void runStandardFilter(u32 kind) { ::runStandardFilter(kind, memory, registers); }

  // Allocates the memory (the first record does this); fatal when the heap
  // is exhausted.
  void ensureMemory();

  // ---- state, open for the decoder, tests and tools ----

  u8* memory = nullptr;
  // R0..R7; R7 is the stack pointer.
  u32 registers[8] = {};
  u32 flags = 0;

  GrowBuffer<FilterRecord*> definedFilters;
  GrowBuffer<FilterRecord*> pendingFilters;
  GrowBuffer<u32> lastBlockSizes;
  u32 lastFilterIndex = 0;

  // Steps a run may take; the archive format fixes FILTER_STEP_BUDGET. Only
  // tests and fuzzing lower it, to keep runs of looping programs short.
  i32 stepBudget = FILTER_STEP_BUDGET;

private:
  void deleteRecords(GrowBuffer<FilterRecord*>& list);
  void finishProgram(FilterProgram& program);

  // Parses program code (never refilled).
  BitReader codeReader;
  // Parses record bodies (never refilled).
  BitReader recordReader;
};

// A new record object; fatal when the heap is exhausted.
FilterRecord* newFilterRecord();
