# Cross build for big-endian 64-bit s390x with Debian's cross toolchain.
#
#   compiler, libc, libstdc++    g++-s390x-linux-gnu (runtime under /usr/s390x-linux-gnu)
#   zlib, expat, libjpeg, gtest  s390x Debian packages that .ci/s390x-sysroot.sh
#   and SQLite                   unpacks into build/s390x-sysroot (SQLite for the
#                                SQL dump's test; FindSQLite3 finds it like the others)
#   running the tests            qemu-s390x (qemu-user), set as the cross-compiling
#                                emulator so that ctest starts every test through it
#
# The sysroot is not passed to the compiler as --sysroot: it only adds libraries
# on top of the cross toolchain's own. It is searched through CMAKE_FIND_ROOT_PATH,
# static archives are preferred, and its headers are on every compile line.
# Override the location with -DOSTROVANE_S390X_SYSROOT=DIR or the environment
# variable of the same name.

# This file is also included at the end of every project() call (see
# CMAKE_PROJECT_INCLUDE below), once the compilers are loaded: the platform
# defaults read after a toolchain file reset the library suffixes to ".so;.a",
# and this puts the static-only preference back.
if(CMAKE_C_COMPILER_LOADED OR CMAKE_CXX_COMPILER_LOADED)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  return()
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

if(NOT OSTROVANE_S390X_SYSROOT)
  if(DEFINED ENV{OSTROVANE_S390X_SYSROOT})
    set(OSTROVANE_S390X_SYSROOT "$ENV{OSTROVANE_S390X_SYSROOT}")
  else()
    get_filename_component(OSTROVANE_S390X_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/s390x-sysroot" ABSOLUTE)
  endif()
endif()
set(OSTROVANE_S390X_SYSROOT "${OSTROVANE_S390X_SYSROOT}" CACHE PATH "s390x libraries unpacked by .ci/s390x-sysroot.sh")
# try_compile projects read this file again; hand them the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTROVANE_S390X_SYSROOT)

if(NOT EXISTS "${OSTROVANE_S390X_SYSROOT}/usr/lib/s390x-linux-gnu")
  message(FATAL_ERROR "No s390x sysroot at ${OSTROVANE_S390X_SYSROOT}; create it with: bash .ci/s390x-sysroot.sh ${OSTROVANE_S390X_SYSROOT}")
endif()

# Look for libraries, headers and package configs in the sysroot and the cross
# toolchain's tree only; programs (qemu, code generators) come from the host.
set(CMAKE_FIND_ROOT_PATH "${OSTROVANE_S390X_SYSROOT}" /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs are linked with -static (OSTROVANE_STATIC), so find_library must
# pick the .a archives over the shared objects that sit next to them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_FILE}")

# The sysroot's headers are not in the cross compiler's default search path.
# usr/include/s390x-linux-gnu holds the per-architecture headers (jconfig.h,
# expat_config.h) that jpeglib.h and friends include by bare name.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
      "${OSTROVANE_S390X_SYSROOT}/usr/include/s390x-linux-gnu"
      "${OSTROVANE_S390X_SYSROOT}/usr/include")
endforeach()

find_program(OSTROVANE_QEMU_S390X NAMES qemu-s390x qemu-s390x-static)
if(OSTROVANE_QEMU_S390X)
  # -L only matters for dynamically linked programs; static ones ignore it.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OSTROVANE_QEMU_S390X};-L;/usr/s390x-linux-gnu")
else()
  message(WARNING "qemu-s390x not found (Debian package qemu-user); s390x tests will not run")
endif()
