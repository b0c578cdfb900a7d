#!/usr/bin/env bash
# Builds the compile-and-search fuzz target with clang (libFuzzer,
# AddressSanitizer and UBSan) and runs it. Not part of the CMake build.
#
#   tests/regex/fuzz/run-search.sh [seconds] [extra libFuzzer options...]
#
# seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/regex-search-corpus, seeded from tests/regex/fuzz/search-seeds.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build/fuzz"
mkdir -p "$out/regex-search-corpus"
CXX="${CXX:-clang++}"
"$CXX" -std=c++20 -g -O1 -Wall -Wextra -Wpedantic -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -I"$root" -I"$root/tests/regex" \
  "$root"/regex/*.cpp "$root/tests/regex/RegexDisassembler.cpp" \
  "$root/tests/regex/fuzz/RegexSearchFuzz.cpp" \
  -o "$out/regex_search_fuzz"
[ "$seconds" = 0 ] && exit 0
cp -n "$root"/tests/regex/fuzz/search-seeds/* "$out/regex-search-corpus/" 2>/dev/null || true
exec "$out/regex_search_fuzz" -max_total_time="$seconds" -dict="$root/tests/regex/fuzz/regex.dict" \
  -max_len=2048 -print_final_stats=1 -artifact_prefix="$out/search-" "$@" "$out/regex-search-corpus"
