#!/usr/bin/env bash
# Builds a regex fuzz target (the CMake preset "fuzz": clang, libFuzzer,
# AddressSanitizer and UBSan, over the regex library) and runs it.
#
#   tests/regex/fuzz/run.sh [compile|search] [seconds] [extra libFuzzer options...]
#
# compile (the default) fuzzes the pattern compiler; search compiles, matches
# and searches. seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/regex-<target>-corpus, seeded from seeds/ or search-seeds/.
# FUZZ_JOBS (3) compiles that many sources at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
target="compile"
case "${1:-}" in compile|search) target="$1"; shift ;; esac
seconds="${1:-60}"
shift || true
case "$target" in
  compile) seeds=seeds maxlen=4096 ;;
  search) seeds=search-seeds maxlen=2048 ;;
esac
out="$root/build/fuzz"
corpus="$out/regex-$target-corpus"
binary="$root/build/fuzz/cmake/targets/regex_${target}_fuzz"
mkdir -p "$corpus"
(cd "$root" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz --target "regex_${target}_fuzz" -j "${FUZZ_JOBS:-3}")
[ "$seconds" = 0 ] && exit 0
cp -n "$root/tests/regex/fuzz/$seeds"/* "$corpus/" 2>/dev/null || true
exec "$binary" -max_total_time="$seconds" -dict="$root/tests/regex/fuzz/regex.dict" \
  -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$out/$target-" "$@" "$corpus"
