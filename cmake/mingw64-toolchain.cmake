# Cross build for 64-bit Windows with Debian's mingw-w64, tests run under wine.
#
#   compiler, runtime        g++-mingw-w64-x86-64-posix (the posix thread model,
#                            so that std::thread and std::mutex exist)
#   zlib                     libz-mingw-w64-dev
#   libjpeg                  cross-built from Debian's libjpeg-turbo source
#                            package by .ci/windows-sysroot.sh into
#                            build/windows-sysroot (include/, lib/libjpeg.a)
#   GoogleTest               built from the sources of Debian's googletest
#                            package (/usr/src/googletest), see tests/CMakeLists.txt
#   running the tests        wine (Debian package wine64), set as the
#                            cross-compiling emulator so that ctest starts every
#                            test program through it
#
# Programs are linked statically (libgcc, libstdc++, winpthread) so that wine
# needs no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The sysroot of the libraries mingw-w64 has no package of; override with
# -DOSTROVANE_WINDOWS_SYSROOT=DIR or the environment variable of that name.
if(NOT OSTROVANE_WINDOWS_SYSROOT)
  if(DEFINED ENV{OSTROVANE_WINDOWS_SYSROOT})
    set(OSTROVANE_WINDOWS_SYSROOT "$ENV{OSTROVANE_WINDOWS_SYSROOT}")
  else()
    get_filename_component(OSTROVANE_WINDOWS_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/windows-sysroot" ABSOLUTE)
  endif()
endif()
set(OSTROVANE_WINDOWS_SYSROOT "${OSTROVANE_WINDOWS_SYSROOT}" CACHE PATH "Windows libraries built by .ci/windows-sysroot.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTROVANE_WINDOWS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${OSTROVANE_WINDOWS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: libz.a rather than the import library of zlib1.dll.
# The Windows platform defaults read after this file put ".dll.a" back in
# front, so zlib is named outright.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "zlib, static")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(OSTROVANE_WINE NAMES wine64 wine)
if(OSTROVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OSTROVANE_WINE}")
else()
  message(WARNING "wine not found (Debian package wine64); Windows tests will not run")
endif()
