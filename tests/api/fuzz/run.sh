#!/usr/bin/env bash
# Builds the command-dispatch fuzz target (the CMake preset "fuzz": clang,
# libFuzzer, AddressSanitizer and UBSan, over the command layer's library)
# and runs it.
#
#   tests/api/fuzz/run.sh [seconds] [workers] [extra libFuzzer options...]
#
# seconds defaults to 60 (0 builds only), workers to 1. The corpus grows in
# build/fuzz/dispatch-corpus, seeded from seeds/; with more than one worker
# each writes its log to build/fuzz/fuzz-N.log. FUZZ_JOBS (3) compiles that
# many sources at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-60}"
shift || true
workers="${1:-1}"
shift || true
out="$root/build/fuzz"
corpus="$out/dispatch-corpus"
mkdir -p "$corpus"
binary="$root/build/fuzz/cmake/targets/dispatch_fuzz"
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target dispatch_fuzz -j "${FUZZ_JOBS:-3}")
[ "$seconds" = 0 ] && exit 0
cp -n "$root/tests/api/fuzz/seeds"/* "$corpus/" 2>/dev/null || true
cd "$out"
# Traces of SETDEBUGLEVEL inputs go to the closed standard error; reports still show.
if [ "$workers" -gt 1 ]; then
  exec "$binary" -max_total_time="$seconds" -close_fd_mask=2 -max_len=512 -print_final_stats=1 \
    -jobs="$workers" -workers="$workers" -artifact_prefix="$out/dispatch-" "$@" "$corpus"
fi
exec "$binary" -max_total_time="$seconds" -close_fd_mask=2 -max_len=512 -print_final_stats=1 \
  -artifact_prefix="$out/dispatch-" "$@" "$corpus"
