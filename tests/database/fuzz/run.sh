#!/usr/bin/env bash
# Builds one of the object layer's fuzz targets (the CMake preset "fuzz":
# clang, libFuzzer, AddressSanitizer and UBSan) and runs it.
#
#   tests/database/fuzz/run.sh stream|catalogue|link|dumpxml|text|old|plan [seconds] [extra libFuzzer options...]
#
# seconds defaults to 60; 0 builds only. The corpus grows in
# build/fuzz/<target>-corpus, seeded from the committed streams (stream) or
# from the seeds the target writes itself (catalogue, link, old). FUZZ_JOBS (3)
# compiles that many sources at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
which="${1:?stream, catalogue, link, dumpxml, text, old or plan}"
shift
seconds="${1:-60}"
shift || true
case "$which" in
  stream) target=structure_stream_fuzz; options=(-max_len=4096) ;;
  catalogue) target=catalogue_fuzz; options=(-max_len=524288 -rss_limit_mb=2048) ;;
  link) target=link_stream_fuzz; options=(-max_len=1024) ;;
  dumpxml) target=dump_xml_fuzz; options=(-max_len=65536) ;;
  text) target=text_import_fuzz; options=(-max_len=16384 -entropic=0) ;;
  old) target=old_format_fuzz; options=(-max_len=8192) ;;
  plan) target=key_plan_fuzz; options=(-max_len=4096) ;;
  *) echo "run.sh: stream, catalogue, link, dumpxml, text, old or plan" >&2; exit 2 ;;
esac
out="$root/build/fuzz"
corpus="$out/$which-corpus"
binary="$out/cmake/targets/$target"
mkdir -p "$corpus"
(cd "$root" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz --target "$target" -j "${FUZZ_JOBS:-3}")
[ "$seconds" = 0 ] && exit 0
if [ "$which" = stream ] || [ "$which" = dumpxml ] || [ "$which" = text ]; then
  cp -n "$root/tests/database/fuzz/seeds-$which"/* "$corpus/" 2>/dev/null || true
else
  OSTROVANE_FUZZ_SEEDS="$corpus" "$binary"
fi
exec "$binary" -max_total_time="$seconds" "${options[@]}" -print_final_stats=1 \
  -artifact_prefix="$out/$which-" "$@" "$corpus"
