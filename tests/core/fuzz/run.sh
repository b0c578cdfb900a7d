#!/usr/bin/env bash
# Builds a storage fuzz target (the CMake preset "fuzz": clang, libFuzzer,
# AddressSanitizer and UBSan, over the engine's libraries) and runs it.
#
#   tests/core/fuzz/run.sh [datafile|blob|pages|varchar] [seconds] [extra libFuzzer options...]
#
# datafile (the default) fuzzes data files and their embedded files, blob
# the BLOB files in them, pages the page files, varchar the VarChar files
# with their reference files. seconds defaults to 60; 0
# builds only. FUZZ_DEBUG=1 builds the target without optimisation (in
# build/fuzz/cmake-debug), to follow a finding in a debugger; FUZZ_JOBS (3)
# compiles that many sources at once.
# The corpus grows in build/fuzz/storage-<target>-corpus and is seeded, when
# empty, from the committed data-file fixtures with BLOB and page files added
# (both byte orders, plain and enciphered).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
target="datafile"
case "${1:-}" in datafile|blob|pages|varchar) target="$1"; shift ;; esac
seconds="${1:-60}"
shift || true
out="$root/build/fuzz"
corpus="$out/storage-$target-corpus"
mkdir -p "$corpus"
name="storage_${target}_fuzz"
build="$out/cmake"
configure=(--preset fuzz)
if [ -n "${FUZZ_DEBUG:-}" ]; then
  build="$out/cmake-debug"
  configure+=(-B "$build" -DOSTROVANE_FUZZ_OPT=-O0)
fi
(cd "$root" && cmake "${configure[@]}" >/dev/null && cmake --build "$build" --target "$name" -j "${FUZZ_JOBS:-3}")
binary="$build/targets/$name"
[ "$seconds" = 0 ] && exit 0
if [ -z "$(ls -A "$corpus")" ]; then
  OSTROVANE_FUZZ_SEEDS="$corpus" "$binary"
fi
exec "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/storage-$target-" "$@" "$corpus"
