// Throughput of the standard filters on 1 MiB, and the speed of the filter
// program interpreter in instructions per second.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "unpack/filter_machine.h"
#include "unpack/standard_filters.h"
#include "writer/filter_asm.h"
#include "writer/filter_encode.h"

namespace {

constexpr u32 MIB = 1 << 20;

std::vector<u8> sampleData(FilterKind kind) {
  std::mt19937 rng(1);
  std::vector<u8> v(MIB);
  switch (kind) {
    case FilterKind::x86Call:
    case FilterKind::x86CallJump: {
      // Real machine code where the system has some (this very program's
      // own binary would do as well), encoded as an archiver would.
      FILE* f = fopen("/bin/ls", "rb");
      size_t got = f ? fread(v.data(), 1, v.size(), f) : 0;
      if (f) fclose(f);
      for (size_t i = got; i < v.size(); i++) v[i] = got ? v[i % got] : u8(rng() % 16 == 0 ? 0xE8 : rng());
      for (u32 pos = 0; pos < MIB; pos += 0x20000)
        encodeX86(v.data() + pos, 0x20000, pos, kind == FilterKind::x86CallJump);
      break;
    }
    case FilterKind::upperCase: {
      // Text with a capital letter starting every sentence and some names:
      // an escaped letter every 30 bytes or so.
      GrowBuffer<u8> text;
      std::vector<u8> plain;
      while (plain.size() < MIB) {
        const char* word = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ";
        for (const char* p = word; *p; p++) plain.push_back(u8(*p));
        plain.push_back('.');
        plain.push_back(' ');
        plain.push_back(u8('A' + rng() % 26));
      }
      encodeUpperCase(plain.data(), u32(plain.size()), text);
      memcpy(v.data(), text.data(), MIB);
      break;
    }
    default:
      for (size_t i = 0; i < v.size(); i++) v[i] = u8(i / 3 + rng() % 4);
      break;
  }
  return v;
}

// The data goes through the machine in blocks as the decoder passes them:
// each block is loaded to address 0 and filtered.
void BM_StandardFilter(benchmark::State& state) {
  FilterKind kind = FilterKind(state.range(0));
  const bool inPlace = kind == FilterKind::x86Call || kind == FilterKind::x86CallJump ||
                       kind == FilterKind::ia64Branch;
  const u32 block = inPlace ? 0x20000 : 0x10000;
  std::vector<u8> data = sampleData(kind);
  auto machine = std::make_unique<FilterMachine>();
  machine->ensureMemory();
  u32 regs[8] = {3, 0, 0, FILTER_GLOBAL_ADDRESS, block, 0, 0, FILTER_MEMORY_SIZE};
  if (kind == FilterKind::rgbPredict) regs[0] = 3 * 640 + 3;
  for (auto _ : state) {
    for (u32 pos = 0; pos < MIB; pos += block) {
      machine->loadMachineMemory(0, data.data() + pos, block);
      regs[6] = pos;
      runStandardFilter(u32(kind), machine->memory, regs);
    }
    benchmark::DoNotOptimize(machine->memory[block]);
  }
  state.SetBytesProcessed(i64(state.iterations()) * MIB);
}
BENCHMARK(BM_StandardFilter)
    ->ArgName("kind")
    ->Arg(int(FilterKind::x86Call))
    ->Arg(int(FilterKind::x86CallJump))
    ->Arg(int(FilterKind::ia64Branch))
    ->Arg(int(FilterKind::rgbPredict))
    ->Arg(int(FilterKind::audioPredict))
    ->Arg(int(FilterKind::delta))
    ->Arg(int(FilterKind::upperCase));

// The two prediction filters, whose cost depends on their parameters: RGB
// with a few row widths (in pixels) and audio with 1 to 8 channels (4 is
// 16-bit stereo).
void runPredictFilter(benchmark::State& state, FilterKind kind, u32 r0) {
  const u32 block = 0x10000;
  std::vector<u8> data = sampleData(kind);
  auto machine = std::make_unique<FilterMachine>();
  machine->ensureMemory();
  u32 regs[8] = {r0, 0, 0, FILTER_GLOBAL_ADDRESS, block, 0, 0, FILTER_MEMORY_SIZE};
  for (auto _ : state) {
    for (u32 pos = 0; pos < MIB; pos += block) {
      machine->loadMachineMemory(0, data.data() + pos, block);
      runStandardFilter(u32(kind), machine->memory, regs);
    }
    benchmark::DoNotOptimize(machine->memory[block]);
  }
  state.SetBytesProcessed(i64(state.iterations()) * MIB);
}

void BM_StandardFilterRgbWidth(benchmark::State& state) {
  runPredictFilter(state, FilterKind::rgbPredict, 3 * u32(state.range(0)) + 3);
}
BENCHMARK(BM_StandardFilterRgbWidth)->ArgName("pixels")->Arg(16)->Arg(100)->Arg(640)->Arg(1920);

void BM_StandardFilterAudioChannels(benchmark::State& state) {
  runPredictFilter(state, FilterKind::audioPredict, u32(state.range(0)));
}
BENCHMARK(BM_StandardFilterAudioChannels)->ArgName("channels")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8);

