// Processor features that select the accelerated crypto and checksum paths.
//
// Every accelerated function has a portable twin with identical results; the
// choice is made once, at run time, from cpuid, so one binary (the i686
// module in particular) still runs on processors without the extensions.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#define TESSEL_X86 1
#else
#define TESSEL_X86 0
#endif

struct CpuFeatures {
  bool sse41;
  bool ssse3;
  bool pclmul;  // carry-less multiply, for CRC folding
  bool aesni;
  bool sha;     // SHA-1/SHA-256 instructions
};

// Filled on the first call; all false on other processors.
const CpuFeatures& cpuFeatures();

// Marks a function compiled for instruction set extensions beyond the
// build's baseline (the libraries are built for the plain target, since the
// i686 module must run on old processors). The 32-bit Windows ABI only keeps
// the stack 4-byte aligned, so there such a function also realigns the stack
// for its 16-byte vector spills.
#if defined(__i386__)
#define TESSEL_TARGET(isa) __attribute__((target(isa), force_align_arg_pointer))
#else
#define TESSEL_TARGET(isa) __attribute__((target(isa)))
#endif
