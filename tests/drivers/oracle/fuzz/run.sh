#!/usr/bin/env bash
# Builds the Oracle driver's placeholder scan fuzz target (the CMake preset
# "fuzz") and runs it.
#
#   tests/drivers/oracle/fuzz/run.sh [seconds] [extra libFuzzer options...]
#
# seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/oracle-bind-scan-corpus, seeded from seeds/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build/fuzz"
corpus="$out/oracle-bind-scan-corpus"
binary="$root/build/fuzz/cmake/targets/oracle_bind_scan_fuzz"
mkdir -p "$corpus"
(cd "$root" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz --target oracle_bind_scan_fuzz -j "${FUZZ_JOBS:-3}")
[ "$seconds" = 0 ] && exit 0
cp -n "$root/tests/drivers/oracle/fuzz/seeds"/* "$corpus/" 2>/dev/null || true
exec "$binary" -max_total_time="$seconds" -max_len=1024 -print_final_stats=1 \
  -artifact_prefix="$out/oracle-bind-scan-" "$@" "$corpus"
