// Basic integer and character types shared by every part of the module.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t i32;
typedef int64_t i64;

// One UTF-16 code unit. Windows' wchar_t has the same size; the POSIX
// wchar_t does not, so portable code always uses this type.
typedef char16_t WChar;

// Names and paths fit in this many bytes (narrow) or units (wide),
// terminator included.
constexpr int kMaxPath = 1024;

// Lets the compiler check printf-style format strings against their
// arguments (the module's formats follow the same %s and %d rules).
#if defined(__GNUC__)
#define TESSEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TESSEL_PRINTF(fmt, args)
#endif
