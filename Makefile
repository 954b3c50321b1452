# The two commands a newcomer runs: `make demo` and `make test`.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
WARNINGS_DIR := build/warnings
DEMO_SCHEMA := tests/schemas/blog.brint

# Unity builds compile each library's and suite's sources in batches, so the
# headers and the templates they instantiate are compiled once per batch: the
# sanitized test tree builds in less than half the time. The test tree puts
# each target's sources in one batch, which is cheapest on few cores and
# proves that no two files of a target define a name the other clashes with.
UNITY := -DCMAKE_UNITY_BUILD=ON
UNITY_TEST := $(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=0

.PHONY: demo test bench fuzz install setup golden

setup:
	@scripts/setup

demo: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF $(UNITY)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@scripts/demo $(RELEASE_DIR)/src/brintdb/brintdb $(DEMO_SCHEMA)

# The tests build many generated crates into one target directory; without
# incremental caches and full debug info it stays a few gigabytes smaller.
# The release builds the tests make (`brintdb build` of servers, bindings and
# the replica) are not optimised: the suites check what the artifacts do,
# and the optimiser alone doubled the suite's time. `make demo` and every
# build a user runs keep the optimised release profile.
#
# No warning passes. GCC's optimiser warns of code that a Debug build never
# shows it, so the test suites compile as a Release build does (the code
# they test stays sanitized) and the programs are compiled once more as
# `make demo` compiles them; both cost less than the sanitized suites did.
# Every cargo build of the tests denies warnings in our own crates (the
# runtime, the generated packages, the suites); cargo caps third-party lints.
test: setup
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRINTDB_SANITIZE=ON -DBRINTDB_WERROR=ON -DBRINTDB_RELEASE_TESTS=ON $(UNITY_TEST)
	cmake --build $(TEST_DIR) -j $(JOBS)
	cmake -S . -B $(WARNINGS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF -DBRINTDB_WERROR=ON $(UNITY_TEST)
	cmake --build $(WARNINGS_DIR) -j $(JOBS)
	cd runtime && CARGO_TARGET_DIR=$(CURDIR)/$(TEST_DIR)/cargo-clippy cargo clippy --workspace --all-targets -- -D warnings
	cd $(TEST_DIR) && RUSTFLAGS=-Dwarnings CARGO_INCREMENTAL=0 CARGO_PROFILE_DEV_DEBUG=line-tables-only CARGO_PROFILE_RELEASE_OPT_LEVEL=0 ctest --output-on-failure -j $(JOBS)

# Rewrites the golden generated files under tests/golden after a change that
# is meant to alter generated code.
golden: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target brintdb
	@tests/golden/golden.sh --update $(RELEASE_DIR)/src/brintdb/brintdb

bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF -DBRINTDB_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@scripts/bench $(BENCH_DIR)

# Real fuzzing with libFuzzer: needs clang, which the setup installs for it.
# Every library is instrumented for coverage, not only the fuzz target itself,
# so libFuzzer is guided through the code under test.
FUZZ_DIR := build/fuzz
fuzz: setup
	@scripts/setup --fuzz
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINTDB_FUZZ=ON -DBRINTDB_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@echo "fuzz targets: $(FUZZ_DIR)/tests/fuzz/fuzz_*  (run one with its corpus dir, e.g. -max_total_time=300)"

install: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)
