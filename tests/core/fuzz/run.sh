#!/usr/bin/env bash
# Builds a storage fuzz target with clang (libFuzzer, AddressSanitizer and
# UBSan) and runs it. Not part of the CMake build.
#
#   tests/core/fuzz/run.sh [datafile|blob|pages] [seconds] [extra libFuzzer options...]
#
# datafile (the default) fuzzes data files and their embedded files, blob
# the BLOB files in them, pages the page files. seconds defaults to 60; 0
# builds only. FUZZ_DEBUG=1 builds <binary>-debug without optimisation, to
# follow a finding in a debugger; FUZZ_JOBS (3) compiles that many at once.
# The corpus grows in build/fuzz/storage-<target>-corpus and is seeded, when
# empty, from the committed data-file fixtures with BLOB and page files added
# (both byte orders, plain and enciphered).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
target="datafile"
case "${1:-}" in datafile|blob|pages) target="$1"; shift ;; esac
seconds="${1:-60}"
shift || true
case "$target" in
  datafile) source=DataFileFuzz.cpp ;;
  blob) source=BLOBFileFuzz.cpp ;;
  pages) source=PageFileFuzz.cpp ;;
esac
out="$root/build/fuzz"
corpus="$out/storage-$target-corpus"
binary="$out/storage_${target}_fuzz"
mkdir -p "$corpus"
CXX="${CXX:-clang++}"
opt=-O1
if [ -n "${FUZZ_DEBUG:-}" ]; then opt=-O0; binary="$binary-debug"; fi
flags=(-std=c++20 -g $opt -Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter -Wno-format-security
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
  -I"$root" -DOSTROVANE_SOURCE_DIR="\"$root\""
  -DOSTROVANE_PLATFORM_TYPES="\"core/platform/FBL_PlatformTypesMac.h\""
  -DOSTROVANE_PLATFORM_FILE="\"core/platform/FBL_File_Mac.h\"")
# The engine's sources are compiled once per object (through ccache when it
# is there, FUZZ_JOBS at a time) and shared by the three targets; each
# object is renamed into place, so targets may be built at once.
launcher=""
command -v ccache >/dev/null && launcher=ccache
objects="$out/obj$opt"
mkdir -p "$objects"
sources=("$root"/core/*.cpp "$root"/core/platform/*.cpp "$root"/standins/mac/*.cpp "$root"/fields/*.cpp "$root"/regex/*.cpp
  "$root/tests/support/BytePatterns.cpp" "$root/tests/core/fuzz/$source")
export launcher CXX objects root
export FLAGS_FILE="$out/flags-$target$opt"
printf '%s\n' "${flags[@]}" > "$FLAGS_FILE"
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "${FUZZ_JOBS:-3}" bash -c '
  mapfile -t flags < "$FLAGS_FILE"
  src="$1"; obj="$objects/$(echo "${src#$root/}" | tr / _).o"
  $launcher "$CXX" "${flags[@]}" -c "$src" -o "$obj.$$" && mv "$obj.$$" "$obj"' _
objs=()
for src in "${sources[@]}"; do
  case "$src" in */tests/core/fuzz/*) ;; *) objs+=("$objects/$(echo "${src#$root/}" | tr / _).o") ;; esac
done
"$CXX" -fsanitize=fuzzer,address,undefined "$objects/tests_core_fuzz_$source.o" "${objs[@]}" \
  -lz -lpthread -o "$binary"
[ "$seconds" = 0 ] && exit 0
if [ -z "$(ls -A "$corpus")" ]; then
  OSTROVANE_FUZZ_SEEDS="$corpus" "$binary"
fi
exec "$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/storage-$target-" "$@" "$corpus"