// A delta filter written as a program: 7 instructions per byte in the inner
// loop, 7n + 18 for one channel.
void assembleDelta(FilterAssembler& a) {
  const u32 END = 1000;
  a.emit(OP_MOV, asmMemAt(FILTER_GLOBAL_ADDRESS + 0x20), asmReg(4));
  a.emit(OP_CMP, asmReg(4), asmImm(0x1E000));
  a.jump(OP_JAE, END);
  a.emit(OP_MOV, asmReg(1), asmImm(0));
  a.emit(OP_MOV, asmReg(2), asmImm(0));
  a.emit(OP_MOV, asmReg(3), asmReg(4));
  a.emit(OP_ADD, asmReg(3), asmReg(4));
  a.emit(OP_CMP, asmReg(2), asmReg(0));  // 7
  a.jump(OP_JAE, END);
  a.emit(OP_MOV, asmReg(5), asmImm(0));
  a.emit(OP_MOV, asmReg(6), asmReg(2));
  a.emit(OP_ADD, asmReg(6), asmReg(4));
  a.emit(OP_CMP, asmReg(6), asmReg(3));  // 12
  a.jump(OP_JAE, 19);
  a.emit(OP_SUB, asmReg(5), asmMem(1), true);
  a.emit(OP_MOV, asmMem(6), asmReg(5), true);
  a.emit(OP_INC, asmReg(1));
  a.emit(OP_ADD, asmReg(6), asmReg(0));
  a.jump(OP_JMP, 12);
  a.emit(OP_INC, asmReg(2));  // 19
  a.jump(OP_JMP, 7);
}

// Assembles a's program and parses it for machine, whose memory it sets up.
void loadProgram(FilterAssembler& a, FilterMachine& machine, FilterProgram& program) {
  GrowBuffer<u8> code;
  a.finish(code);
  machine.ensureMemory();
  machine.parseProgram(code.data(), u32(code.used()), program);
}

void BM_InterpretDelta(benchmark::State& state) {
  const u32 n = 0x10000;
  FilterAssembler a;
  assembleDelta(a);
  auto machine = std::make_unique<FilterMachine>();
  FilterProgram program;
  loadProgram(a, *machine, program);
  std::vector<u8> data = sampleData(FilterKind::delta);
  program.globalData.resize(64);
  memset(program.globalData.data(), 0, 64);
  memcpy(program.globalData.data() + 0x1C, &n, 4);
  const u32 regs[7] = {1, 0, 0, FILTER_GLOBAL_ADDRESS, n, 0, 0};
  memcpy(program.initialRegisters, regs, sizeof regs);
  for (auto _ : state) {
    machine->loadMachineMemory(0, data.data(), n);
    machine->executeProgram(program);
    benchmark::DoNotOptimize(program.outputData[0]);
  }
  state.SetItemsProcessed(i64(state.iterations()) * (7 * i64(n) + 18));
  state.counters["instructions/s"] =
      benchmark::Counter(double(state.iterations()) * (7.0 * n + 18), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretDelta);

// The tightest loop: inc, jmp back, until the step budget stops it after
// exactly 25,000,000 steps.
void BM_InterpretBudgetLoop(benchmark::State& state) {
  FilterAssembler a;
  a.emit(OP_INC, asmReg(0));
  a.jump(OP_JMP, 0);
  auto machine = std::make_unique<FilterMachine>();
  FilterProgram program;
  loadProgram(a, *machine, program);
  for (auto _ : state) {
    bool ok = machine->interpret(program.instructions.data(), program.instructionCount);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["instructions/s"] =
      benchmark::Counter(double(state.iterations()) * FILTER_STEP_BUDGET, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretBudgetLoop)->Unit(benchmark::kMillisecond);

}  // namespace
