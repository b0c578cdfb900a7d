# libFuzzer targets of the fuzz build (OSTROVANE_FUZZ, clang): each target is
# an executable over the project's own libraries, built with the libraries
# instrumented for the fuzzer and under AddressSanitizer and UBSan, so that
# a source file that moves or joins a library needs no change here.
#
# Every target is listed, one line each, in <build>/fuzz-targets.txt for the
# runners (.ci/fuzz.sh, tests/*/fuzz/run.sh):
#   name<TAB>binary<TAB>seeds<TAB>libFuzzer options
# where seeds is a folder of committed inputs, or "generate" for a target
# that writes its own seeds when run with OSTROVANE_FUZZ_SEEDS=<folder>.
set(OSTROVANE_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${OSTROVANE_FUZZ_LIST} "")
add_custom_target(ostrovane_fuzz_targets)

# ostrovane_fuzz_target(name SOURCES ... LIBS ... SEEDS folder|generate
#                       OPTIONS -max_len=... ...)
function(ostrovane_fuzz_target name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/targets)
  add_dependencies(ostrovane_fuzz_targets ${name})
  list(JOIN F_OPTIONS " " options)
  file(APPEND ${OSTROVANE_FUZZ_LIST} "${name}\t${CMAKE_BINARY_DIR}/targets/${name}\t${F_SEEDS}\t${options}\n")
endfunction()
