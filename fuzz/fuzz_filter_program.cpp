// libFuzzer target: filter programs and filter records from arbitrary bytes.
//
// The first byte chooses what the rest is:
//   bits 0-1 = 2: a standard filter run directly with registers R0, R1, R4
//         and R6 from the input (block sizes taken modulo the memory size),
//         the rest of the input as the block;
//   even otherwise: one program's code bytes (the check byte is forced valid half of
//         the time so that the parser and the interpreter get to work),
//         parsed and run on whatever the machine memory holds;
//   odd:  a sequence of records (first byte, body length byte, body) fed to
//         addFilter as a decoder would, with window flushes in between.
// The step budget is lowered so that looping programs end quickly; every
// other rule is the decoder's.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "unpack/filter_machine.h"

namespace {

class NullOutput : public FilterOutput {
public:
  void writeWindowRange(u32 from, u32 to) override { written += (to - from) & FILTER_WINDOW_MASK; }
  void writeFiltered(const u8* data, u32 size) override {
    // Touch the result so that a bad location shows under the sanitizers.
    if (size > 0) sum += data[0] + data[size - 1];
    written += size;
  }
  u64 writtenSize() const override { return written; }
  u64 written = 0;
  u32 sum = 0;
};

FilterMachine& machine() {
  static FilterMachine m;
  m.stepBudget = 50000;
  m.ensureMemory();
  return m;
}

std::vector<u8>& window() {
  static std::vector<u8> w(FILTER_WINDOW_SIZE, 0x5A);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FilterMachine& m = machine();
  const u8 mode = data[0];
  data++;
  size--;

  if ((mode & 3) == 2 && size >= 16) {
    u32 regs[8] = {};
    memcpy(&regs[0], data, 4);
    memcpy(&regs[1], data + 4, 4);
    memcpy(&regs[4], data + 8, 4);
    memcpy(&regs[6], data + 12, 4);
    regs[3] = FILTER_GLOBAL_ADDRESS;
    regs[7] = FILTER_MEMORY_SIZE;
    // Mostly sizes the filters accept, sometimes anything.
    if (mode & 4) regs[4] %= FILTER_MEMORY_SIZE;
    m.loadMachineMemory(0, data + 16, u32(size - 16));
    runStandardFilter(1 + (mode >> 3) % 7, m.memory, regs);
    return 0;
  }

  if ((mode & 1) == 0) {
    std::vector<u8> code(data, data + size);
    if (mode & 2) {
      u8 check = 0;
      for (size_t i = 1; i < code.size(); i++) check ^= code[i];
      code[0] = check;
    }
    FilterProgram program;
    m.parseProgram(code.data(), u32(code.size()), program);
    for (int i = 0; i < 7; i++) program.initialRegisters[i] = u32(mode) * 0x01010101u * u32(i + 1);
    program.globalData.resize(64);
    memset(program.globalData.data(), 0, 64);
    m.executeProgram(program);
    volatile u8 sink = program.outputSize ? program.outputData[program.outputSize - 1] : 0;
    (void)sink;
    return 0;
  }

  m.resetFilters();
  std::vector<u8>& w = window();
  NullOutput out;
  u32 windowPos = (u32(mode) << 14) & FILTER_WINDOW_MASK;
  u32 writePos = windowPos;
  size_t pos = 0;
  while (pos + 2 <= size) {
    u8 first = data[pos];
    u32 length = data[pos + 1];
    pos += 2;
    if (length > size - pos) length = u32(size - pos);
    if (!m.addFilter(first, data + pos, length, windowPos, writePos)) break;
    // Decode some "data": the window grows by an amount taken from the input.
    u32 grow = (u32(first) << 6) + length;
    for (u32 i = 0; i < grow && i < length; i++) w[(windowPos + i) & FILTER_WINDOW_MASK] = data[pos + i];
    windowPos = (windowPos + grow) & FILTER_WINDOW_MASK;
    pos += length;
    if (first & 1) writePos = m.flushWindow(w.data(), writePos, windowPos, out);
  }
  m.flushWindow(w.data(), writePos, windowPos, out);
  return 0;
}
