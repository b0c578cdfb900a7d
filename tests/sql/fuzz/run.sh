#!/usr/bin/env bash
# Builds one of the SQL layer's fuzz targets (the CMake preset "fuzz":
# clang, libFuzzer, AddressSanitizer and UBSan) and runs it: the
# expression parser's (the default) or the SELECT parser's.
#
#   tests/sql/fuzz/run.sh [expr|select|cursor] [seconds] [extra libFuzzer options...]
#
# seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/expr-parser-corpus (or select-parser-corpus), seeded from
# seeds/ (or seeds-select/). FUZZ_JOBS (3) compiles that many sources at
# once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
target=expr
case "${1:-}" in
  expr|select|cursor) target="$1"; shift ;;
esac
seconds="${1:-60}"
shift || true
out="$root/build/fuzz"
if [ "$target" = cursor ]; then
  name=cursor seeds="$root/tests/sql/fuzz/seeds-select" dict="$root/tests/sql/fuzz/select.dict" max_len=4096
elif [ "$target" = select ]; then
  name=select-parser seeds="$root/tests/sql/fuzz/seeds-select" dict="$root/tests/sql/fuzz/select.dict" max_len=4096
else
  name=expr-parser seeds="$root/tests/sql/fuzz/seeds" dict="$root/tests/sql/fuzz/expr.dict" max_len=2048
fi
corpus="$out/$name-corpus"
binary="$root/build/fuzz/cmake/targets/${name//-/_}_fuzz"
mkdir -p "$corpus"
(cd "$root" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz --target "${name//-/_}_fuzz" -j "${FUZZ_JOBS:-3}")
[ "$seconds" = 0 ] && exit 0
cp -n "$seeds"/* "$corpus/" 2>/dev/null || true
exec "$binary" -max_total_time="$seconds" -dict="$dict" \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$out/$name-" "$@" "$corpus"
