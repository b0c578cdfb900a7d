#!/usr/bin/env bash
# Makes sure the packages a build needs are installed.
#   deps.sh native   make, compiler, CMake, Ninja, zlib, expat, libjpeg (IJG 6b), GoogleTest
#   deps.sh s390x    the above plus the s390x cross compiler, qemu-user and an s390x sysroot
#   deps.sh windows  make, CMake, Ninja, the mingw-w64 cross compiler (posix threads),
#                    zlib for mingw-w64, the GoogleTest sources, wine64, djpeg and cjpeg,
#                    and a Windows sysroot with libjpeg and expat built from Debian's source
#   deps.sh bench    the above (native) plus Google Benchmark, the peers the benchmarks
#                    run beside the engine (SQLite, PCRE2, RE2, CRoaring) and libdeflate
#   deps.sh fuzz     make, CMake, Ninja, clang with its runtime libraries (libFuzzer and
#                    the sanitizers), zlib, expat and libjpeg
# As root, missing packages are installed with apt-get; otherwise the script stops
# and names the packages to install.
set -euo pipefail
mode="${1:-native}"
root="$(cd "$(dirname "$0")/.." && pwd)"

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
want() { for p in "$@"; do have_pkg "$p" || need+=("$p"); done; }

if [ "$mode" = windows ]; then
  # expat and libjpeg have no mingw-w64 packages: both are cross-built from
  # Debian's source packages (.ci/windows-sysroot.sh; dpkg-dev unpacks the
  # source, libjpeg62-turbo and libexpat1 name the versions). GoogleTest is built from the sources of googletest.
  # libjpeg-turbo-progs: djpeg and cjpeg, with which the picture tests check
  # the JPEG streams of both builds.
  want make cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 \
    dpkg-dev libjpeg62-turbo libjpeg-turbo-progs
  # The XML dump's reader: expat's version for the Windows sysroot, and
  # xmllint, which its test runs beside the reader.
  want libexpat1 libxml2-utils
elif [ "$mode" = fuzz ]; then
  # libclang-rt-dev brings libFuzzer and the sanitizer runtimes of Debian's clang.
  want make cmake ninja-build clang libclang-rt-dev zlib1g-dev libexpat1-dev libjpeg62-turbo-dev
else
  # libjpeg-turbo-progs: djpeg and cjpeg, with which the picture tests check
  # the stored JPEG streams.
  want make g++ cmake ninja-build zlib1g-dev libexpat1-dev libjpeg62-turbo-dev libjpeg-turbo-progs libgtest-dev
fi
if [ "$mode" = s390x ]; then
  want g++-s390x-linux-gnu qemu-user
fi
# The dump tests: SQLite loads the SQL dump, xmllint validates the XML dump.
if [ "$mode" != windows ] && [ "$mode" != fuzz ]; then want libsqlite3-dev libxml2-utils; fi
if [ "$mode" = bench ]; then
  want libbenchmark-dev libsqlite3-dev libpcre2-dev libre2-dev libroaring-dev libdeflate-dev
fi
# The cursor's differential test runs beside SQLite (the s390x sysroot has its own).
if [ "$mode" != windows ] && [ "$mode" != fuzz ]; then want libsqlite3-dev; fi
# The Oracle driver's client stand-in runs over SQLite on the Linux builds.
if [ "$mode" != windows ]; then
  want libsqlite3-dev
fi
# The Windows sysroot's SQLite (the SQL dump's test, the Oracle client's
# stand-in): libsqlite3-0 names the version, tclsh makes its sqlite3.c.
if [ "$mode" = windows ]; then want libsqlite3-0 tcl; fi

if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "deps: installing ${need[*]}"
    if [ -z "${OSTROVANE_APT_UPDATED:-}" ]; then apt-get update -qq; export OSTROVANE_APT_UPDATED=1; fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "deps: missing Debian packages: ${need[*]}" >&2
    echo "deps: install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi

if [ "$mode" = s390x ]; then
  bash "$root/.ci/s390x-sysroot.sh" "$root/build/s390x-sysroot"
fi
if [ "$mode" = windows ]; then
  bash "$root/.ci/windows-sysroot.sh" "$root/build/windows-sysroot"
fi
