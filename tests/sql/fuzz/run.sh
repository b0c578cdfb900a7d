#!/usr/bin/env bash
# Builds the expression parser's fuzz target (the CMake preset "fuzz":
# clang, libFuzzer, AddressSanitizer and UBSan, over the SQL layer) and runs
# it.
#
#   tests/sql/fuzz/run.sh [seconds] [extra libFuzzer options...]
#
# seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/expr-parser-corpus, seeded from seeds/. FUZZ_JOBS (3) compiles
# that many sources at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build/fuzz"
corpus="$out/expr-parser-corpus"
binary="$root/build/fuzz/cmake/targets/expr_parser_fuzz"
mkdir -p "$corpus"
(cd "$root" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz --target expr_parser_fuzz -j "${FUZZ_JOBS:-3}")
[ "$seconds" = 0 ] && exit 0
cp -n "$root/tests/sql/fuzz/seeds"/* "$corpus/" 2>/dev/null || true
exec "$binary" -max_total_time="$seconds" -dict="$root/tests/sql/fuzz/expr.dict" \
  -max_len=2048 -print_final_stats=1 -artifact_prefix="$out/expr-parser-" "$@" "$corpus"
