#!/usr/bin/env bash
# Builds a regex fuzz target with clang (libFuzzer, AddressSanitizer and
# UBSan) and runs it. Not part of the CMake build.
#
#   tests/regex/fuzz/run.sh [compile|search] [seconds] [extra libFuzzer options...]
#
# compile (the default) fuzzes the pattern compiler; search compiles, matches
# and searches. seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/regex-<target>-corpus, seeded from seeds/ or search-seeds/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
target="compile"
case "${1:-}" in compile|search) target="$1"; shift ;; esac
seconds="${1:-60}"
shift || true
case "$target" in
  compile) source=RegexCompileFuzz.cpp seeds=seeds maxlen=4096 ;;
  search) source=RegexSearchFuzz.cpp seeds=search-seeds maxlen=2048 ;;
esac
out="$root/build/fuzz"
corpus="$out/regex-$target-corpus"
binary="$out/regex_${target}_fuzz"
mkdir -p "$corpus"
CXX="${CXX:-clang++}"
"$CXX" -std=c++20 -g -O1 -Wall -Wextra -Wpedantic -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -I"$root" \
  "$root"/regex/*.cpp "$root/tests/regex/RegexDisassembler.cpp" \
  "$root/tests/regex/fuzz/$source" \
  -o "$binary"
[ "$seconds" = 0 ] && exit 0
cp -n "$root/tests/regex/fuzz/$seeds"/* "$corpus/" 2>/dev/null || true
exec "$binary" -max_total_time="$seconds" -dict="$root/tests/regex/fuzz/regex.dict" \
  -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$out/$target-" "$@" "$corpus"
