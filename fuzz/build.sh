#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cpp) into build/fuzz with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer:
#   fuzz/build.sh && build/fuzz/fuzz/fuzz_filter_program -max_total_time=60
set -eu
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
