#!/usr/bin/env bash
# Lays out the Windows sysroot with the libraries mingw-w64 has no Debian
# package of:
#   windows-sysroot.sh SYSROOT
# Today that is libjpeg (the IJG 6b interface, library version 62), built
# from Debian's own libjpeg-turbo source package with the mingw-w64 cross
# compiler: `apt-get source libjpeg-turbo`, then a static build without the
# SIMD code (no assembler needed) installed under SYSROOT (include/, lib/);
# and expat, built the same way from the source of the installed libexpat1.
# The compiler, zlib and the C runtime come from Debian's mingw-w64 packages
# (cmake/mingw64-toolchain.cmake); nothing else is fetched.
#
# apt only hands out sources through a deb-src entry. This script adds one of
# its own, /etc/apt/sources.list.d/ostrovane-deb-src.sources, for the archive and
# release the machine already installs its packages from, and refreshes only
# that list. That step needs root; without root, add the entry yourself (the
# script prints it) and run it again.
#
# A stamp file in SYSROOT names the source package and version that were
# built; a second run that finds the same version does nothing, so a CI
# machine builds the library once and reuses it afterwards.
set -euo pipefail

sysroot="${1:?usage: windows-sysroot.sh SYSROOT}"
mkdir -p "$sysroot"
sysroot="$(cd "$sysroot" && pwd)"
stamp="$sysroot/.ostrovane-sysroot"
source_pkg=libjpeg-turbo
cc=x86_64-w64-mingw32-gcc-posix
layout=1  # bump when the build below changes, so that old sysroots are rebuilt

# The version to build is the one of the native libjpeg the machine has (the
# archive's): the same library on every build.
version="$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo 2>/dev/null || true)"
want="$source_pkg $version layout $layout"
if [ -n "$version" ] && [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "$want" ] &&
   [ -f "$sysroot/lib/libjpeg.a" ] && [ -f "$sysroot/include/jpeglib.h" ] &&
   [ -f "$sysroot/lib/libexpat.a" ] && [ -f "$sysroot/include/expat.h" ] &&
   grep -qx "expat $(dpkg-query -W -f='${source:Version}' libexpat1 2>/dev/null || true)" "$stamp" &&
   [ -f "$sysroot/lib/libsqlite3.a" ] && [ -f "$sysroot/include/sqlite3.h" ] && grep -q "^sqlite3 " "$stamp"; then
  exit 0
fi

# The archive and release the machine installs from: where apt would fetch
# the native libjpeg62-turbo.
uri="$(apt-get download --print-uris libjpeg62-turbo 2>/dev/null | head -n1 | sed -n "s|^'\([^']*\)/pool/.*|\1|p")"
# shellcheck disable=SC1091
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ -z "$uri" ] || [ -z "$codename" ]; then
  echo "windows-sysroot: cannot tell which Debian archive this machine uses" >&2
  exit 1
fi
# The key the machine's own entry for that archive names (apt refuses two
# entries of one archive with different keys).
keyring="$(awk -v uri="$uri" '
  /^[[:space:]]*$/ { if (match_uri && key != "") { print key; exit } match_uri = 0; key = ""; next }
  tolower($1) == "uris:" { for (i = 2; i <= NF; i++) if ($i == uri || $i == uri "/") match_uri = 1 }
  tolower($1) == "signed-by:" { key = $2 }
  END { if (match_uri && key != "") print key }' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)"
list=/etc/apt/sources.list.d/ostrovane-deb-src.sources
entry="Types: deb-src
URIs: $uri
Suites: $codename
Components: main"
if [ -n "$keyring" ]; then entry="$entry
Signed-By: $keyring"; fi
if [ ! -f "$list" ] || [ "$(cat "$list")" != "$entry" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "windows-sysroot: needs root to add the deb-src entry of $source_pkg to $list:" >&2
    echo "$entry" >&2
    echo "windows-sysroot: write it there with sudo, run sudo apt-get update, then run this again" >&2
    exit 1
  fi
  echo "windows-sysroot: adding the deb-src entry for $uri $codename to $list"
  echo "$entry" >"$list"
fi
# Refresh the source list alone: the binary lists stay as they are.
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0
fi

work="$(mktemp -d)"
# apt-get source hands the fetch to the unprivileged _apt user, which must be
# able to write there.
chmod 0755 "$work"
chown _apt "$work" 2>/dev/null || true
trap 'rm -rf "$work"' EXIT

start=$(date +%s)
echo "windows-sysroot: fetching and cross-building $source_pkg $version"
# The archive's source of that version; when only another one is listed (the
# binary came from an update the source entry does not cover), that one.
(cd "$work" && { apt-get source -qq "$source_pkg=$version" >/dev/null 2>&1 || apt-get source -qq "$source_pkg" >/dev/null; })
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$source_pkg-*" | head -n1)"
if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
  echo "windows-sysroot: the unpacked $source_pkg source has no CMakeLists.txt" >&2
  exit 1
fi

# A toolchain file of the build's own: the compiler only, no search of the
# host's libraries.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF

# Start from a clean tree so that nothing of an older build stays behind.
find "$sysroot" -mindepth 1 -delete
cmake -S "$src" -B "$work/build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$sysroot" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DWITH_JPEG7=OFF \
  -DWITH_CRT_DLL=ON >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "${JOBS:-$(nproc)}" --target jpeg-static >"$work/build.log" 2>&1 ||
  { tail -n 50 "$work/build.log" >&2; exit 1; }

# Only what the engine links: the static library and its headers.
mkdir -p "$sysroot/include" "$sysroot/lib"
cp "$work/build/libjpeg.a" "$sysroot/lib/libjpeg.a"
cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$work/build/jconfig.h" "$sysroot/include/"

{
  echo "$want"
  echo "built in $(( $(date +%s) - start )) s with $($cc -dumpversion)"
} >"$stamp"
# expat, which the XML dump's reader stands on: the same way as libjpeg, from
# Debian's expat source package of the version the machine's native libexpat1
# has, cross-built as a static library (no tools, examples, tests or docs)
# into SYSROOT/include and lib/. The stamp gets an "expat VERSION"
# line; a sysroot without it is laid out again from the start (see above).
expat_version="$(dpkg-query -W -f='${source:Version}' libexpat1 2>/dev/null || true)"
expat_start=$(date +%s)
echo "windows-sysroot: fetching and cross-building expat $expat_version"
(cd "$work" && { apt-get source -qq "expat=$expat_version" >/dev/null 2>&1 || apt-get source -qq expat >/dev/null; })
expat_src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "expat-*" | head -n1)"
if [ -z "$expat_src" ] || [ ! -f "$expat_src/CMakeLists.txt" ]; then
  # Some versions of the source keep the library one folder down.
  if [ -n "$expat_src" ] && [ -f "$expat_src/expat/CMakeLists.txt" ]; then expat_src="$expat_src/expat"; else
    echo "windows-sysroot: the unpacked expat source has no CMakeLists.txt" >&2
    exit 1
  fi
