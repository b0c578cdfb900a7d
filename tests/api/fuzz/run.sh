#!/usr/bin/env bash
# Builds the command-dispatch fuzz target with clang (libFuzzer, AddressSanitizer
# and UBSan) and runs it. Not part of the CMake build.
#
#   tests/api/fuzz/run.sh [seconds] [workers] [extra libFuzzer options...]
#
# seconds defaults to 60 (0 builds only), workers to 1. The corpus grows in
# build/fuzz/dispatch-corpus, seeded from seeds/; with more than one worker
# each writes its log to build/fuzz/fuzz-N.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-60}"
shift || true
workers="${1:-1}"
shift || true
out="$root/build/fuzz"
corpus="$out/dispatch-corpus"
binary="$out/dispatch_fuzz"
mkdir -p "$corpus"
CXX="${CXX:-clang++}"
"$CXX" -std=c++20 -g -O1 -Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -I"$root" -I"$root/standins" \
  -DOSTROVANE_PLATFORM_TYPES='"core/platform/FBL_PlatformTypesMac.h"' \
  -DOSTROVANE_PLATFORM_FILE='"core/platform/FBL_File_Mac.h"' \
  "$root"/api/*.cpp "$root"/standins/mac/*.cpp \
  "$root"/core/FBL_Exception.cpp "$root"/core/FBL_ErrorTable.cpp "$root"/core/FBL_FileTypes.cpp "$root"/core/FBL_String.cpp \
  "$root"/core/FBL_DispatchByFieldType.cpp "$root"/core/FBL_DateFormat.cpp \
  "$root"/core/platform/FBL_DebuggerMac.cpp \
  "$root/tests/api/fuzz/DispatchFuzz.cpp" -lz -lpthread \
  -o "$binary"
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
