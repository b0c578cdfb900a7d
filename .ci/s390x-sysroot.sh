#!/usr/bin/env bash
# Lays out an s390x sysroot with the libraries the engine and its tests link:
#   s390x-sysroot.sh SYSROOT
# The C library, libstdc++ and the compiler come from Debian's cross toolchain
# (g++-s390x-linux-gnu, under /usr/s390x-linux-gnu); this adds zlib, expat,
# libjpeg, GoogleTest and SQLite (which the SQL dump's test loads) for s390x. The packages are fetched with
# `apt-get download` and unpacked with `dpkg -x` rather than installed, because
# installing the :s390x dev packages next to the native ones trips over version
# skew between the architectures' archives.
# A stamp file in SYSROOT records what was unpacked; a second run with the same
# package set does nothing.
set -euo pipefail

sysroot="${1:?usage: s390x-sysroot.sh SYSROOT}"
mkdir -p "$sysroot"
sysroot="$(cd "$sysroot" && pwd)"
stamp="$sysroot/.ostrovane-sysroot"

pkgs=(zlib1g zlib1g-dev libexpat1 libexpat1-dev libjpeg62-turbo libjpeg62-turbo-dev libgtest-dev
      libsqlite3-0 libsqlite3-dev)
want="${pkgs[*]}"

if [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$want" ]; then
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "s390x-sysroot: needs root to enable the s390x architecture in apt" >&2
  echo "s390x-sysroot: run as root, or: sudo dpkg --add-architecture s390x && sudo apt-get update" >&2
  exit 1
fi

# apt only knows about s390x packages once the architecture is enabled and the
# package lists have been refreshed with it.
if ! dpkg --print-foreign-architectures | grep -qx s390x; then
  echo "s390x-sysroot: enabling the s390x architecture"
  dpkg --add-architecture s390x
  apt-get update -qq
elif [ -z "${OSTROVANE_APT_UPDATED:-}" ]; then
  apt-get update -qq
fi

work="$(mktemp -d)"
# apt-get download hands the fetch to the unprivileged _apt user, which must be
# able to write there.
chmod 0755 "$work"
chown _apt "$work" 2>/dev/null || true
trap 'rm -rf "$work"' EXIT

echo "s390x-sysroot: fetching ${pkgs[*]}"
(cd "$work" && apt-get download -qq "${pkgs[@]/%/:s390x}")

# Start from a clean tree so a changed package set leaves nothing stale behind.
find "$sysroot" -mindepth 1 -delete
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$sysroot"
done

{
  echo "$want"
  for deb in "$work"/*.deb; do
    dpkg-deb -f "$deb" Package Version | paste -sd' '
  done
} >"$stamp"

for f in usr/lib/s390x-linux-gnu/libz.a usr/lib/s390x-linux-gnu/libexpat.a \
         usr/lib/s390x-linux-gnu/libjpeg.a usr/lib/s390x-linux-gnu/libgtest.a \
         usr/lib/s390x-linux-gnu/libgtest_main.a usr/include/s390x-linux-gnu/jconfig.h \
         usr/lib/s390x-linux-gnu/cmake/GTest/GTestConfig.cmake \
         usr/lib/s390x-linux-gnu/libsqlite3.a usr/include/sqlite3.h; do
  if [ ! -e "$sysroot/$f" ]; then
    rm -f "$stamp"
    echo "s390x-sysroot: $f missing after unpacking" >&2
    exit 1
  fi
done
echo "s390x-sysroot: ready in $sysroot"