fi
cmake -S "$expat_src" -B "$work/expat-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$work/expat-install" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
  >"$work/expat-configure.log" 2>&1 || { cat "$work/expat-configure.log" >&2; exit 1; }
# Debian's patches test the features with "#if XML_DTD == 1", as its own
# autotools build defines them; expat's CMake build defines them empty.
sed -i 's/^#define \(XML_[A-Z_]*\)[[:space:]]*$/#define \1 1/' "$work/expat-build/expat_config.h"
cmake --build "$work/expat-build" -j "${JOBS:-$(nproc)}" >"$work/expat-build.log" 2>&1 &&
  cmake --install "$work/expat-build" >>"$work/expat-build.log" 2>&1 ||
  { tail -n 50 "$work/expat-build.log" >&2; exit 1; }
# The static library under the plain name FindEXPAT looks for, and its two
# headers; the engine's build defines XML_STATIC for it.
expat_lib="$(find "$work/expat-install" -name 'libexpat*.a' | head -n1)"
if [ -z "$expat_lib" ]; then
  echo "windows-sysroot: the expat build made no static library" >&2
  exit 1
fi
cp "$expat_lib" "$sysroot/lib/libexpat.a"
cp "$work/expat-install/include/expat.h" "$work/expat-install/include/expat_external.h" "$sysroot/include/"
echo "expat $expat_version" >>"$stamp"
echo "built expat in $(( $(date +%s) - expat_start )) s" >>"$stamp"

# SQLite, which the SQL dump's test loads and the Oracle client's stand-in
# runs over: Debian's sqlite3 source package of the version of the machine's
# libsqlite3-0 (else the archive's), whose single-file form sqlite3.c is made
# by its own native build (tclsh, Debian package tcl), then cross-compiled
# into a static library SYSROOT/lib/libsqlite3.a with sqlite3.h beside the
# others. The stamp gets a "sqlite3 VERSION" line.
sqlite_version="$(dpkg-query -W -f='${source:Version}' libsqlite3-0 2>/dev/null || true)"
sqlite_start=$(date +%s)
echo "windows-sysroot: fetching and cross-building sqlite3 $sqlite_version"
(cd "$work" && { apt-get source -qq "sqlite3=$sqlite_version" >/dev/null 2>&1 || apt-get source -qq sqlite3 >/dev/null; })
sqlite_src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "sqlite3-*" | head -n1)"
if [ -z "$sqlite_src" ] || [ ! -f "$sqlite_src/configure" ]; then
  echo "windows-sysroot: the unpacked sqlite3 source has no configure script" >&2
  exit 1
fi
mkdir -p "$work/sqlite-build"
(cd "$work/sqlite-build" && "$sqlite_src/configure" --disable-tcl >configure.log 2>&1 &&
  make sqlite3.c >make.log 2>&1) ||
  { tail -n 50 "$work/sqlite-build/configure.log" "$work/sqlite-build/make.log" >&2; exit 1; }
x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
  -c "$work/sqlite-build/sqlite3.c" -o "$work/sqlite-build/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$sysroot/lib/libsqlite3.a" "$work/sqlite-build/sqlite3.o"
cp "$work/sqlite-build/sqlite3.h" "$sysroot/include/"
echo "sqlite3 ${sqlite_version:-$(basename "$sqlite_src")}" >>"$stamp"
echo "built sqlite3 in $(( $(date +%s) - sqlite_start )) s" >>"$stamp"

echo "windows-sysroot: ready in $sysroot ($(sed -n 2p "$stamp"))"
