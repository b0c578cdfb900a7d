# Thin front end over the CMake presets.
#   make test       configure, build and run every test (native build)
#   make sanitize   the same under AddressSanitizer and UBSan
#   make s390x      the same cross-compiled for big-endian s390x, run under qemu
#   make windows    the same cross-compiled for 64-bit Windows, run under wine
#   make bench      build and run the benchmarks, then print the table of
#                   ours beside the peers (bench/pairs.tsv)
#   make bench-scale  the unique ULong index beside SQLite at 100,000,
#                   1,000,000 and 10,000,000 keys (minutes)
#   make fuzz       build every libFuzzer target (clang) and run each briefly
#   make demo       run the demo script through the stand-in host
#   make crash      the kill test with KILLS kills (default 10000): a child
#                   process killed at random moments, its files checked;
#                   the faults the test knows of and CI lets pass fail here
JOBS ?= $(shell nproc)

.PHONY: all deps build test sanitize s390x windows bench bench-scale fuzz demo crash clean

all: build

deps:
	@bash .ci/deps.sh native

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default

KILLS ?= 10000

crash: build
	OSTROVANE_KILLS=$(KILLS) OSTROVANE_KILL_STRICT=1 build/default/tests/database/database_tests --gtest_filter='FBL_TableKill.*'

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize

s390x:
	@bash .ci/deps.sh s390x
	cmake --preset s390x
	cmake --build --preset s390x -j $(JOBS)
	ctest --preset s390x

windows:
	@bash .ci/deps.sh windows
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	@bash .ci/wine-tests.sh

# Each program writes its results as JSON to BENCH_OUT as well; the table is
# made from them.
BENCH_OUT ?= build/default/bench/results

bench:
	@bash .ci/deps.sh bench
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	@rm -rf $(BENCH_OUT) && mkdir -p $(BENCH_OUT)
	@for b in build/default/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_out=$(BENCH_OUT)/$$(basename $$b).json --benchmark_out_format=json || true; done
	@bash bench/table.sh bench/pairs.tsv $(BENCH_OUT)

bench-scale:
	@bash .ci/deps.sh bench
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	@rm -rf $(BENCH_OUT)-scale && mkdir -p $(BENCH_OUT)-scale
	build/default/bench/scale_index --benchmark_out=$(BENCH_OUT)-scale/scale_index.json --benchmark_out_format=json
	@bash bench/table.sh bench/scale.tsv $(BENCH_OUT)-scale

fuzz:
	@JOBS=$(JOBS) bash .ci/fuzz.sh

# Only the plug-in and the host: the script runs in a fresh temporary folder.
demo: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target ostrovane-host
	@d=$$(mktemp -d) && OSTROVANE_DEMO_DIR=$$d build/default/standins/host/ostrovane-host --echo standins/host/demo.txt; \
	  rc=$$?; rm -rf "$$d"; exit $$rc

# The cursor's differential test against SQLite at a large count
# (DIFF_QUERIES statements over DIFF_RECORDS records; DIFF_SEED replays).
DIFF_QUERIES ?= 4000
DIFF_RECORDS ?= 10000
DIFF_SEED ?= 51

differential: build
	OSTROVANE_DIFF_QUERIES=$(DIFF_QUERIES) OSTROVANE_DIFF_RECORDS=$(DIFF_RECORDS) OSTROVANE_DIFF_SEED=$(DIFF_SEED) build/default/tests/sql/sql_tests --gtest_filter='Differential.*'

clean:
	rm -rf build
