#!/usr/bin/env bash
# Prints the table of the benchmarks beside their peers from the JSON
# results of the bench programs (each run with --benchmark_out=DIR/NAME.json
# --benchmark_out_format=json, as `make bench` does):
#   bench/table.sh PAIRS DIR [DIR...]
# PAIRS lists one row a line, tab-separated: the workload, the program, our
# benchmark's name and the peer's (a floor, a plain-file peer or SQLite), as
# the JSON names them. Times are CPU time per iteration (user and system
# time of the process, so that a busy machine's waits do not count);
# ratio = ours / peer, below 1 when ours is faster. Given several DIRs (runs
# of the same programs), each time is the median over the runs and the
# spread is the lowest and highest ratio of a run. A row whose results are
# missing is shown with "-".
set -euo pipefail
pairs="$1"
shift
[ "$#" -ge 1 ] || { echo "usage: bench/table.sh PAIRS DIR [DIR...]" >&2; exit 2; }
files=()
for d in "$@"; do
  for f in "$d"/*.json; do [ -e "$f" ] && files+=("$f"); done
done
awk -v pairsFile="$pairs" '
  function basename(p,   n) { n = split(p, parts, "/"); return parts[n] }
  function dirname(p) { sub("/[^/]*$", "", p); return p }
  function ns(v, unit) {
    if (unit == "s") return v * 1e9
    if (unit == "ms") return v * 1e6
    if (unit == "us") return v * 1e3
    return v
  }
  function show(t) {
    if (t == "") return "-"
    if (t >= 1e9) return sprintf("%.2f s", t / 1e9)
    if (t >= 1e6) return sprintf("%.1f ms", t / 1e6)
    if (t >= 1e3) return sprintf("%.1f us", t / 1e3)
    return sprintf("%.0f ns", t)
  }
  function fr(x) { return x >= 0.095 ? sprintf("%.2f", x) : sprintf("%.2g", x) }
  function median(list, n,   i, j, v, a) {
    for (i = 1; i <= n; ++i) a[i] = list[i]
    for (i = 2; i <= n; ++i) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  FNR == 1 && FILENAME != pairsFile {
    prog = basename(FILENAME); sub(/\.json$/, "", prog)
    run = dirname(FILENAME)
    if (!(run in runIndex)) runIndex[run] = ++runCount
  }
  FILENAME == pairsFile {
    if ($0 ~ /^#/ || split($0, f, "\t") < 4) next
    rows[++rowCount] = $0
    next
  }
  /"name":/ { name = $0; sub(/^[^:]*: *"/, "", name); sub(/",? *$/, "", name) }
  /"run_type":/ { aggregate = ($0 ~ /aggregate/) }
  /"cpu_time":/ { v = $0; sub(/^[^:]*: */, "", v); sub(/,.*$/, "", v); cpu = v + 0 }
  /"time_unit":/ {
    if (aggregate) next
    u = $0; sub(/^[^:]*: *"/, "", u); sub(/".*$/, "", u)
    t[runIndex[run], prog, name] = ns(cpu, u)
  }
  END {
    printf "%-58s %12s %12s %7s %13s\n", "workload", "ours", "peer", "ratio", (runCount > 1 ? "spread" : "")
    for (r = 1; r <= rowCount; ++r) {
      split(rows[r], f, "\t")
      n = 0
      delete ours; delete peer; delete ratio
      for (k = 1; k <= runCount; ++k) {
        if (((k, f[2], f[3]) in t) && ((k, f[2], f[4]) in t) && t[k, f[2], f[4]] > 0) {
          ++n
          ours[n] = t[k, f[2], f[3]]; peer[n] = t[k, f[2], f[4]]; ratio[n] = ours[n] / peer[n]
        }
      }
      if (n == 0) { printf "%-58s %12s %12s %7s\n", f[1], "-", "-", "-"; continue }
      lo = ratio[1]; hi = ratio[1]
      for (k = 2; k <= n; ++k) { if (ratio[k] < lo) lo = ratio[k]; if (ratio[k] > hi) hi = ratio[k] }
      spread = n > 1 ? fr(lo) "-" fr(hi) : ""
      printf "%-58s %12s %12s %7s %13s\n", f[1], show(median(ours, n)), show(median(peer, n)), fr(median(ratio, n)), spread
    }
  }
' "$pairs" "${files[@]}"
