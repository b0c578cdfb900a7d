#!/usr/bin/env bash
# Builds every libFuzzer target of the project (the CMake preset "fuzz":
# clang, AddressSanitizer and UBSan) and runs each for a fixed, short number
# of inputs from its committed seeds, as CI does after the test legs. A
# crash, a sanitizer report, a leak or a hang fails the run.
#
#   .ci/fuzz.sh            OSTROVANE_FUZZ_RUNS inputs per target (default 2000)
#
# OSTROVANE_FUZZ_SEED (default 1) fixes libFuzzer's random seed, so that a
# run finds the same inputs again; OSTROVANE_FUZZ_TIMEOUT (default 120) is
# the seconds one target may take; JOBS the build's parallelism. Each target
# starts from a fresh corpus of its seeds in build/fuzz/ci/<target>, and its
# log, with any crashing input, stays there. The last line is
# "fuzz: P of N targets passed". To fuzz one target for longer, use its
# run.sh (tests/api/fuzz, tests/regex/fuzz, tests/core/fuzz, tests/sql/fuzz).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root" || exit 1
runs="${OSTROVANE_FUZZ_RUNS:-2000}"
seed="${OSTROVANE_FUZZ_SEED:-1}"
limit="${OSTROVANE_FUZZ_TIMEOUT:-120}"
jobs="${JOBS:-$(nproc)}"

bash .ci/deps.sh fuzz || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$jobs" || exit 1

list="$root/build/fuzz/cmake/fuzz-targets.txt"
[ -s "$list" ] || { echo "fuzz: no target list at $list" >&2; exit 1; }
work="$root/build/fuzz/ci"
rm -rf "$work"
mkdir -p "$work"

passed=0
total=0
while IFS=$'\t' read -r name binary seeds options; do
  [ -n "$name" ] || continue
  total=$((total + 1))
  dir="$work/$name"
  corpus="$dir/corpus"
  mkdir -p "$corpus"
  if [ "$seeds" = generate ]; then
    OSTROVANE_FUZZ_SEEDS="$corpus" "$binary" >"$dir/seeds.log" 2>&1
  else
    cp "$seeds"/* "$corpus/"
  fi
  t0=$SECONDS
  # shellcheck disable=SC2086 # the options are words
  (cd "$dir" && timeout --kill-after=10 "$limit" "$binary" -runs="$runs" -seed="$seed" $options \
    -artifact_prefix="$dir/" -print_final_stats=1 "$corpus" >"$dir/fuzz.log" 2>&1)
  rc=$?
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    echo "fuzz: $name ok ($runs runs, $((SECONDS - t0)) s)"
  else
    what="exit $rc"
    [ "$rc" = 124 ] || [ "$rc" = 137 ] && what="no end after $limit s"
    echo "fuzz: $name FAILED ($what); log and inputs in $dir"
    tail -n 40 "$dir/fuzz.log"
  fi
done <"$list"
echo "fuzz: $passed of $total targets passed"
[ "$total" -gt 0 ] && [ "$passed" = "$total" ]
